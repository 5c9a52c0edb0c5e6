/*
 * Sends a voice recording to another device through the relay, moves its bytes over HTTP and plays
 * a local file with an installed player. An upload runs in a fixed order: canonical file, peer
 * key, journal, relay entry, PUT of the bytes, then the voice.play request to the target, with the
 * journal rewritten after each of the last three. The const methods hand their work to coroutines
 * that take what they need as parameters, so these do not depend on the calling object staying
 * alive.
 */
#include "app/resources/device_resources.h"

#include "app/common/child_program.h"
#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/http_exchange.h"
#include "app/common/json_members.h"
#include "app/common/private_files.h"
#include "app/common/programs.h"
#include "app/common/time_limit.h"
#include "app/relay/relay_path.h"
#include "app/resources/resource_journal.h"
#include "app/resources/voice_audio.h"

#include <QFileInfo>

#include <cerrno>

namespace brevanta {

const QString DeviceResources::playbackFailed = QStringLiteral("audio_playback_failed");
const QString DeviceResources::audioUnavailable = QStringLiteral("Запись недоступна");

namespace {

using namespace std::chrono_literals;

constexpr auto voiceConnectLimit = 10s;
// The largest voice message (1920044 bytes) at 64 kbit/s, a slow mobile uplink, takes 240 s.
constexpr auto voiceBodyLimit = 240s;
constexpr auto answerLimit = 15s;

} // namespace

QCoro::Task<> DeviceResources::uploadVoice(QString target, QString recordedFile) const
{
    return uploadingVoice(*this, std::move(target), std::move(recordedFile));
}

QCoro::Task<> DeviceResources::uploadingVoice(DeviceResources self, QString target, QString recordedFile)
{
    // A cheap check before any reading. A missing file counts as size 0 here and goes on to the
    // read, which is given the same limit.
    if (QFileInfo(recordedFile).size() > voiceRecordingLimit)
        throw ValidationFailure(QStringLiteral("invalid_recording"));
    const QByteArray voice = canonicalVoiceRecording(readRegularFile(recordedFile, voiceRecordingLimit));
    // The key itself is not used here; what matters is that a failure ends the upload before a
    // journal or relay entry exists.
    QCoro::Task<QString> keying = self.peerKey(target);
    co_await std::move(keying);
    // Hash and size describe the rebuilt file, not the recording, since those are the bytes the
    // PUT sends.
    const QString sha256 = resourceHash(voice);
    const QString folder = self.local().root() + QStringLiteral("/voice-outbox");
    makePrivateDirectory(folder);
    const QString journal = folder + u'/' + deviceRandom(18) + QStringLiteral(".json");
    const Json body{{"target", target},
                    {"request_id", QStringLiteral("voice-") + deviceRandom(18)},
                    {"sha256", sha256},
                    {"size", voice.size()}};
    // Written before the relay entry is asked for. A later failure leaves the phase last reached:
    // a refused PUT, for example, leaves "uploading".
    createJournal(journal, Json{{"phase", "creating"}, {"body", body}});

    QCoro::Task<JsonObject> posting = self.m_link->relay().call(QStringLiteral("/api/resource-audio"), body.get_ref<const JsonObject &>());
    const Json audio = co_await std::move(posting);
    rewriteJournal(journal, Json{{"phase", "uploading"}, {"body", body}, {"audio", audio}});
    const QString audioId = jsonMemberText(audio, "id");
    // The id becomes part of the PUT path, so a form other than 40 lowercase hex digits ends the
    // upload here.
    if (!validAudioId(audioId))
        throw ValidationFailure(QStringLiteral("Недопустимый идентификатор записи"));
    QCoro::Task<QByteArray> uploading = self.binary(QStringLiteral("PUT"), QStringLiteral("/api/resource-audio/") + audioId, voice);
    co_await std::move(uploading);
    rewriteJournal(journal, Json{{"phase", "uploaded"}, {"body", body}, {"audio", audio}});
    QCoro::Task<Json> requesting
        = self.request(target, QStringLiteral("voice.play"), Json{{"audio_id", audioId}, {"sha256", sha256}, {"size", voice.size()}});
    co_await std::move(requesting);
    rewriteJournal(journal, Json{{"phase", "completed"}, {"body", body}, {"audio", audio}});
}

QCoro::Task<QByteArray> DeviceResources::binary(QString method, QString path, std::optional<QByteArray> body) const
{
    return transferring(*this, std::move(method), std::move(path), std::move(body));
}

QCoro::Task<QByteArray> DeviceResources::transferring(DeviceResources self, QString method, QString path,
                                                      std::optional<QByteArray> body)
{
    RelayClient &relay = self.m_link->relay();
    // The leading slash is dropped so that the path is resolved below the base: with a base ending
    // in /node/, api/x gives /node/api/x, while /api/x would replace the base path.
    const QUrl address = relay.relayBaseUrl().resolved(QUrl(path.startsWith(u'/') ? path.mid(1) : path));
    // Checked before the authorisation header is added; plain http passes for a loopback address
    // alone.
    if (address.scheme() != QLatin1String("https") && !(loopbackHost(address) && address.scheme() == QLatin1String("http")))
        throw ValidationFailure(QStringLiteral("HTTPS required"));
    QNetworkRequest request = HttpExchange::request(address);
    request.setRawHeader("Authorization", relay.authorisation());
    if (body)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    HttpExchange http(relay.clock(), request, method.toLatin1(), std::move(body));
    http.workFor(&relay.exchangeOwner());
    co_await http.started(voiceConnectLimit);
    co_await http.bodySent(voiceBodyLimit);
    co_await http.head(answerLimit);
    if (http.status() < 200 || http.status() > 299)
        throw ValidationFailure(audioUnavailable);
    QByteArray bytes;
    for (;;) {
        const QByteArray chunk = co_await http.nextChunk(answerLimit);
        if (chunk.isEmpty())
            break;
        bytes += chunk;
        // Tested after the append, so the buffer can pass the limit by at most one chunk before
        // the transfer fails.
        if (bytes.size() > voiceFileLimit)
            throw ValidationFailure(QStringLiteral("voice_size_denied"));
    }
    co_return bytes;
}

QCoro::Task<> DeviceResources::play(QString file) const
{
    return playing(std::move(file), m_link->relay().clock());
}

QCoro::Task<> DeviceResources::playing(QString file, Clock &clock)
{
    QString player;
    // paplay is taken when both are installed.
    for (const char *name : {"paplay", "aplay"}) {
        const QString path = Programs::path(QString::fromLatin1(name));
        if (QFileInfo(path).isFile()) {
            player = path;
            break;
        }
    }
    if (player.isEmpty())
        throw ValidationFailure(playbackFailed);
    ProgramCall call{.program = player, .arguments = {file}, .outputLimit = 0, .killGrace = killGrace};
    ProgramOutcome outcome;
    try {
        QCoro::Task<ProgramOutcome> playing = runProgram(std::move(call), clock, playLimit,
                                                         QStringLiteral("Воспроизведение не завершилось вовремя"));
        outcome = co_await std::move(playing);
    } catch (const TimeLimitFailure &) {
        // Passed on unchanged, since resourceMessage has a time-out text for it; the handler below
        // would turn it into a playback failure.
        throw;
    } catch (const Failure &) {
        // A player that could not start played nothing.
        throw ValidationFailure(playbackFailed);
    }
    if (outcome.crashed || outcome.exitCode != 0)
        throw ValidationFailure(playbackFailed);
}

} // namespace brevanta
