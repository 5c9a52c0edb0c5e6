/*
 * Pulls ready files and waiting dictations from the relay in two independent passes, each with its
 * own flag, so the two may overlap but neither runs twice at once. A file is fetched into the
 * profile, filed in the archive if it is a photo, and only then confirmed to the relay. A
 * dictation is claimed, fetched, transcribed and answered with the text or a fixed error, after
 * which its audio is deleted. The inbox may be destroyed while a pass is suspended, so the passes
 * hold a weak pointer to m_alive that tells them when to stop.
 */
#include "app/network/transfer_inbox.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/network/host_transfers.h"
#include "app/network/local_speech_service.h"
#include "app/network/network_link.h"
#include "app/resources/file_exchange.h"
#include "app/resources/photo_archive.h"

#include <QFile>

#include <exception>
#include <set>

namespace brevanta {

namespace {

// The interval runs from the moment the question is put, not from its answer, because
// checkSpeechService stamps the time before it awaits the reply.
constexpr qint64 healthCacheMs = 30'000;

const QString recognitionFailed
    = QStringLiteral("Не удалось распознать запись на ПК. Повторите или проверьте локальное распознавание.");

// The relay id of a listed item when it may name a folder and a relay path.
QString listedId(const Json &item)
{
    const std::optional<QString> id = transferId(item);
    if (!id)
        throw ValidationFailure(QStringLiteral("Недопустимая передача"));
    return *id;
}

} // namespace

TransferInbox::TransferInbox(NetworkLink &link, std::function<void()> publish)
    : m_link(link)
    , m_publish(std::move(publish))
{
}

TransferInbox::~TransferInbox()
{
    *m_alive = false;
}

bool TransferInbox::passesAllowed() const
{
    return !m_link.controlOnly() && m_link.connected() && m_link.trusted() && m_link.deviceId().has_value();
}

QCoro::Task<> TransferInbox::receiveFiles()
{
    // A call turned away here leaves fileError as the last finished pass set it.
    if (receivingFiles || !passesAllowed())
        co_return;
    // The weak pointer expires when m_alive is destroyed with the inbox. It lives in the coroutine
    // frame, so it can still be asked after the inbox is gone.
    const std::weak_ptr<bool> alive = m_alive;
    // Set before the first suspension, so a call that arrives while the list or a file is still
    // loading returns at the check above.
    receivingFiles = true;
    std::optional<QString> failure;
    try {
        QCoro::Task<> receiving = receiveListedFiles();
        co_await std::move(receiving);
    } catch (const std::exception &error) {
        failure = QStringLiteral("Не удалось принять файл: ") + failureText(error);
    }
    // Both assignments below write to the inbox, so a pass that outlived it has to leave first.
    if (alive.expired())
        co_return;
    // A pass without a failure assigns an empty optional, which clears the message of an earlier
    // pass.
    fileError = failure;
    receivingFiles = false;
}

QCoro::Task<> TransferInbox::receiveListedFiles()
{
    const std::weak_ptr<bool> alive = m_alive;
    JsonArray items;
    try {
        QCoro::Task<JsonArray> listing = hostItems(m_link, QStringLiteral("/api/transfers"));
        items = co_await std::move(listing);
    } catch (const std::exception &failure) {
        // The list is the pass's own request: its failure is told with its kind.
        throw Failure(failureDescription(failure));
    }
    // Only the first failure is kept and rethrown after the loop. With three files where the
    // second and third fail, the first is received and the second's error becomes fileError.
    std::exception_ptr firstFailure;
    std::set<QString> taken;
    for (const Json &item : items) {
        if (alive.expired())
            co_return;
        if (jsonMemberTextForm(item, "direction") != QStringLiteral("to_host") || jsonMemberTextForm(item, "state") != QStringLiteral("ready"))
            continue;
        // A failing transfer waits for the next pass; the others still arrive.
        try {
            // An unusable id throws and counts as this item's failure, unlike in
            // receiveDictations, where such an item is skipped silently.
            const QString id = listedId(item);
            // A transfer listed again is received once.
            if (!taken.insert(id).second)
                continue;
            const QString folder = profileFolder(m_link.profileDirectory(), QStringLiteral("received_files"),
                                                 QStringLiteral("Папка получения не должна быть ссылкой"),
                                                 QStringLiteral("Папка получения вне профиля"));
            // A missing kind becomes an empty string, so the item is received as an ordinary file
            // and not filed as a photo.
            QCoro::Task<> receiving = receiveFile(folder, id, jsonMemberTextForm(item, "kind").value_or(QString()), item);
            co_await std::move(receiving);
        } catch (const std::exception &) {
            if (!firstFailure)
                firstFailure = std::current_exception();
        }
    }
    if (firstFailure)
        std::rethrow_exception(firstFailure);
}

QCoro::Task<> TransferInbox::receiveFile(QString folder, QString id, QString kind, Json transfer)
{
    FileExchange exchange(m_link);
    // The id names the destination, so different transfers never share a path under the receiving
    // folder.
    QCoro::Task<QString> fetching = exchange.fetch(transfer.get_ref<const JsonObject &>(), folder + QLatin1Char('/') + id);
    const QString path = co_await std::move(fetching);
    if (kind == QLatin1String("photo")) {
        PhotoArchive archive(m_link.profileDirectory());
        QCoro::Task<JsonObject> filing = archive.ingest(path, transfer.get_ref<const JsonObject &>());
        co_await std::move(filing);
    }
    // Must stay last: a fetch or photo filing that throws skips the confirmation, so the relay is
    // not told that an incomplete transfer arrived.
    QCoro::Task<> confirming = confirmReceipt(m_link, transfer);
    co_await std::move(confirming);
}

QCoro::Task<> TransferInbox::receiveDictations()
{
    if (receivingDictations || !passesAllowed())
        co_return;
    const std::weak_ptr<bool> alive = m_alive;
    receivingDictations = true;
    try {
        if (LocalSpeechService::configured()) {
            QCoro::Task<> checking = checkSpeechService();
            co_await std::move(checking);
            if (alive.expired())
                co_return;
            // This may be an answer from an earlier pass, since checkSpeechService asks nothing
            // while the last question is recent. Without a usable service no dictation is claimed
            // here.
            if (m_dictation) {
                QCoro::Task<JsonArray> listing = hostItems(m_link, QStringLiteral("/api/dictations"));
                const JsonArray items = co_await std::move(listing);
                std::set<QString> taken;
                for (const Json &item : items) {
                    if (alive.expired())
                        co_return;
                    // An item whose id cannot name a folder and a path is skipped, as a file is; one
                    // listed again is answered once.
                    const std::optional<QString> id = transferId(item);
                    if (!id || !taken.insert(*id).second)
                        continue;
                    // A claim that fails (taken elsewhere, or an unreadable reply) ends the pass; the
                    // rest wait for the next one.
                    QCoro::Task<> answering = answerDictation(item, *id);
                    co_await std::move(answering);
                }
            }
        }
    } catch (const std::exception &) {
        // A failed listing ends the pass quietly; the next one tries again.
    }
    // Reached after a caught failure too, so one bad pass does not block later ones. The early
    // returns above skip it only when the inbox is already gone.
    if (!alive.expired())
        receivingDictations = false;
}

QCoro::Task<> TransferInbox::checkSpeechService()
{
    const std::weak_ptr<bool> alive = m_alive;
    const qint64 now = m_link.clock().monotonicMs();
    // After a question at 100000 ms, a pass at 129999 returns here and keeps the earlier
    // m_dictation, while one at 130000 asks again.
    if (lastAsrCheckAt && now - *lastAsrCheckAt < healthCacheMs)
        co_return;
    // Stamped before the await, so a question that throws still holds off the next one for the
    // full interval.
    lastAsrCheckAt = now;
    LocalSpeechService service(m_link.clock());
    QCoro::Task<bool> asking = service.healthy();
    const bool healthy = co_await std::move(asking);
    // Listeners hear only of a change; a repeated answer leaves the snapshot alone.
    if (alive.expired() || healthy == m_dictation)
        co_return;
    m_dictation = healthy;
    m_publish();
    m_link.notifyListeners();
}

QCoro::Task<> TransferInbox::answerDictation(Json item, QString id)
{
    const std::weak_ptr<bool> alive = m_alive;
    const QString route = QStringLiteral("/api/dictations/%1/").arg(id);
    // The claim stands outside the try blocks, so its failure leaves before m_transcribing is set
    // and before any result is posted.
    QCoro::Task<JsonObject> claiming = m_link.call(route + QStringLiteral("claim"), JsonObject{});
    co_await std::move(claiming);
    if (alive.expired())
        co_return;
    m_transcribing = true;
    m_publish();
    // Passed to recognise by reference, so the path is known here even when transcription throws
    // after the file was fetched.
    QString audio;
    bool answered = false;
    try {
        QCoro::Task<QString> recognising = recognise(item, id, audio);
        const QString text = co_await std::move(recognising);
        QCoro::Task<JsonObject> answering = m_link.call(route + QStringLiteral("result"), JsonObject{{"text", text}});
        co_await std::move(answering);
        answered = true;
    } catch (const std::exception &) {
        // The service's own failure stays on this computer; the requester gets the fixed text.
    }
    // Also entered when the text was recognised but posting it failed; the error is then posted to
    // the same route. A failure of this second post is dropped.
    if (!answered) {
        try {
            QCoro::Task<JsonObject> reporting
                = m_link.call(route + QStringLiteral("result"), JsonObject{{"error", recognitionFailed}});
            co_await std::move(reporting);
        } catch (const std::exception &) {
        }
    }
    // Runs before the lifetime check, so the recording is deleted even if the inbox went away
    // meanwhile. The path is empty when the fetch itself failed.
    if (!audio.isEmpty())
        QFile::remove(audio);
    if (alive.expired())
        co_return;
    m_transcribing = false;
    m_publish();
}

QCoro::Task<QString> TransferInbox::recognise(Json item, QString id, QString &audio)
{
    const QString folder = profileFolder(m_link.profileDirectory(), QStringLiteral("voice_audio"),
                                         QStringLiteral("Папка аудио не должна быть ссылкой"),
                                         QStringLiteral("Папка аудио вне профиля"));
    FileExchange exchange(m_link);
    QCoro::Task<QString> fetching = exchange.fetch(item.get_ref<const JsonObject &>(), folder + QLatin1Char('/') + id);
    // Assigned before transcription starts, because the caller needs the path for its cleanup
    // whichever way transcription ends.
    audio = co_await std::move(fetching);
    LocalSpeechService service(m_link.clock());
    QCoro::Task<QString> transcribing = service.transcribe(audio);
    co_return co_await std::move(transcribing);
}

} // namespace brevanta
