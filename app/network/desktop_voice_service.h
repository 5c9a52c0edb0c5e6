#pragma once

#include "app/control/voice_input_service.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace brevanta {

class LocalSpeech;
class NetworkLink;

// The computer of the user's network that recognizes a relayed dictation.
struct DictationTarget
{
    QString id;
    // The device's name, "Компьютер" when it has none.
    QString name;
};

// The first trusted computer of the link's network, in list order, whose view says it is online
// and offers dictation through the relay; each view gets 8 s. Refreshes the link first.
QCoro::Task<DictationTarget> resolveDictationTarget(NetworkLink &link);

// Dictation on this computer's microphone: the recording goes to the local speech-recognition
// service when KELVARO_ASR_TOKEN_FILE names its token, else through the relay to a computer of the
// network. The recording is deleted only once recognized or cancelled, so a failure can be retried.
class DesktopVoiceService : public VoiceInputService
{
public:
    DesktopVoiceService(VoiceRecorder &recorder, NetworkLink &link);
    ~DesktopVoiceService() override;

    VoiceProgress onProgress() const override { return m_progress; }
    void setOnProgress(VoiceProgress progress) override { m_progress = std::move(progress); }

    QCoro::Task<> start() override;
    QCoro::Task<std::optional<QString>> stopAndTranscribe() override;
    QCoro::Task<> cancel() override;
    QCoro::Task<Json> state() override;
    QCoro::Task<> openMicrophoneSettings() override;

    // Changes with every start and cancel, so that a wait before a start can tell it was cancelled.
    quint64 generation() const { return m_generation; }

private:
    QCoro::Task<std::optional<QString>> transcribeLocally(QString recording, quint64 generation);
    QCoro::Task<std::optional<QString>> transcribeThroughRelay(QString recording, quint64 generation);

    VoiceRecorder &m_recorder;
    NetworkLink &m_link;
    // Raised by start and cancel: a transcription begun under an older value gives nothing.
    quint64 m_generation = 0;
    VoiceProgress m_progress;
    // Cleared when the service goes, so that a transcription still running touches nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// A dictation service that silences this computer's read-aloud before the microphone opens, so the
// recording does not hear the reply being read.
class SpeechAwareVoice : public VoiceInputService
{
public:
    SpeechAwareVoice(DesktopVoiceService &voice, LocalSpeech &speech);

    VoiceProgress onProgress() const override { return m_voice.onProgress(); }
    void setOnProgress(VoiceProgress progress) override { m_voice.setOnProgress(std::move(progress)); }

    QCoro::Task<> start() override;
    QCoro::Task<std::optional<QString>> stopAndTranscribe() override { return m_voice.stopAndTranscribe(); }
    QCoro::Task<> cancel() override { return m_voice.cancel(); }
    QCoro::Task<Json> state() override { return m_voice.state(); }
    QCoro::Task<> openMicrophoneSettings() override { return m_voice.openMicrophoneSettings(); }

private:
    DesktopVoiceService &m_voice;
    LocalSpeech &m_speech;
    // Gone with this voice: a start resumed after it stops there.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace brevanta
