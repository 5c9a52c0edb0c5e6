/*
 * Carries the link's HTTP traffic to the relay: GET or POST with JSON through call, DELETE through
 * callDelete. A call renews remembered access when that is due, signs a command body that has no
 * envelope, resolves the address and only then runs the exchange. Both kinds of request share
 * m_relayConnections and the same time and size limits. The link may be destroyed while a call is
 * suspended, so call tests a guarded pointer before it touches members again.
 */
#include "app/network/network_link.h"

#include "app/common/failures.h"
#include "app/common/http_exchange.h"
#include "app/network/auth_clock.h"
#include "app/network/relay_reply.h"
#include "app/relay/relay_path.h"
#include "app/resources/file_exchange.h"
#include "app/trust/security_ingress.h"

#include <QPointer>

#include <chrono>

namespace brevanta {

namespace {

using namespace std::chrono_literals;

// Each phase gets its own limit, so time spent connecting is not taken from the wait for the head
// or the body.
constexpr auto connectLimit = 12s;
constexpr auto headLimit = 15s;
constexpr auto bodyLimit = 15s;
// 32 shifted left by 20 is 33,554,432 bytes, or 32 MiB.
constexpr qint64 replyCap = qint64(32) << 20;

// A command body that does not carry its envelope yet.
bool awaitsSignature(const JsonObject &body)
{
    // A null envelope counts as none: {"security": null} is signed just like a body without the
    // key.
    const auto security = body.find("security");
    return security == body.end() || security->second.is_null();
}

// The address, token and body are held by value in the coroutine frame and survive suspension;
// clock and connections are references and must outlive the exchange.
QCoro::Task<JsonObject> relayExchange(Clock &clock, const QObject *owner, HttpConnections &connections, QUrl address,
                                      std::optional<QString> token, std::optional<JsonObject> body)
{
    QNetworkRequest request = HttpExchange::request(address);
    if (token)
        request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    std::optional<QByteArray> payload;
    if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
        payload = QByteArray::fromStdString(plainJson(*body));
    }
    // Presence of a body picks the verb, so an empty JsonObject still makes a POST and only
    // nullopt makes a GET.
    HttpExchange http(clock, request, body ? QByteArrayLiteral("POST") : QByteArrayLiteral("GET"), std::move(payload),
                      &connections);
    http.workFor(owner);
    co_await http.sent(connectLimit);
    co_await http.head(headLimit);
    const QByteArray bytes = co_await http.body(bodyLimit, replyCap);
    co_return relayReply(http.status(), bytes);
}

} // namespace

QCoro::Task<JsonObject> NetworkLink::call(QString path, std::optional<JsonObject> body)
{
    return call(std::move(path), std::move(body), std::function<void()>());
}

QCoro::Task<JsonObject> NetworkLink::call(QString path, std::optional<JsonObject> body, std::function<void()> leaving)
{
    const QPointer<NetworkLink> alive(this);
    // Comes before m_token is read for the exchange, so the request carries the token as the
    // renewal left it.
    if (m_rememberedSignIn && shouldRefreshAuthAccess(m_accessExpires, m_clock.wallMs())) {
        QCoro::Task<> renewing = renewRemembered();
        co_await std::move(renewing);
        if (!alive)
            throw Failure(QStringLiteral("Связь с сервером закрыта"));
    }
    // Taken for every body: on a remote control this checks that the device vault still belongs
    // to the base.
    const std::shared_ptr<SecurityIngress> signer = body ? security() : nullptr;
    if (body && isCommandRoute(path) && awaitsSignature(*body)) {
        QCoro::Task<JsonObject> signing = signedCommand(path, *body, signer);
        body = co_await signing;
        if (!alive)
            throw Failure(QStringLiteral("Связь с сервером закрыта"));
    }
    const QUrl address = relayAddress(path);
    // Runs once renewal, signing and the address check have passed; a call that throws in one of
    // them never reports leaving.
    if (leaving)
        leaving();
    QCoro::Task<JsonObject> answer = relayExchange(m_clock, this, m_relayConnections, address, m_token, std::move(body));
    co_return co_await answer;
}

QUrl NetworkLink::relayAddress(const QString &path) const
{
    // Without its slash the path stays below the base: with a base path of /app/, "/api/me"
    // resolves to /app/api/me, where the slash would give /api/me.
    const QString relative = path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    const QUrl address = m_base.resolved(QUrl(relative));
    if (address.scheme() != QLatin1String("https") && !loopbackHost(address))
        throw ValidationFailure(QStringLiteral("Для удалённого сервера нужен HTTPS"));
    return address;
}

QCoro::Task<> NetworkLink::callDelete(QString path)
{
    const QUrl address = FileExchange(*this).uri(path.startsWith(QLatin1Char('/')) ? path.mid(1) : path);
    QNetworkRequest request = HttpExchange::request(address);
    request.setRawHeader("Authorization", authorisation());
    HttpExchange http(m_clock, request, QByteArrayLiteral("DELETE"), std::nullopt, &m_relayConnections);
    http.workFor(this);
    // The limits of every relay request: a relay that never answers must not hold the caller.
    co_await http.sent(connectLimit);
    co_await http.head(headLimit);
    co_await http.body(bodyLimit, replyCap);
    // Only 200 counts as deleted; another status, 204 included, is thrown with its number.
    if (http.status() != 200)
        throw RelayFailure(http.status(), QStringLiteral("Удаление не выполнено (%1)").arg(http.status()));
}

} // namespace brevanta
