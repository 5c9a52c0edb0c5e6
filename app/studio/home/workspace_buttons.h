#pragma once

#include "app/design/kit/skin_glyph.h"
#include "app/studio/home/workspace_layout.h"

#include <QString>

#include <optional>
#include <vector>

namespace brevanta {

// What a toolbar button of the work surface does when pressed.
enum class PanelPress { ToggleNavigation, OpenNavigation, ToggleSecondary, OpenSecondary, ToggleFocus };

struct PanelButton
{
    QString key;
    QString tooltip;
    Glyph glyph;
    PanelPress press;
};

// The toolbar buttons that fold the panes and switch focus mode, in order: the chat list, the
// project (only when a secondary pane exists) and the focus button. Not docked, the first two open
// the host's drawer or page instead.
std::vector<PanelButton> workspacePanelButtons(const WorkspaceLayout &layout, bool docked, bool hasSecondary);

// The "expand or collapse all work" button of a conversation, or none when the conversation holds
// no public work and its work is not collapsed.
struct WorkToggleButton
{
    QString text;
    Glyph glyph;
    bool expanded;
};

std::optional<WorkToggleButton> conversationWorkToggle(const WorkspaceLayout &layout, const ConversationKey &key,
                                                       bool hasPublicWork);

} // namespace brevanta
