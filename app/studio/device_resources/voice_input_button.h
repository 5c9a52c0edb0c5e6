#pragma once

#include "app/common/clock.h"
#include "app/control/voice_input_button_model.h"

#include <QWidget>

#include <memory>

class QAbstractButton;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace brevanta {

// A plain-text editor as the field dictation appends to.
class PlainTextDictationField : public DictationField
{
public:
    explicit PlainTextDictationField(QPlainTextEdit *editor);

    QString text() const override;
    void replace(const QString &text, int cursor) override;

private:
    QPlainTextEdit *m_editor;
};

// The dictation button under a text field: the main control, microphone settings after an error,
// a cancel while anything runs, the elapsed time and level while recording, a running bar while
// recognizing, then the status and error lines. Compact: a tonal icon button with a tooltip;
// wide: a filled button with its label.
class VoiceInputButton : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        // A new recording may be started.
        bool enabled = true;
        bool supported = true;
        bool compact = true;
        // Shown in place of the control when not supported.
        QString unsupportedText;
    };

    VoiceInputButton(DictationField &field, std::shared_ptr<VoiceInputService> service, Options options,
                     Clock &clock = Clock::system(), QWidget *parent = nullptr);

    VoiceInputButtonModel &model() { return *m_model; }
    // The owner's choice whether a new recording may start.
    void setRecordingEnabled(bool enabled);

    QAbstractButton *mainControl() const { return m_main; }
    QPushButton *settingsButton() const { return m_settings; }
    QPushButton *cancelButton() const { return m_cancel; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void redraw();

    Options m_options;
    VoiceInputButtonModel *m_model;
    QAbstractButton *m_main = nullptr;
    QPushButton *m_settings = nullptr;
    QPushButton *m_cancel = nullptr;
    QLabel *m_elapsed = nullptr;
    QProgressBar *m_level = nullptr;
    QProgressBar *m_running = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_error = nullptr;
};

} // namespace brevanta
