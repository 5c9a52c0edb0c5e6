#pragma once

#include "app/control/speech_menu_model.h"

#include <optional>

namespace brevanta {

// What the desktop speech menu needs of the agent's controller, taken at each of its changes.
struct DesktopReplyState
{
    std::optional<QString> selectedId;
    bool connected = false;
    bool busy = false;
    // Grows with every completed reply of the selected project's thread.
    int replyCount = 0;
    // That reply's project and text.
    std::optional<QString> replyProjectId;
    std::optional<QString> replyText;
    // The text of the selected project's last assistant message that has one.
    std::optional<QString> lastAssistantText;
};

// The studio's speech menu: reads the reply of the turn that has just completed on this computer
// while automatic reading is on (reply-speech.json in the profile), and stops speech when the
// project changes, the agent disconnects or starts working.
class SpeechControls : public SpeechMenuModel
{
    Q_OBJECT

public:
    SpeechControls(LocalSpeech &speech, const QString &profileDirectory, DesktopReplyState state);

    // The controller changed.
    void update(DesktopReplyState state);

    std::optional<QString> readableText() const override;

private:
    void autoReadSwitched() override;

    DesktopReplyState m_state;
    int m_sequence;
    std::optional<QString> m_watchedProject;
};

} // namespace brevanta
