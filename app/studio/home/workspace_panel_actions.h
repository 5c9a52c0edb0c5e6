#pragma once

#include "app/studio/home/workspace_buttons.h"

#include <QWidget>

#include <functional>
#include <vector>

class QToolButton;

namespace brevanta {

class WorkspaceLayout;

// The row of up to three icon buttons that fold the side panes and switch focus mode; their
// tooltips, icons and effects follow the layout whenever it notifies.
class WorkspacePanelActions : public QWidget
{
    Q_OBJECT

public:
    // The open actions serve when the panes are not docked: the host opens its drawer or page.
    WorkspacePanelActions(WorkspaceLayout &layout, bool docked, bool hasSecondary, std::function<void()> openNavigation,
                          std::function<void()> openSecondary, QWidget *parent = nullptr);

    void setDocked(bool docked);

private:
    void refresh();
    void press(std::size_t index);

    WorkspaceLayout &m_layout;
    bool m_docked;
    bool m_hasSecondary;
    std::function<void()> m_openNavigation;
    std::function<void()> m_openSecondary;
    std::vector<QToolButton *> m_buttons;
    std::vector<PanelButton> m_specs;
};

} // namespace brevanta
