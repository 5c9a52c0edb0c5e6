#pragma once

#include "app/common/clock.h"
#include "app/studio/conversation/desktop_composer_model.h"

#include <QWidget>

#include <memory>

class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace brevanta {

class DesktopRecorder;
class DesktopVoiceService;
class KelvaroController;
class LocalSpeech;
class NetworkLink;
class PlainTextDictationField;
class SpeechAwareVoice;
class SpeechControls;
class VoiceInputButton;

// The task input at the bottom of the studio conversation: the message field, the attached files
// of the selected project, full access, read-aloud and dictation, and the send. The host gives
// the submit action and reads the field when it runs; the composer keeps its state across the
// host's rebuilds under the key "desktop-composer-stable".
class DesktopComposer : public QWidget
{
    Q_OBJECT

public:
    // `chooser` asks for the file to attach; by default the desktop's file dialog.
    DesktopComposer(KelvaroController &controller, NetworkLink &link, DesktopComposerModel::SubmitAction submit,
                    FileExchange::FileChooser chooser = {}, Clock &clock = Clock::system(), QWidget *parent = nullptr);
    ~DesktopComposer() override;

    DesktopComposerModel &model() { return *m_model; }
    // The message field ("message"): the host reads it when sending and clears it after a send.
    QPlainTextEdit *messageField() const { return m_message; }
    QString text() const;
    void clearText();
    VoiceInputButton *voiceButton() const { return m_voiceButton; }

private:
    ComposerHostState hostState() const;
    void controllerChanged();
    // A fresh dictation button for the selected project.
    void placeVoiceButton();
    void redraw();
    void redrawChips();

    KelvaroController &m_controller;
    Clock &m_clock;
    DesktopComposerModel *m_model;
    std::unique_ptr<DesktopRecorder> m_recorder;
    std::unique_ptr<DesktopVoiceService> m_voice;
    std::unique_ptr<LocalSpeech> m_speech;
    std::shared_ptr<SpeechAwareVoice> m_speechAwareVoice;
    SpeechControls *m_speechControls = nullptr;
    std::unique_ptr<PlainTextDictationField> m_field;
    QPlainTextEdit *m_message;
    QLabel *m_accessLine;
    QProgressBar *m_attachingBar;
    QWidget *m_chipStrip;
    QWidget *m_chips;
    QHBoxLayout *m_chipRow;
    QLabel *m_error;
    QToolButton *m_attach;
    QToolButton *m_access;
    QHBoxLayout *m_controls;
    VoiceInputButton *m_voiceButton = nullptr;
    std::optional<QString> m_voiceProject;
    QPushButton *m_send;
};

} // namespace brevanta
