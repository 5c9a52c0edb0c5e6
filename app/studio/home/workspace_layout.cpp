/*
 * Changes the pane widths, pane visibility, focus mode and work folding held in one object. Each
 * mutator writes its fields first and emits changed() last, so a slot that reads the getters sees
 * the finished state. The signal goes out even when a clamped width equals the old one.
 */
#include "app/studio/home/workspace_layout.h"

#include <algorithm>

namespace brevanta {

WorkState WorkspaceLayout::workFor(const ConversationKey &key) const
{
    const auto found = m_work.find(key);
    return found == m_work.end() ? WorkState{} : found->second;
}

void WorkspaceLayout::toggleWork(const ConversationKey &key)
{
    const WorkState current = workFor(key);
    // operator[] creates the entry on the first toggle, so an unknown key goes from the default
    // {false, 0} to {true, 1}.
    m_work[key] = WorkState{!current.collapsed, current.generation + 1};
    emit changed();
}

void WorkspaceLayout::toggleFocus()
{
    m_focusMode = !m_focusMode;
    emit changed();
}

void WorkspaceLayout::toggleNavigation()
{
    if (m_focusMode) {
        m_focusMode = false;
        // The pane may have been folded before focus mode began, so its flag is cleared too;
        // ending focus mode alone could leave it hidden.
        m_navigationHidden = false;
    } else {
        m_navigationHidden = !m_navigationHidden;
    }
    emit changed();
}

void WorkspaceLayout::toggleSecondary()
{
    if (m_focusMode) {
        m_focusMode = false;
        m_secondaryHidden = false;
    } else {
        m_secondaryHidden = !m_secondaryHidden;
    }
    emit changed();
}

void WorkspaceLayout::resizeNavigation(double width)
{
    m_navigationWidth = std::clamp(width, minimumWidth, maximumWidth);
    emit changed();
}

void WorkspaceLayout::resizeSecondary(double width)
{
    m_secondaryWidth = std::clamp(width, minimumWidth, maximumWidth);
    emit changed();
}

bool isPublicWorkMessage(const Json &message)
{
    const auto role = jsonField<std::string>(message, "role");
    const auto phase = jsonField<std::string>(message, "phase");
    return role.present() && role.value == "assistant" && phase.present()
        && (phase.value == "commentary" || phase.value == "partial_answer");
}

} // namespace brevanta
