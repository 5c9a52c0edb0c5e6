#include "app/network/remembered_http.h"

#include "app/common/http_exchange.h"

#include <chrono>

namespace brevanta {

namespace {

using namespace std::chrono_literals;

constexpr auto connectLimit = 12s;
constexpr auto headLimit = 15s;
constexpr auto idleLimit = 15s;
constexpr qint64 replyCap = 65536;

QCoro::Task<QByteArray> cappedBody(HttpExchange &http)
{
    QByteArray bytes;
    for (;;) {
        QCoro::Task<QByteArray> reading = http.nextChunk(idleLimit);
        const QByteArray chunk = co_await std::move(reading);
        if (chunk.isEmpty())
            co_return bytes;
        bytes += chunk;
        if (bytes.size() > replyCap)
            throw Failure(QStringLiteral("Слишком большой ответ авторизации"));
    }
}

QString refusalDetail(const Json &reply)
{
    const auto detail = jsonField<QString>(reply, "detail");
    return detail.present() ? detail.value : QStringLiteral("Вход не подтверждён");
}

QCoro::Task<JsonObject> rememberedExchange(Clock &clock, QUrl address, std::optional<JsonObject> body,
                                           std::optional<QString> bearer)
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
    co_await http.sent(connectLimit);
    co_await http.head(headLimit);
    QCoro::Task<QByteArray> reading = cappedBody(http);
    const QByteArray bytes = co_await std::move(reading);
    Json reply = parseJson(bytes, replyCap);
    if (!reply.is_object())
        throw ValidationFailure(QStringLiteral("Некорректный ответ сервера"));
    // Redirects are not followed: a 3xx is refused like an error status.
    if (http.status() >= 300)
        throw RememberedError(http.status(), refusalDetail(reply));
    co_return std::move(reply.get_ref<JsonObject &>());
}

bool plainHttps(const QUrl &base)
{
    return base.scheme() == QLatin1String("https") && base.userInfo().isEmpty() && !base.hasQuery()
           && !base.hasFragment();
}

} // namespace

RememberedError::RememberedError(int status, QString detail)
    : Failure(std::move(detail))
    , m_status(status)
{
}

RememberedHttp rememberedHttp(QUrl base, Clock &clock)
{
    return [base, &clock](QString path, std::optional<JsonObject> body, std::optional<QString> bearer) {
        if (!plainHttps(base))
            throw ValidationFailure(QStringLiteral("Нужен защищённый адрес ORVENDAL"));
        const QUrl address = base.resolved(QUrl(path.mid(1)));
        return rememberedExchange(clock, address, std::move(body), std::move(bearer));
    };
}

} // namespace brevanta
