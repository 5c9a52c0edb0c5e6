/*
 * Chooses the key, tooltip, icon and action of the work surface's buttons from the layout's
 * current state. These are pure functions: they change nothing, so the caller has to ask again
 * after the layout or the docking changes. Each tooltip names what the press will do, not the
 * state the pane is in.
 */
#include "app/studio/home/workspace_buttons.h"

namespace brevanta {

namespace {

PanelButton chatListButton(const WorkspaceLayout &layout, bool docked)
{
    const QString key = QStringLiteral("toggle-chat-panel");
    // Decided before the fold state is read: undocked, a press opens the list whatever the layout
    // says about it being hidden.
    if (!docked)
        return {key, QStringLiteral("Список чатов"), Glyph::SidePanel, PanelPress::OpenNavigation};
    // Focus mode counts as folded. With navigationHidden() false but focusMode() true the button
    // still offers to unfold.
    if (layout.navigationHidden() || layout.focusMode())
        return {key, QStringLiteral("Развернуть список чатов"), Glyph::SidePanel, PanelPress::ToggleNavigation};
    return {key, QStringLiteral("Свернуть список чатов"), Glyph::ChevronLeft, PanelPress::ToggleNavigation};
}

PanelButton projectButton(const WorkspaceLayout &layout, bool docked)
{
    const QString key = QStringLiteral("toggle-project-panel");
    const QString unfold = QStringLiteral("Развернуть сведения о проекте");
    if (!docked)
        return {key, unfold, Glyph::Info, PanelPress::OpenSecondary};
    // Same rule as for the chat list, with the info icon kept for both the undocked and the folded
    // case.
    if (layout.secondaryHidden() || layout.focusMode())
        return {key, unfold, Glyph::Info, PanelPress::ToggleSecondary};
    return {key, QStringLiteral("Свернуть сведения о проекте"), Glyph::ChevronRight, PanelPress::ToggleSecondary};
}

PanelButton focusButton(const WorkspaceLayout &layout)
{
    const QString key = QStringLiteral("toggle-dialog-focus");
    if (layout.focusMode())
        return {key, QStringLiteral("Вернуть обычный вид"), Glyph::ExitFullScreen, PanelPress::ToggleFocus};
    return {key, QStringLiteral("Развернуть диалог"), Glyph::FullScreen, PanelPress::ToggleFocus};
}

} // namespace

std::vector<PanelButton> workspacePanelButtons(const WorkspaceLayout &layout, bool docked, bool hasSecondary)
{
    // The key stays the same across a button's states, so it can identify the button while its
    // tooltip and icon change. Without a secondary pane the result has two entries, otherwise
    // three.
    std::vector<PanelButton> buttons{chatListButton(layout, docked)};
    if (hasSecondary)
        buttons.push_back(projectButton(layout, docked));
    buttons.push_back(focusButton(layout));
    return buttons;
}

std::optional<WorkToggleButton> conversationWorkToggle(const WorkspaceLayout &layout, const ConversationKey &key,
                                                       bool hasPublicWork)
{
    const WorkState state = layout.workFor(key);
    // Collapsed work keeps its button even when there is no public work, otherwise the user would
    // have no way here to unfold it again.
    if (!hasPublicWork && !state.collapsed)
        return std::nullopt;
    if (state.collapsed)
        return WorkToggleButton{QStringLiteral("Развернуть весь ход работы"), Glyph::UnfoldMore, false};
    return WorkToggleButton{QStringLiteral("Свернуть весь ход работы"), Glyph::UnfoldLess, true};
}

} // namespace brevanta
