/*
 * Connects the link to work that arrives over the relay, and has the desktop's own dictation
 * recognised by a host. Frames go by type to RelayedCommands or to the resource service, while two
 * repeating timers make the inbox fetch dictations and files. Both helpers are built on first use
 * and reach back to the link through callbacks. transcribeDesktopAudio uploads a recording, polls
 * for its text and then removes the transfer.
 */
#include "app/network/network_link.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/network/host_transfers.h"
#include "app/network/relayed_commands.h"
#include "app/network/transfer_inbox.h"
#include "app/resources/device_resources.h"
#include "app/resources/file_exchange.h"
#include "app/trust/security_ingress.h"

#include <chrono>

namespace brevanta {

namespace {

using namespace std::chrono_literals;

constexpr auto filesPeriod = 5s;
constexpr auto dictationsPeriod = 2s;
constexpr auto recognitionLimit = 300s;
constexpr auto recognitionPoll = 1s;

} // namespace

RelayedCommands &NetworkLink::relayedCommands()
{
    if (!m_relayedCommands) {
        // Passing security() as a callback puts off building a signer until one is asked for; each
        // call makes a new one.
        RelayedCommands::Bridge bridge{
            [this](Json frame) { send(frame); },
            [this] { publish(); },
            [this] { queueChange(); },
            [this] { return security(); },
        };
        m_relayedCommands = std::make_unique<RelayedCommands>(*this, *m_host, m_relayedJob, std::move(bridge));
    }
    return *m_relayedCommands;
}

TransferInbox &NetworkLink::inbox()
{
    if (!m_inbox)
        m_inbox = std::make_unique<TransferInbox>(*this, [this] { publish(); });
    return *m_inbox;
}

void NetworkLink::wireRelayedWork()
{
    // A scheduled run started while a phone's job holds the agent would take that job's turn.
    m_host->holdScheduledJobsWhile([this] { return m_relayedJob.id().has_value(); });
    for (const char *type : {"command", "stop", "approval"}) {
        // The three types share one handler, and the frame is passed on whole, so nothing here
        // tells them apart.
        handleFrames(QString::fromLatin1(type), [this](Json frame) { relayedCommands().secureEvent(std::move(frame)); });
    }
    handleFrames(QStringLiteral("resource_command"), [this](Json frame) {
        // The reply may come after the link is destroyed; the guarded pointer then drops it.
        const QPointer<NetworkLink> alive(this);
        resourceService().receive(std::move(frame), [alive](Json reply) {
            if (alive)
                alive->send(reply);
        });
    });
    // The change timer emits this signal right after publish(), so the end of a job is reported
    // once the publishing pass has run.
    QObject::connect(this, &NetworkLink::changePublished, this, [this] { relayedCommands().reportJobEnd(); });
}

void NetworkLink::startTransferPasses()
{
    m_dictationsTimer = m_clock.startTimer(dictationsPeriod, false);
    QObject::connect(m_dictationsTimer.get(), &Timer::timeout, this, [this] { inbox().receiveDictations(); });
    m_filesTimer = m_clock.startTimer(filesPeriod, false);
    QObject::connect(m_filesTimer.get(), &Timer::timeout, this, [this] { inbox().receiveFiles(); });
    // The first passes run at once; otherwise dictations would wait two seconds and files five for
    // the first timeout.
    inbox().receiveDictations();
    inbox().receiveFiles();
}

// Gives nullopt when the link is destroyed or the caller stops wanting the text before an answer.
// The callback stillWanted must hold a function, since it is called on each turn of the loop.
QCoro::Task<std::optional<QString>> NetworkLink::transcribeDesktopAudio(QString file, QString hostId,
                                                                        std::function<bool()> stillWanted)
{
    const QPointer<NetworkLink> alive(this);
    FileExchange exchange(*this);
    FileExchange::Sending options;
    options.direction = QStringLiteral("to_host");
    options.kind = QStringLiteral("dictation");
    options.stillWanted = stillWanted;
    QCoro::Task<JsonObject> uploading = exchange.send(file, QStringLiteral("desktop-dictation.wav"), hostId, options);
    const Json transfer = co_await std::move(uploading);
    if (!alive)
        co_return std::nullopt;
    const std::optional<QString> id = transferId(transfer);
    if (!id)
        throw ValidationFailure(QStringLiteral("Недопустимая передача"));
    std::optional<QString> text;
    // An exception is kept here because C++ allows no co_await inside a handler, and the transfer
    // has to be deleted after a failed recognition as well as a good one.
    std::exception_ptr failure;
    try {
        // Counted in milliseconds on the monotonic clock: a wait begun at 10,000 starts no new
        // poll from 310,000 on. A poll already under way is not cut short by it.
        const qint64 deadline = m_clock.monotonicMs() + std::chrono::milliseconds(recognitionLimit).count();
        bool done = false;
        while (alive && !done && stillWanted() && m_clock.monotonicMs() < deadline) {
            QCoro::Task<JsonObject> polling = call(QStringLiteral("/api/dictations/") + *id);
            const Json status = co_await std::move(polling);
            if (!alive)
                co_return std::nullopt;
            const QString state = jsonField<QString>(status, "state").value;
            if (state == QLatin1String("done")) {
                // A text of another type is nothing recognised, as a missing one is: never typed in as it came.
                text = jsonField<QString>(status, "text").value;
                done = true;
            } else if (state == QLatin1String("error")) {
                // An error state without a usable message still fails, with an empty text.
                throw Failure(jsonMemberTextForm(status, "error").value_or(QString()));
            } else {
                co_await m_clock.sleep(recognitionPoll);
            }
        }
        // The loop also ends when the caller loses interest. That is no timeout: nothing is thrown
        // and the result stays nullopt.
        if (!done && stillWanted())
            throw TimeoutFailure(QStringLiteral("Распознавание не ответило вовремя. Запись сохранена."));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return std::nullopt;
    try {
        QCoro::Task<> removing = callDelete(QStringLiteral("/api/transfers/") + *id);
        co_await std::move(removing);
    } catch (const std::exception &) {
        // The relay expires it on its own.
    }
    // Rethrown after the removal, whose own failure is swallowed, so the caller gets the
    // recognition's error and not the cleanup's.
    if (failure)
        std::rethrow_exception(failure);
    co_return text;
}

} // namespace brevanta
