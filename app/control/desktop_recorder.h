#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/control/sound_process.h"
#include "app/control/voice_input_service.h"

#include <QFile>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace brevanta {

// Records the computer's microphone for dictation and voice messages: picks a source through
// pactl, streams parec's 16 kHz mono 16-bit capture into a fresh "kelvaro-voice-" folder with a
// live peak level, stops by itself at 300 s, and wraps the capture into a WAV file on `stop`.
// One recording at a time; each user makes its own recorder.
class DesktopRecorder : public QObject, public VoiceRecorder
{
    Q_OBJECT

public:
    // 16,000 samples of 2 bytes per second, at most 300 s.
    static constexpr qint64 bytesPerSecond = 32'000;
    static constexpr qint64 captureLimit = 9'600'000;

    explicit DesktopRecorder(Clock &clock = Clock::system());
    ~DesktopRecorder() override;

    // Starts recording after cancelling any earlier recording. Fails with the user's text when
    // the sound server does not answer, there is no usable microphone or it does not start. A
    // cancel or another start while it waits ends it quietly, with nothing more launched.
    QCoro::Task<> start() override;
    // Ends the recording and gives the path of its recording.wav, which stays until the next
    // start or cancel.
    QCoro::Task<QString> stop() override;
    // Ends any recording and removes its folder; harmless when there is none.
    QCoro::Task<> cancel() override;
    // {"recording", "ready", "seconds", "level", "input_label", "input_name"[, "reason"]},
    // without waiting for anything, so that a button can poll it.
    Json state() const override;

    // Opens the desktop's sound settings: the first of the known settings programs that starts.
    QCoro::Task<> openMicrophoneSettings() override;

private:
    QCoro::Task<> discard();
    QCoro::Task<JsonArray> listSources();
    QCoro::Task<QString> defaultSource();
    QCoro::Task<> startCapture(QString sourceName);
    void readCapture();
    void endCapture();
    QCoro::Task<> settleCapture(std::chrono::milliseconds limit);
    QString writeRecording();
    bool recording() const;

    Clock &m_clock;
    // Raised by every start and cancel: a start that finds another value after a wait is over.
    quint64 m_attempt = 0;
    SoundProcess m_process;
    std::unique_ptr<QTemporaryDir> m_directory;
    std::unique_ptr<QFile> m_sink;
    OwnedTimer m_limitTimer;
    // The capture reached its limit or is being stopped: further output is dropped.
    bool m_readingDone = false;
    qint64 m_bytes = 0;
    int m_level = 0;
    std::optional<QString> m_inputLabel;
    std::optional<QString> m_inputName;
};

} // namespace brevanta
