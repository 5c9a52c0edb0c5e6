/*
 * Talks over HTTP to a speech recogniser that the environment configures, asking for its health or
 * sending it a recording to turn into text. The address and the token file's name are read from
 * the environment again on each use, so only the clock is kept between calls. A health check turns
 * its exceptions into false, while a recognition reads the token and the audio before it makes the
 * exchange and reports trouble by throwing.
 */
#include "app/network/local_speech_service.h"

#include "app/common/failures.h"
#include "app/common/http_exchange.h"
#include "app/common/json.h"
#include "app/common/json_members.h"
#include "app/common/private_files.h"
#include "app/relay/relay_path.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkRequest>

#include <chrono>

namespace brevanta {

namespace {

using namespace std::chrono_literals;

constexpr qint64 largestSpeechReply = 4 * 1024 * 1024;
// Audio comes through the relay's transfers, which are at most 25 MiB.
constexpr qint64 largestAudio = 26'214'400;
constexpr qint64 largestToken = 64 * 1024;

QString tokenFile()
{
    return qEnvironmentVariable("KELVARO_ASR_TOKEN_FILE");
}

// The name is resolved as a relative address, so a base path needs its trailing slash: "/asr/"
// gives "/asr/health", while "/asr" gives "/health".
QUrl serviceAddress(const char *name)
{
    return LocalSpeechService::base().resolved(QUrl(QString::fromLatin1(name)));
}

} // namespace

LocalSpeechService::LocalSpeechService(Clock &clock)
    : m_clock(clock)
{
}

QUrl LocalSpeechService::base()
{
    const QString configured = qEnvironmentVariable("KELVARO_ASR_URL");
    return QUrl(configured.isEmpty() ? QStringLiteral("http://127.0.0.1:18741/") : configured);
}

bool LocalSpeechService::localAddress(const QUrl &address)
{
    return address.scheme() == QLatin1String("http") && loopbackHost(address);
}

bool LocalSpeechService::configured()
{
    return !tokenFile().isEmpty() && QFileInfo::exists(tokenFile()) && localAddress(base());
}

bool LocalSpeechService::tokenNamed()
{
    return !tokenFile().isEmpty();
}

std::optional<QString> LocalSpeechService::token()
{
    // Nothing is returned only when no file is named; an exception from reading a named one goes
    // to the caller.
    if (tokenFile().isEmpty())
        return std::nullopt;
    return QString::fromUtf8(readRegularFile(tokenFile(), largestToken)).trimmed();
}

QCoro::Task<bool> LocalSpeechService::healthy()
{
    try {
        HttpExchange http(m_clock, HttpExchange::request(serviceAddress("health")), QByteArrayLiteral("GET"));
        co_await http.sent(2s);
        co_await http.head(3s);
        if (http.status() != 200)
            co_return false;
        QCoro::Task<QByteArray> reading = http.body(3s, largestSpeechReply);
        const Json reply = parseJson(co_await std::move(reading), std::size_t(largestSpeechReply));
        const Json *ok = jsonMember(reply, "ok");
        const Json *local = jsonMember(reply, "local");
        // Both members must be present and true; an answer with "ok" alone counts as unhealthy.
        co_return ok && *ok == true && local && *local == true;
    } catch (const std::exception &) {
        co_return false;
    }
}

QCoro::Task<QString> LocalSpeechService::transcribe(QString audioPath)
{
    const std::optional<QString> bearer = token();
    if (!bearer)
        throw StateRefusal(QStringLiteral("Локальное распознавание не настроено в хосте"));
    const QByteArray audio = readRegularFile(audioPath, largestAudio);
    QNetworkRequest request = HttpExchange::request(serviceAddress("transcribe"));
    request.setRawHeader("Authorization", "Bearer " + bearer->toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("audio/mp4"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, audio.size());
    // The 240 s run from before sending, so if 100 s are gone once the head is in, the body gets
    // the 140 s left.
    const qint64 deadline = m_clock.monotonicMs() + std::chrono::milliseconds(240s).count();
    const auto remaining = [this, deadline] {
        // Clamped at zero so that a passed deadline gives no negative wait.
        return std::chrono::milliseconds(std::max<qint64>(0, deadline - m_clock.monotonicMs()));
    };
    HttpExchange http(m_clock, request, QByteArrayLiteral("POST"), audio);
    co_await http.sent(5s);
    co_await http.head(remaining());
    QCoro::Task<QByteArray> reading = http.body(remaining(), largestSpeechReply);
    const QByteArray body = co_await std::move(reading);
    const QString serviceFailed = QStringLiteral("Ошибка локального распознавания");
    Json reply;
    try {
        reply = parseJson(body, std::size_t(largestSpeechReply));
    } catch (const ValidationFailure &) {
        // A body that does not parse must not hide the HTTP status, so a null reply goes on to the
        // checks below.
        reply = Json();
    }
    if (http.status() != 200)
        throw Failure(jsonMemberTextForm(reply, "detail").value_or(serviceFailed));
    // An answer that is no object says nothing of the audio: it is a failure, not silence.
    if (!reply.is_object())
        throw Failure(serviceFailed);
    // An object that gives no text is taken as an empty recognition, not as a failure.
    co_return jsonMemberTextForm(reply, "text").value_or(QString());
}

} // namespace brevanta
