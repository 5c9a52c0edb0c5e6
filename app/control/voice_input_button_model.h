#pragma once

#include "app/common/clock.h"
#include "app/control/voice_input_service.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

namespace brevanta {

// The text field dictation writes into.
class DictationField
{
public:
    virtual ~DictationField() = default;

    virtual QString text() const = 0;
    // Replaces the whole text with the cursor collapsed at `cursor` (UTF-16 units) and no
    // composing range.
    virtual void replace(const QString &text, int cursor) = 0;
};

// The dictation button's states and actions, without a window: idle, starting, recording, a kept
// recording ready to be recognized, and recognizing. Every result that arrives after a later
// press, a cancel or the model's end is dropped; the field's text is only ever appended to.
class VoiceInputButtonModel : public QObject
{
    Q_OBJECT

public:
    enum class Icon { Microphone, StopCircle, Hourglass };
    enum class Action { None, Begin, Finish };

    // The main control as the state shows it.
    struct MainControl
    {
        QString wideLabel;
        QString compactTooltip;
        Icon icon;
        Action action;
    };

    static const QString settingsLabel;

    // Shares `service`: a cancel still running after the model is gone keeps it alive.
    VoiceInputButtonModel(DictationField &field, std::shared_ptr<VoiceInputService> service, bool enabled,
                          Clock &clock = Clock::system(), QObject *parent = nullptr);
    // Stops polling and drops a recording still in progress, without waiting.
    ~VoiceInputButtonModel() override;

    // Whether a new recording may be started; the owner decides.
    void setEnabled(bool enabled);

    MainControl mainControl() const;
    // Runs the main control's action, if it has one.
    void press();

    QCoro::Task<> begin();
    QCoro::Task<> finish();
    QCoro::Task<> cancel();
    QCoro::Task<> openSettings();

    bool starting() const { return m_starting; }
    bool recording() const { return m_recording; }
    bool ready() const { return m_ready; }
    bool transcribing() const { return m_transcribing; }
    int seconds() const { return m_seconds; }
    // The input level, 0 to 1.
    double level() const { return m_level; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QString> &status() const { return m_status; }

    bool settingsShown() const { return m_error.has_value(); }
    bool cancelShown() const { return m_recording || m_ready || m_transcribing || m_starting; }
    static QString cancelLabel(bool compact);
    // "Запись m:ss", with the limits spelled out in the wide layout.
    QString elapsedText(bool wide) const;

signals:
    void changed();

private:
    bool current(quint64 operation) const { return operation == m_operation; }
    void startPolling();
    void stopPolling();
    QCoro::Task<> poll();
    QCoro::Task<> showFailure(std::exception_ptr failure, quint64 operation);
    void append(const QString &recognized);

    DictationField &m_field;
    std::shared_ptr<VoiceInputService> m_service;
    bool m_enabled;
    Clock &m_clock;
    bool m_starting = false;
    bool m_recording = false;
    bool m_ready = false;
    bool m_transcribing = false;
    int m_seconds = 0;
    double m_level = 0;
    std::optional<QString> m_error;
    std::optional<QString> m_status;
    quint64 m_operation = 0;
    OwnedTimer m_pollTimer;
};

// The text shown for a dictation failure: a refusal's own message, else the general advice.
QString dictationFailureText(const std::exception &failure);

} // namespace brevanta
