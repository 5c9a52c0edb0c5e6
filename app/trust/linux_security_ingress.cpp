/*
 * Talks to the broker over a socket in the security directory, opening a connection for each
 * request. sessionCall and prepare send one message and read one reply, while dispatch keeps its
 * connection open through admission, the caller's action and the final receipt. What a failed
 * dispatch reports depends on how far the exchange got; DispatchProgress lives in dispatch's frame
 * so that this is still known after the exchange has thrown.
 */
#include "app/trust/linux_security_ingress.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <exception>
#include <string_view>
#include <utility>

namespace brevanta {

namespace {

// The ops any part of the application may send; prepare and dispatch have operations of their own.
constexpr std::array<std::string_view, 25> sessionOps{
    "status",         "desktop.prepare",       "desktop.open",          "desktop.result",
    "peer.public",    "session.proof",         "peer.invite",           "peer.enroll",
    "peer.revoke",    "vault.read",            "vault.write",           "remembered.proof",
    "power.network.root", "power.network.members", "power.network.accept", "power.network.enable",
    "power.peer",     "power.prepare",         "power.open",            "power.result",
    "wake.reserve",   "wake.signal",           "wake.routes",           "wake.configure",
    "wake.amt.configure"};

// A missing op, or one that is not a text, matches nothing and is refused like an unknown name.
bool isSessionOp(const Json &request)
{
    const std::optional<std::string> op = jsonAs<std::string>(request.value("op", Json()));
    return op && std::find(sessionOps.begin(), sessionOps.end(), *op) != sessionOps.end();
}

bool isObject(const Json &reply, std::string_view key)
{
    const Json *value = jsonMember(reply, key);
    return value && value->is_object();
}

// What a prepared envelope needs to be carried with its command: the signed request and the payload.
bool isEnvelope(const Json &envelope)
{
    return isObject(envelope, "request") && jsonField<QString>(envelope, "payload").present();
}

// Used only in the text of a refusal; a reply without a code gives an empty string, so the refusal
// can still be built.
QString codeOf(const Json &reply)
{
    return jsonAs<QString>(reply.value("code", Json())).value_or(QString());
}

// A character outside the basic plane takes two UTF-16 units, and its low one is subtracted: "a"
// followed by an emoji has size 3 and counts as 2.
qsizetype characterCount(QStringView text)
{
    return text.size() - std::count_if(text.begin(), text.end(), [](QChar unit) { return unit.isLowSurrogate(); });
}

// The "security" text of a relayed command as the object the broker takes.
Json parsedEnvelope(const std::optional<QString> &envelope)
{
    // A text of exactly maxEnvelope characters still passes. A missing one fails with the same
    // message as one that is too long.
    if (!envelope || characterCount(*envelope) > LinuxSecurityIngress::maxEnvelope)
        throw ValidationFailure(QStringLiteral("Нужна подпись доверенного устройства. Обновите и привяжите пульт."));
    const QByteArray text = envelope->toUtf8();
    // The character limit has already bounded the text. UTF-8 may need more bytes than there are
    // characters, so the parser gets the real byte length as its limit.
    Json parsed = parseJson(text, std::size_t(text.size()));
    if (!parsed.is_object())
        throw ValidationFailure(QStringLiteral("Некорректная подпись команды"));
    return parsed;
}

// How far a dispatch got, for the failure it ends with.
struct DispatchProgress
{
    // The broker admitted the command, so it may have run.
    bool uncertain = false;
    // The action's failure before it handed the command over: it started nothing, so the job
    // failed whatever the broker answers to the finish.
    std::exception_ptr notStarted;
};

// Runs the action; when it fails without having handed the command over, that failure goes to
// `notStarted` instead of on.
QCoro::Task<> runAction(const SecurityIngress::Action &action, std::exception_ptr &notStarted)
{
    try {
        QCoro::Task<> running = action();
        co_await std::move(running);
    } catch (const ActionNotStarted &) {
        // Any other exception passes through, because then the command may already have been
        // handed over.
        notStarted = std::current_exception();
    }
}

// Admission line, the action, the finish line and the final line of one dispatch.
QCoro::Task<> exchangeDispatch(BrokerConnection &connection, const Json &request,
                               const SecurityIngress::Action &action, DispatchProgress &progress)
{
    connection.write(request);
    QCoro::Task<Json> admitting = connection.read();
    const Json admission = co_await std::move(admitting);
    // The action has not run at this point, so the failure carries false: nothing is uncertain.
    if (!jsonMemberTrue(admission, "admitted"))
        throw SecurityAdmissionFailure(false);
    // Set before the action starts. From here a lost connection, a failing action or a bad final
    // reply all leave it open whether the command ran.
    progress.uncertain = true;
    QCoro::Task<> running = runAction(action, progress.notStarted);
    co_await std::move(running);
    // The finish is sent even when the action did not start, so that the admitted job ends as
    // "failed" at the broker instead of staying open.
    connection.write(Json{{"op", "finish"}, {"state", progress.notStarted ? "failed" : "dispatched"}});
    QCoro::Task<Json> finishing = connection.read();
    const Json final = co_await std::move(finishing);
    if (!jsonMemberTrue(final, "terminal") || !LinuxSecurityIngress::isSignedRecord(final.value("receipt", Json())))
        throw SecurityAdmissionFailure(true);
    // The broker has receipted the failed job, but the caller must still learn that nothing was
    // started.
    if (progress.notStarted)
        std::rethrow_exception(progress.notStarted);
}

} // namespace

LinuxSecurityIngress::LinuxSecurityIngress(QString securityDirectory, Clock &clock)
    : m_directory(std::move(securityDirectory))
    , m_clock(&clock)
{
}

QString LinuxSecurityIngress::securityDirectoryOf(const QString &profileDirectory)
{
    // "/data/p" gives "/data/security-v1". Without cleanPath, "/data/p/" would count as the
    // directory itself and give "/data/p/security-v1".
    return QFileInfo(QDir::cleanPath(profileDirectory)).absolutePath() + QStringLiteral("/security-v1");
}

bool LinuxSecurityIngress::allowed(const Json &reply)
{
    return jsonMemberTrue(reply, "allowed");
}

// Looks at the form only; whether a signature matches its body is a matter for
// DeviceVault::verify.
bool LinuxSecurityIngress::isSignedRecord(const Json &record)
{
    const JsonField<QString> body = jsonField<QString>(record, "body");
    const JsonField<QString> signature = jsonField<QString>(record, "signature");
    return body.present() && signature.present() && !body.value.isEmpty() && !signature.value.isEmpty();
}

Json LinuxSecurityIngress::signedRecord(const Json &reply)
{
    const Json *record = jsonMember(reply, "signed");
    if (!record || !isSignedRecord(*record))
        throw ValidationFailure(QStringLiteral("Защищённая привязка не вернула подпись"));
    return *record;
}

QCoro::Task<std::unique_ptr<BrokerConnection>> LinuxSecurityIngress::connect() const
{
    QCoro::Task<std::unique_ptr<BrokerConnection>> opening
        = BrokerConnection::open(m_directory + QStringLiteral("/broker.sock"), *m_clock);
    co_return co_await std::move(opening);
}

QCoro::Task<Json> LinuxSecurityIngress::sessionCall(Json request) const
{
    if (!isSessionOp(request))
        throw ValidationFailure(QStringLiteral("Недопустимая операция сессии"));
    QCoro::Task<std::unique_ptr<BrokerConnection>> connecting = connect();
    const std::unique_ptr<BrokerConnection> connection = co_await std::move(connecting);
    connection->write(request);
    QCoro::Task<Json> reading = connection->read();
    co_return co_await std::move(reading);
}

QCoro::Task<Json> LinuxSecurityIngress::prepare(Json intent)
{
    QCoro::Task<std::unique_ptr<BrokerConnection>> connecting = connect();
    const std::unique_ptr<BrokerConnection> connection = co_await std::move(connecting);
    connection->write(Json{{"op", "prepare"}, {"intent", std::move(intent)}});
    QCoro::Task<Json> reading = connection->read();
    const Json reply = co_await std::move(reading);
    // A missing envelope is passed on as null and refused by isEnvelope, so the at() below always
    // finds the member.
    if (!allowed(reply) || !isEnvelope(reply.value("envelope", Json())))
        throw BrokerRefusal(QStringLiteral("Подпись не подготовлена: ") + codeOf(reply));
    co_return reply.at("envelope");
}

QCoro::Task<> LinuxSecurityIngress::dispatch(Json intent, std::optional<QString> envelope, Action action)
{
    // The envelope is parsed before connecting: a malformed one surfaces as a ValidationFailure,
    // and the broker never sees the command.
    const Json request{{"op", "dispatch"}, {"intent", std::move(intent)}, {"envelope", parsedEnvelope(envelope)}};
    QCoro::Task<std::unique_ptr<BrokerConnection>> connecting = connect();
    const std::unique_ptr<BrokerConnection> connection = co_await std::move(connecting);
    DispatchProgress progress;
    std::exception_ptr failure;
    try {
        // The exchange takes its arguments by reference; they are valid because this frame owns
        // them and waits for it to finish.
        QCoro::Task<> exchange = exchangeDispatch(*connection, request, action, progress);
        co_await std::move(exchange);
    } catch (...) {
        // Held back so that the connection is closed on success and failure alike before the
        // outcome is reported.
        failure = std::current_exception();
    }
    connection->close();
    if (!failure)
        co_return;
    // Tested before uncertain, which is also true by now: even if the finish or its receipt
    // failed, the action is known not to have started.
    if (progress.notStarted)
        std::rethrow_exception(progress.notStarted);
    // Replaces the original exception. A refused admission gives false; an action that threw
    // something other than ActionNotStarted gives true.
    throw SecurityAdmissionFailure(progress.uncertain);
}

} // namespace brevanta
