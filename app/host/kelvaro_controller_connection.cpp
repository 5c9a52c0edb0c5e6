/*
 * Brings the agent connection up and keeps it up. An attempt finds the executable, starts the
 * agent, reads the account, then the models and the thread, and only then counts as connected. A
 * failure closes the agent and schedules another attempt after a growing delay, unless the
 * connection is no longer wanted or an account awaits confirmation. Each attempt holds a
 * generation number that connect and disconnect raise, so an outdated attempt notices after its
 * next await and leaves the state alone. Progress is also written to a health file.
 */
#include "app/host/kelvaro_controller.h"

#include "app/common/failures.h"
#include "app/common/off_loop.h"
#include "app/common/private_files.h"
#include "app/host/codex_runtime.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QProcessEnvironment>

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace brevanta {

namespace {

using namespace std::chrono_literals;

// Caps the retry counter as well as the exponent, so the factor 1 << exponent never exceeds 16.
constexpr int maxRetryExponent = 4;
constexpr std::chrono::milliseconds firstRetryDelay = 2s;
constexpr std::chrono::milliseconds longestRetryDelay = 30s;
constexpr std::chrono::milliseconds quotaInterval = 60s;

const QString missingAgentText = QStringLiteral("Движок Codex отсутствует в установке. Переустановите настольный клиент.");

// The unqualified name of the failure's type, e.g. "RpcFailure" or "TimeoutFailure".
QString failureCategory(const std::exception &failure)
{
    const char *mangled = typeid(failure).name();
    int status = 0;
    // The demangler returns memory from malloc, which is why the pointer is released with free and
    // not delete.
    const std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                                &std::free);
    const QString name = QString::fromLatin1(status == 0 && demangled ? demangled.get() : mangled);
    // For "brevanta::RpcFailure" the cut starts at the second colon and gives ":RpcFailure", whose
    // colon is then removed. Without "::" the index is -1, the cut starts at 0 and the whole name
    // stays.
    return name.mid(name.lastIndexOf(QLatin1String("::")) + 1).remove(QLatin1Char(':'));
}

} // namespace

QCoro::Task<> KelvaroController::connect(std::optional<QString> binary)
{
    // A call during an attempt or on a live connection does nothing, and its binary argument is
    // not kept either.
    if (disposed || connecting || connected)
        co_return;
    // An attempt started by hand takes the place of the waiting retry, which would otherwise fire
    // as well.
    reconnectTimer.reset();
    // Remembered for the retries; a call without a binary keeps the one given earlier.
    if (binary)
        requestedBinary = std::move(binary);
    const int generation = ++connectionGeneration;
    connectionWanted = true;
    connecting = true;
    detail.reset();
    phase = QStringLiteral("Подключаем Codex");
    recordConnection("connecting");
    notifyListeners();

    QPointer<KelvaroController> self(this);
    try {
        co_await runAttempt(generation);
    } catch (const std::exception &failure) {
        // The failure of an outdated attempt is dropped, because disconnect has already set the
        // state that should be shown.
        if (self && self->attemptCurrent(generation))
            failAttempt(failure);
    }
    // After a disconnect the generation differs, so endAttempt neither touches the newer state nor
    // schedules a retry.
    if (self && !disposed && connectionGeneration == generation)
        endAttempt();
}

bool KelvaroController::attemptCurrent(int generation) const
{
    return !disposed && connectionWanted && connectionGeneration == generation;
}

// Goes through the steps of one attempt and checks after each await that it is still the current
// one. Returning early is silent; throwing makes connect call failAttempt.
QCoro::Task<> KelvaroController::runAttempt(int generation)
{
    QPointer<KelvaroController> self(this);
    const std::optional<QString> executable = co_await agentExecutable();
    if (!self)
        co_return;
    codexBinary = executable;
    if (!attemptCurrent(generation))
        co_return;
    if (!executable)
        throw RpcFailure(missingAgentText);

    // Without a selected project the agent starts in the controller's own directory.
    const QString workingDirectory = project() ? projectDirectory() : directory;
    // Tasks are named before their await: GCC 12 destroys a temporary of a co_await expression twice.
    QCoro::Task<> starting = m_agent->start(*executable, workingDirectory);
    co_await starting;
    if (!self || !attemptCurrent(generation))
        co_return;

    co_await account();
    if (!self || !attemptCurrent(generation))
        co_return;

    // A signed-out agent is not asked for its models.
    JsonArray listed;
    if (authenticated) {
        QCoro::Task<JsonObject> listing = m_agent->request(QStringLiteral("model/list"));
        const JsonObject reply = co_await listing;
        if (!self || !attemptCurrent(generation))
            co_return;
        listed = jsonField<JsonArray>(Json(reply), "data").value;
    }
    // Runs for a signed-out agent too, with an empty list, which clears the models of an earlier
    // account.
    takeModels(std::move(listed));
    if (authenticated && project()) {
        QCoro::Task<bool> ensuring = ensureThread();
        co_await ensuring;
        if (!self || !attemptCurrent(generation))
            co_return;
    }
    completeConnection();
}

// Keeps the chosen model if the new list has it, else takes the first entry marked as default,
// else none. With "a" chosen and a list of "b" and default "c", the model becomes "c".
void KelvaroController::takeModels(JsonArray listed)
{
    models = std::move(listed);
    const bool storedModelListed = model && std::any_of(models.begin(), models.end(), [this](const Json &entry) {
        return jsonField<QString>(entry, "model").value == *model;
    });
    if (storedModelListed)
        return;
    // Signed out, the list is empty and so the controller-wide model goes.
    const auto isDefault = [](const Json &entry) { return jsonField<bool>(entry, "isDefault").value; };
    const auto found = std::find_if(models.begin(), models.end(), isDefault);
    model = found == models.end() ? std::nullopt : std::optional(jsonField<QString>(*found, "model").value);
}

void KelvaroController::completeConnection()
{
    // This flag tells endAttempt that the attempt succeeded; with it unset, endAttempt schedules a
    // retry.
    connected = true;
    // The next lost connection starts again from the shortest delay.
    retryAttempt = 0;
    if (busy)
        phase = QStringLiteral("Codex продолжает предыдущую задачу");
    else if (authenticated)
        phase = QStringLiteral("Codex подключён. Можно разговаривать");
    else
        phase = QStringLiteral("Осталось войти в аккаунт");
    if (authenticated) {
        refreshQuota();
        startQuotaTimer();
        refreshVscodeChats();
        startVscodeTimer();
    }
}

QCoro::Task<std::optional<QString>> KelvaroController::agentExecutable()
{
    // A copy: QCoro's co_return moves from a named member.
    if (requestedBinary)
        co_return std::optional<QString>(requestedBinary);
    // The lookup hashes a whole package: far too long for the event loop of a window.
    const QString bundle = QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath();
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both values are captured by copy, so the lookup uses nothing of the controller while it runs
    // off the event loop.
    auto lookup = [bundle, environment] { return findCodex(bundle, environment); };
    std::optional<QString> found = co_await runOffLoop(std::move(lookup));
    co_return found;
}

void KelvaroController::failAttempt(const std::exception &failure)
{
    detail = failureDescription(failure);
    // Closes an agent that may have started before a later step failed, so the next attempt begins
    // with a new start.
    m_agent->close();
    connected = false;
    authenticated = false;
    phase = QStringLiteral("Связь с Codex прервалась. Повторяем подключение");
    recordConnection("failed", failureCategory(failure));
}

void KelvaroController::endAttempt()
{
    // Cleared before scheduleReconnect, which refuses to act while an attempt is running.
    connecting = false;
    if (connected)
        recordConnection(authenticated ? "ready" : "login_required");
    scheduleReconnect();
    notifyListeners();
}

void KelvaroController::scheduleReconnect()
{
    // A timer already waiting is left alone, so repeated calls neither add a second retry nor push
    // the first one back. An unconfirmed account stops retries altogether.
    if (disposed || !connectionWanted || connected || connecting || reconnectTimer || confirmationRequired)
        return;
    const int exponent = std::min(retryAttempt, maxRetryExponent);
    if (retryAttempt < maxRetryExponent)
        ++retryAttempt;
    // Successive failures wait 2, 4, 8 and 16 seconds. The next would be 2 * 16 = 32, which is cut
    // to 30 and stays there.
    const auto delay = std::min<std::chrono::milliseconds>(firstRetryDelay * (1 << exponent), longestRetryDelay);
    reconnectTimer = m_clock.startTimer(delay, true);
    QObject::connect(reconnectTimer.get(), &Timer::timeout, this, [this] {
        reconnectTimer.reset();
        if (!disposed && connectionWanted && !connected && !connecting && !confirmationRequired)
            connect(requestedBinary);
    });
}

// Only records the wish and starts no attempt; scheduleReconnect and attemptCurrent read it.
void KelvaroController::wantConnection()
{
    connectionWanted = true;
}

void KelvaroController::disconnect()
{
    connectionWanted = false;
    // Makes a running attempt outdated. It will then skip endAttempt, which is why connecting is
    // cleared here.
    ++connectionGeneration;
    reconnectTimer.reset();
    stopConnectionTimers();
    quota = Json::object();
    vscodeChats.clear();
    loadedThreadId.reset();
    m_agent->close();
    connected = false;
    authenticated = false;
    connecting = false;
    busy = false;
    pendingRequests.clear();
    turnId.reset();
    forgetUnstartedTurn();
    phase = QStringLiteral("Связь закрыта. Проект остаётся на компьютере");
    recordConnection("disabled");
    notifyListeners();
}

// Assigning replaces any earlier timer, so calling this twice restarts the interval instead of
// polling twice.
void KelvaroController::startQuotaTimer()
{
    quotaTimer = m_clock.startTimer(quotaInterval, false);
    QObject::connect(quotaTimer.get(), &Timer::timeout, this, [this] { refreshQuota(); });
}

void KelvaroController::stopConnectionTimers()
{
    quotaTimer.reset();
    vscodeTimer.reset();
}

void KelvaroController::recordConnection(const char *state, const std::optional<QString> &errorCategory)
{
    // The health file never creates the directory; before it exists, nothing is recorded.
    if (!QFileInfo(directory).isDir())
        return;
    Json health{
        {"schema", 1},
        {"state", state},
        {"time", utcIsoText(m_clock.wallMs())},
        {"connected", connected},
        {"authenticated", authenticated},
        {"connecting", connecting},
        {"wanted", connectionWanted},
        {"retry_attempt", retryAttempt},
    };
    if (errorCategory)
        health["error_category"] = *errorCategory;
    try {
        // The write refuses a symbolic link at the file.
        writeStateFile(directory + QStringLiteral("/connection-health.json"), QByteArray::fromStdString(plainJson(health)),
                       QStringLiteral(".tmp"));
    } catch (const std::exception &) {
        // Nothing reads the file back; the connection goes on without it.
    }
}

} // namespace brevanta
