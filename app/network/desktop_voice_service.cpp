/*
 * Turns a stopped microphone recording into text, either by posting it to a speech service on this
 * computer or by handing it to the link for a chosen computer of the network. Both ways discard
 * the recording through the recorder once there is text that is not blank; failures throw before
 * that. Starting and cancelling raise a generation number, and destruction clears a shared flag; a
 * transcription keeps copies of both and gives nullopt when it finds itself overtaken. A wrapper
 * stops the read-aloud before it starts the same service.
 */
#include "app/network/desktop_voice_service.h"

#include "app/common/failures.h"
#include "app/common/http_exchange.h"
#include "app/common/json.h"
#include "app/common/json_members.h"
#include "app/common/time_limit.h"
#include "app/control/local_speech.h"
#include "app/network/local_speech_service.h"
#include "app/network/network_link.h"
#include "app/relay/relay_path.h"

#include <QFile>
#include <QNetworkRequest>

#include <chrono>

namespace brevanta {

namespace {

using namespace std::chrono_literals;

// Bounds both the reading of the reply's body and the parsing of it, in bytes.
constexpr qint64 largestReply = 4 * 1024 * 1024;
// No reading of the reply has a limit of its own; this only keeps a stuck service from holding
// the button for ever.
constexpr auto replyReading = std::chrono::hours(24);

const QString signInFirst = QStringLiteral("Войдите в свою сеть и подтвердите устройство для распознавания речи.");

bool linkReady(const NetworkLink &link)
{
    return link.signedIn() && link.trusted();
}

// A missing member counts by how it is compared: without `trusted` the device is refused, while
// without `revoked` or `access_state` it passes, because an empty optional equals neither true nor
// a named state.
bool dictationCandidate(const Json &device)
{
    const std::optional<QString> access = jsonMemberAs<QString>(device, "access_state");
    const std::optional<QString> id = jsonMemberAs<QString>(device, "id");
    return jsonMemberAs<QString>(device, "kind") == QStringLiteral("host") && jsonMemberAs<bool>(device, "trusted") == true
           && jsonMemberAs<bool>(device, "revoked") != true
           && access != QStringLiteral("blocked") && access != QStringLiteral("forgotten")
           && access != QStringLiteral("signed_out") && id && !id->isEmpty();
}

bool offersDictation(const JsonObject &view)
{
    // Only an explicit false in `relay_dictation` rules the computer out; `online` and `dictation`
    // must both be present and true.
    const Json object(view);
    return jsonMemberAs<bool>(object, "online") == true && jsonMemberAs<bool>(object, "dictation") == true
           && jsonMemberAs<bool>(object, "relay_dictation") != false;
}

// Whether the computer answered its view within 8 s and offers dictation; any failure is "no".
QCoro::Task<bool> viewOffersDictation(NetworkLink &link, QString id)
{
    try {
        // The path is built inside the try as well, so an id that relayIdSegment() refuses skips
        // this computer instead of ending the whole search.
        const QString path
            = QStringLiteral("/api/hosts/") + relayIdSegment(id, QStringLiteral("Некорректный компьютер")) + QStringLiteral("/view");
        QCoro::Task<JsonObject> viewing
            = withinTimeLimit(link.call(path), link.clock(), 8s, QStringLiteral("Компьютер не ответил"));
        const JsonObject view = co_await std::move(viewing);
        co_return offersDictation(view);
    } catch (const std::exception &) {
        co_return false;
    }
}

bool blank(const std::optional<QString> &text)
{
    return !text || text->trimmed().isEmpty();
}

} // namespace

QCoro::Task<DictationTarget> resolveDictationTarget(NetworkLink &link)
{
    if (!linkReady(link))
        throw ValidationFailure(signInFirst);
    QCoro::Task<> refreshing = link.refresh();
    co_await std::move(refreshing);
    // Asked again because the refresh can change both the sign-in and the trust.
    if (!linkReady(link))
        throw ValidationFailure(QStringLiteral("Доступ устройства изменился. Войдите в свою сеть снова."));
    // A copy: the list may be replaced while a view is awaited.
    const JsonArray devices = link.devices();
    // The computers are asked one at a time, so three silent ones ahead of a working one can delay
    // the answer by 24 s.
    for (const Json &device : devices) {
        if (!dictationCandidate(device))
            continue;
        const QString id = jsonMemberText(device, "id");
        QCoro::Task<bool> asking = viewOffersDictation(link, id);
        if (!co_await std::move(asking))
            continue;
        const QString name = jsonMemberText(device, "name");
        co_return DictationTarget{id, name.isEmpty() ? QStringLiteral("Компьютер") : name};
    }
    throw ValidationFailure(QStringLiteral("Нет подключённого компьютера с распознаванием речи. Откройте Kelvaro на "
                                           "таком ПК и повторите: запись остаётся на устройстве."));
}

DesktopVoiceService::DesktopVoiceService(VoiceRecorder &recorder, NetworkLink &link)
    : m_recorder(recorder)
    , m_link(link)
{
}

// Running transcriptions share ownership of the flag, so they can still read it after this object
// is gone.
DesktopVoiceService::~DesktopVoiceService()
{
    *m_alive = false;
}

QCoro::Task<> DesktopVoiceService::start()
{
    ++m_generation;
    QCoro::Task<> starting = m_recorder.start();
    co_await std::move(starting);
}

QCoro::Task<> DesktopVoiceService::cancel()
{
    // Raised before the wait, so a transcription in progress is outdated at once, whatever the
    // recorder does. One that began at 4 finds 5 when it resumes and gives nullopt.
    ++m_generation;
    QCoro::Task<> cancelling = m_recorder.cancel();
    co_await std::move(cancelling);
}

QCoro::Task<Json> DesktopVoiceService::state()
{
    co_return m_recorder.state();
}

QCoro::Task<> DesktopVoiceService::openMicrophoneSettings()
{
    QCoro::Task<> opening = m_recorder.openMicrophoneSettings();
    co_await std::move(opening);
}

QCoro::Task<std::optional<QString>> DesktopVoiceService::stopAndTranscribe()
{
    const quint64 generation = m_generation;
    // After a wait this object may be gone, so the copied flag must be tested before m_generation
    // is read; the `||` below keeps that order.
    const std::shared_ptr<bool> alive = m_alive;
    QCoro::Task<QString> stopping = m_recorder.stop();
    const QString recording = co_await std::move(stopping);
    // Cancelled while the microphone stopped: the recording goes nowhere.
    if (!*alive || m_generation != generation)
        co_return std::nullopt;
    // A named token decides for the local service for good: if that fails, the error goes to the
    // caller and the relay is not tried.
    if (LocalSpeechService::tokenNamed()) {
        QCoro::Task<std::optional<QString>> local = transcribeLocally(recording, generation);
        co_return co_await std::move(local);
    }
    QCoro::Task<std::optional<QString>> relayed = transcribeThroughRelay(recording, generation);
    co_return co_await std::move(relayed);
}

QCoro::Task<std::optional<QString>> DesktopVoiceService::transcribeLocally(QString recording, quint64 generation)
{
    const std::shared_ptr<bool> alive = m_alive;
    const QUrl base = LocalSpeechService::base();
    // Checked before the token is read and the file opened, so neither is sent to an address that
    // localAddress() refuses.
    if (!LocalSpeechService::localAddress(base))
        throw ValidationFailure(QStringLiteral("Нужен локальный ASR"));
    const QString token = LocalSpeechService::token().value_or(QString());
    reportVoiceProgress(m_progress, QStringLiteral("Распознаём на этом компьютере"));

    auto audio = std::make_unique<QFile>(recording);
    if (!audio->open(QIODevice::ReadOnly))
        throw ValidationFailure(QStringLiteral("Не удалось прочитать запись для распознавания. Запись сохранена для повтора."));
    // Taken before the file is moved into the exchange; it serves as the content length of the
    // streamed body.
    const qint64 size = audio->size();
    // Resolved as a relative address, so a trailing slash in the base matters: a base path `/asr/`
    // gives `/asr/transcribe`, while `/asr` gives `/transcribe`.
    QNetworkRequest request = HttpExchange::request(base.resolved(QUrl(QStringLiteral("transcribe"))));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("audio/wav"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, size);
    HttpExchange http(m_link.clock(), request, QByteArrayLiteral("POST"),
                      HttpExchange::StreamedBody{std::move(audio), size, {}});
    // The waits follow the order of the exchange: 5 s for it to start, the long limit for sending
    // the audio, 300 s for the head of the reply, the long limit again for its body. Until the
    // flag is tested below, only locals may be used, since the service can go during any of them.
    co_await http.started(5s);
    co_await http.sent(replyReading);
    co_await http.head(300s);
    QCoro::Task<QByteArray> reading = http.body(replyReading, largestReply);
    const QByteArray body = co_await std::move(reading);
    // Decoded before the status is looked at: a reply that is not JSON fails with the decoder's text.
    const Json reply = parseJson(body, std::size_t(largestReply));
    if (http.status() != 200)
        throw ValidationFailure(QStringLiteral("Локальное распознавание недоступно. Запись сохранена для повтора."));
    // This comes after the status check, so a failed request throws even when the dictation was
    // cancelled meanwhile.
    if (!*alive || m_generation != generation)
        co_return std::nullopt;
    const std::optional<QString> text = jsonMemberAs<QString>(reply, "text");
    if (blank(text))
        throw ValidationFailure(
            QStringLiteral("Речь не распознана. Запись сохранена: проверьте микрофон и попробуйте ещё раз."));
    // The recorder's cancel() is called directly; this class's own would also raise the
    // generation. After the wait only the local text is used.
    QCoro::Task<> removing = m_recorder.cancel();
    co_await std::move(removing);
    co_return text;
}

QCoro::Task<std::optional<QString>> DesktopVoiceService::transcribeThroughRelay(QString recording, quint64 generation)
{
    const std::shared_ptr<bool> alive = m_alive;
    // Holds its own share of the flag and tests it before touching `this`, so it can be called
    // after the service is gone. The link gets it too, to ask during the transcription.
    const auto current = [this, alive, generation] { return *alive && m_generation == generation; };
    QCoro::Task<DictationTarget> resolving = resolveDictationTarget(m_link);
    const DictationTarget target = co_await std::move(resolving);
    if (!current())
        co_return std::nullopt;
    reportVoiceProgress(m_progress, QStringLiteral("Распознаём на «") + target.name + QStringLiteral("»"));
    QCoro::Task<std::optional<QString>> transcribing = m_link.transcribeDesktopAudio(recording, target.id, current);
    const std::optional<QString> text = co_await std::move(transcribing);
    // Tested before the text, so that a dictation that was overtaken ends quietly instead of being
    // reported as unrecognized speech.
    if (!current())
        co_return std::nullopt;
    if (blank(text))
        throw ValidationFailure(QStringLiteral("Речь не распознана. Запись сохранена для повтора."));
    QCoro::Task<> removing = m_recorder.cancel();
    co_await std::move(removing);
    co_return text;
}

SpeechAwareVoice::SpeechAwareVoice(DesktopVoiceService &voice, LocalSpeech &speech)
    : m_voice(voice)
    , m_speech(speech)
{
}

QCoro::Task<> SpeechAwareVoice::start()
{
    // Weak on purpose: nothing sets this flag to false, its end is the signal, and a shared copy
    // held here would keep it from expiring.
    const std::weak_ptr<bool> alive = m_alive;
    // Read before the wait, because m_voice.start() raises it. A cancel during the wait turns 7
    // into 8 and the microphone stays closed; of two overlapping starts, the second to resume
    // gives up in the same way.
    const quint64 generation = m_voice.generation();
    QCoro::Task<> silencing = m_speech.stop();
    co_await std::move(silencing);
    // The screen that holds this voice may close, or the dictation end, while the reading stops.
    if (alive.expired() || m_voice.generation() != generation)
        co_return;
    QCoro::Task<> starting = m_voice.start();
    co_await std::move(starting);
}

} // namespace brevanta
