/*
 * Turns a relay command into its signed form: the body comes back with a `security` member holding
 * the envelope as JSON text. The host it is for comes from the conversation or job named in the
 * path, or else from the body's `host_id`. `source` collects what goes into the envelope, while
 * `body` is what the caller gets back. After each relay lookup the coroutine checks that the link
 * still exists before it goes on.
 */
#include "app/network/network_link.h"

#include "app/common/failures.h"
#include "app/relay/relay_path.h"
#include "app/trust/security_ingress.h"

#include <QPointer>
#include <QStringList>

#include <algorithm>

namespace brevanta {

namespace {

// Tasks are named before their await: GCC 12 destroys a temporary of a co_await expression twice.

const QString noTarget = QStringLiteral("Не определено устройство для подписи");

Json memberOrNull(const JsonObject &object, const std::string &key)
{
    const auto found = object.find(key);
    return found == object.end() ? Json() : found->second;
}

std::optional<QString> textMember(const JsonObject &object, const std::string &key)
{
    return jsonAs<QString>(memberOrNull(object, key));
}

// A job id in its text form, whether the relay wrote it as text or as a number.
std::optional<QString> idText(const Json &id)
{
    // The integer 42 and the text "42" give the same id, so either matches a path segment. Any
    // other type gives nullopt, which equals no job id.
    if (id.is_string())
        return QString::fromStdString(id.get<std::string>());
    if (id.is_number_integer())
        return QString::fromStdString(plainJson(id));
    return std::nullopt;
}

// A caller that named the computer gets its command signed for that computer only.
void refuseOtherTarget(const std::optional<QString> &named, const std::optional<QString> &reported)
{
    // A named host is also refused when the relay reports none, since an empty optional differs
    // from it.
    if (named && named != reported)
        throw ValidationFailure(QStringLiteral("Команда адресована другому устройству"));
}

} // namespace

QString NetworkLink::securityCommandId()
{
    // Ids strictly increase: two calls in millisecond 5 give 5000 and 5001, and a clock set back
    // continues from the last id.
    m_lastSecurityMicros = std::max(m_clock.wallMs() * 1000, m_lastSecurityMicros + 1);
    return QStringLiteral("security-%1").arg(m_lastSecurityMicros);
}

QCoro::Task<JsonObject> NetworkLink::signedCommand(QString path, JsonObject body, std::shared_ptr<SecurityIngress> signer)
{
    const QPointer<NetworkLink> alive(this);
    const auto closed = [] { return Failure(QStringLiteral("Связь с сервером закрыта")); };
    JsonObject source = body;
    const std::optional<QString> named = textMember(body, "host_id");
    std::optional<QString> target = named;
    JsonObject context;
    const QStringList fields = path.split(QLatin1Char('/'));
    const bool jobRoute = path.startsWith(QLatin1String("/api/jobs/"));
    if (path.startsWith(QLatin1String("/api/conversations/"))) {
        // "/api/conversations/7/x" splits into "", "api", "conversations", "7", "x": the leading
        // slash puts the id at index 3, and the matched prefix guarantees that index exists.
        const QString conversationId = fields.at(3);
        QCoro::Task<JsonObject> reading = call(QStringLiteral("/api/conversations/") + conversationId);
        context = co_await reading;
        if (!alive)
            throw closed();
        target = textMember(context, "host_id");
        refuseOtherTarget(named, target);
        source["conversation_id"] = conversationId;
        source["project_id"] = memberOrNull(context, "selected_id");
        source["native_thread_id"] = memberOrNull(context, "thread_id");
    } else if (jobRoute) {
        const QString jobId = fields.at(3);
        QCoro::Task<JsonObject> listing = call(QStringLiteral("/api/jobs"));
        const Json jobs = co_await listing;
        if (!alive)
            throw closed();
        // The body's own `host_id` must not stand in for a job that is not in the list. Without a
        // match the call fails, either as another host or as no target.
        target.reset();
        for (const Json &job : jsonField<JsonArray>(jobs, "items").value) {
            if (job.is_object() && idText(memberOrNull(job.get_ref<const JsonObject &>(), "id")) == jobId) {
                target = textMember(job.get_ref<const JsonObject &>(), "host_id");
                break;
            }
        }
        refuseOtherTarget(named, target);
        source["type"] = path.endsWith(QLatin1String("/stop")) ? "stop" : "approval";
        source["job_id"] = jobId;
        // The chosen id is copied into the body at the end, so the envelope and the command carry
        // the same one.
        if (memberOrNull(source, "command_id").is_null())
            source["command_id"] = securityCommandId();
    }
    if (!target)
        throw ValidationFailure(noTarget);
    // A conversation has already filled the context; other routes read the host's view instead.
    if (context.empty()) {
        QCoro::Task<JsonObject> viewing = call(QStringLiteral("/api/hosts/%1/view").arg(relayIdSegment(*target, noTarget)));
        context = co_await viewing;
        if (!alive)
            throw closed();
    }
    // The body goes back unsigned only for another device whose context lacks a true
    // `security_core_required`; an absent member counts as not required.
    if (target != m_deviceId && memberOrNull(context, "security_core_required") != true)
        co_return body;
    if (!m_networkId || !m_deviceId)
        throw StateRefusal(QStringLiteral("Нет привязки локального ключа"));
    // The coroutine frame holds `signer`, `source` and `target`, so they outlive the await.
    QCoro::Task<JsonObject> preparing = prepareEnvelope(signer.get(), source, *target);
    const JsonObject envelope = co_await preparing;
    body["security"] = plainJson(envelope);
    if (jobRoute)
        body["command_id"] = memberOrNull(source, "command_id");
    co_return body;
}

} // namespace brevanta
