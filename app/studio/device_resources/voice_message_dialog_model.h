#pragma once

#include "app/common/clock.h"
#include "app/control/desktop_recorder.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace brevanta {

class NetworkLink;

// The logic of the dialog «Сказать на «…»»: records a voice message of at most 60 s with the
// microphone recorder, counting whole seconds, and sends it once to another device, where it is
// played. A failed send is not repeated from the same dialog. While sending the dialog stays.
class VoiceMessageDialogModel : public QObject
{
    Q_OBJECT

public:
    // Sends the recording at `file` to `deviceId` and completes once it played there.
    using Send = std::function<QCoro::Task<>(QString deviceId, QString file)>;

    static constexpr int maxSeconds = 60;

    // Sends through a short-lived device action service of `link`.
    VoiceMessageDialogModel(NetworkLink &link, QString deviceId, QString deviceName, Clock &clock = Clock::system(),
                            QObject *parent = nullptr);
    VoiceMessageDialogModel(Send send, QString deviceId, QString deviceName, Clock &clock = Clock::system(),
                            QObject *parent = nullptr);
    ~VoiceMessageDialogModel() override;

    QString title() const;
    bool starting() const { return m_starting; }
    bool recording() const { return m_recording; }
    bool stopping() const { return m_stopping; }
    int seconds() const { return m_seconds; }
    const std::optional<QString> &path() const { return m_path; }
    bool sending() const { return m_sending; }
    bool attempted() const { return m_attempted; }
    const std::optional<QString> &message() const { return m_message; }
    bool shown() const { return m_shown; }

    // "Запись: N /60сек" while recording.
    std::optional<QString> recordingLine() const;
    // "Запись готова к отправке" once recorded.
    std::optional<QString> readyLine() const;
    bool canClose() const { return !m_sending; }
    bool showsRecord() const { return !m_recording && !m_path; }
    bool canRecord() const { return !m_starting; }
    QString recordLabel() const;
    bool showsStop() const { return m_recording; }
    bool showsSend() const { return m_path && !m_recording; }
    bool canSend() const { return !m_sending && !m_attempted; }
    QString sendLabel() const;

    QCoro::Task<> start();
    QCoro::Task<> stop();
    QCoro::Task<> send();
    // The dialog went away: the tick ends and any recording with its files is discarded.
    QCoro::Task<> dismiss();

    static const QString intro;
    static const QString closeLabel;
    static const QString stopLabel;
    static const QString notRepeated;

signals:
    void changed();
    // The message was delivered: the dialog closes.
    void finished();

private:
    void tick();

    Send m_send;
    QString m_deviceId;
    QString m_deviceName;
    Clock &m_clock;
    DesktopRecorder m_recorder;
    bool m_shown = true;
    bool m_starting = false;
    bool m_started = false;
    bool m_recording = false;
    bool m_stopping = false;
    int m_seconds = 0;
    OwnedTimer m_timer;
    std::optional<QString> m_path;
    bool m_sending = false;
    bool m_attempted = false;
    std::optional<QString> m_message;
};

} // namespace brevanta
