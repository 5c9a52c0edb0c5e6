/*
 * Builds two clients that share one exchange and differ only in a rules table: the connection
 * limit, the accepted base address, the texts and the exception thrown for a refused status. A
 * call checks the base, resolves the path against it, sends a GET or a JSON POST, reads the capped
 * reply and returns it as an object. The clock and the owner are held by reference and by pointer,
 * so they must outlive the returned client.
 */
#include "app/network/remembered_http.h"

#include "app/common/http_exchange.h"

#include <chrono>
#include <memory>

namespace brevanta {

namespace {

using namespace std::chrono_literals;

constexpr auto rememberedHeadLimit = 15s;
// Applies to each wait for the next chunk and not to the whole body, so a slow reply may take
// longer as long as data keeps coming.
constexpr auto idleLimit = 15s;
constexpr qint64 rememberedReplyCap = 65536;

// What tells the two sign-in clients apart: the connection limit and the texts they fail with.
struct AuthHttpRules
{
    std::chrono::milliseconds connectLimit;
    bool (*acceptsBase)(const QUrl &base);
    QString insecureBase;
    QString tooLarge;
    QString badReply;
    QString refusedWithoutDetail;
    // Throws the failure of a refused status with its text.
    void (*refuse)(int status, QString detail);
};

QCoro::Task<QByteArray> cappedBody(HttpExchange &http, QString tooLarge)
{
    QByteArray bytes;
    for (;;) {
        QCoro::Task<QByteArray> reading = http.nextChunk(idleLimit);
        const QByteArray chunk = co_await std::move(reading);
        // An empty chunk marks the end of the body.
        if (chunk.isEmpty())
            co_return bytes;
        bytes += chunk;
        // Checked after each chunk, so memory can exceed the cap by at most one chunk. A reply of
        // exactly 65536 bytes passes, one of 65537 fails.
        if (bytes.size() > rememberedReplyCap)
            throw Failure(tooLarge);
    }
}

QString refusalDetail(const Json &reply, const QString &fallback)
{
    // A detail that is missing or not a string gives way to the client's own text.
    const auto detail = jsonField<QString>(reply, "detail");
    return detail.present() ? detail.value : fallback;
}

QCoro::Task<JsonObject> authExchange(Clock &clock, const QObject *owner, QUrl address, std::optional<JsonObject> body,
                                     std::optional<QString> bearer, const AuthHttpRules &rules)
{
    QNetworkRequest request = HttpExchange::request(address);
    if (bearer)
        request.setRawHeader("Authorization", "Bearer " + bearer->toUtf8());
    std::optional<QByteArray> payload;
    if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        payload = QByteArray::fromStdString(plainJson(*body));
    }
    // The exchange ends, and its connection closes, on every path out of this function.
    HttpExchange http(clock, request, body ? QByteArrayLiteral("POST") : QByteArrayLiteral("GET"), std::move(payload));
    http.workFor(owner);
    co_await http.sent(rules.connectLimit);
    co_await http.head(rememberedHeadLimit);
    QCoro::Task<QByteArray> reading = cappedBody(http, rules.tooLarge);
    const QByteArray bytes = co_await std::move(reading);
    // The body is parsed before the status is looked at. A refusal whose JSON is not an object
    // therefore fails with badReply and carries no status.
    Json reply = parseJson(bytes, rememberedReplyCap);
    if (!reply.is_object())
        throw ValidationFailure(rules.badReply);
    // Redirects are not followed: a 3xx is refused like an error status.
    if (http.status() >= 300)
        rules.refuse(http.status(), refusalDetail(reply, rules.refusedWithoutDetail));
    co_return std::move(reply.get_ref<JsonObject &>());
}

bool plainHttps(const QUrl &base)
{
    return base.scheme() == QLatin1String("https") && base.userInfo().isEmpty() && !base.hasQuery()
           && !base.hasFragment();
}

bool httpsWithoutUser(const QUrl &base)
{
    return base.scheme() == QLatin1String("https") && base.userInfo().isEmpty();
}

RememberedHttp authClient(QUrl base, Clock &clock, const QObject *owner, std::shared_ptr<const AuthHttpRules> rules)
{
    return [base, &clock, owner, rules](QString path, std::optional<JsonObject> body, std::optional<QString> bearer) {
        // Checked on each call and not when the client is built. The lambda is no coroutine, so a
        // bad base throws from the call itself, before a request exists.
        if (!rules->acceptsBase(base))
            throw ValidationFailure(rules->insecureBase);
        // The leading slash is cut so that the path resolves below the base and not from the root:
        // base path "/relay/" with "/api/x" gives "/relay/api/x". Without its final slash,
        // "/relay" would lose that segment and give "/api/x".
        const QUrl address = base.resolved(QUrl(path.mid(1)));
        return authExchange(clock, owner, address, std::move(body), std::move(bearer), *rules);
    };
}

} // namespace

RememberedError::RememberedError(int status, QString detail)
    : Failure(std::move(detail))
    , m_status(status)
{
}

RememberedHttp rememberedHttp(QUrl base, Clock &clock, const QObject *owner)
{
    using namespace std::chrono_literals;
    // Static, so the table outlives the exchanges, which hold only a reference to it.
    // RememberedSession sorts refusals by catching RememberedError, so it needs a client with this
    // refuse function.
    static const auto rules = std::make_shared<const AuthHttpRules>(AuthHttpRules{
        12s, plainHttps, QStringLiteral("Нужен защищённый адрес ORVENDAL"),
        QStringLiteral("Слишком большой ответ авторизации"), QStringLiteral("Некорректный ответ сервера"),
        QStringLiteral("Вход не подтверждён"),
        [](int status, QString detail) { throw RememberedError(status, std::move(detail)); }});
    return authClient(std::move(base), clock, owner, rules);
}

RememberedHttp sessionHttpCall(QUrl base, Clock &clock, const QObject *owner)
{
    using namespace std::chrono_literals;
    static const auto rules = std::make_shared<const AuthHttpRules>(AuthHttpRules{
        10s, httpsWithoutUser, QStringLiteral("Нужен защищённый сервер входа"),
        QStringLiteral("Слишком большой ответ входа"), QStringLiteral("Восстановление входа требует проверки"),
        QStringLiteral("Восстановление входа требует проверки"),
        [](int status, QString detail) { throw RelayFailure(status, std::move(detail)); }});
    return authClient(std::move(base), clock, owner, rules);
}

} // namespace brevanta
