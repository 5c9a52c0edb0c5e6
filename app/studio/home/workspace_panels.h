#pragma once

#include "app/studio/home/workspace_panes.h"

#include <QPointer>
#include <QWidget>

namespace brevanta {

class PanelDivider;
class WorkspaceLayout;

// The row of the work surface: the navigation pane, its divider, the dialog in a rounded frame,
// and the optional secondary pane behind its own divider. Widths follow the layout model at the
// available width, again whenever the layout notifies or the row is resized. A pane that is not
// shown is hidden but kept, with its state.
class WorkspacePanels : public QWidget
{
    Q_OBJECT

public:
    // `secondary` may be null. The row takes the three panes as children.
    WorkspacePanels(WorkspaceLayout &layout, QWidget *navigation, QWidget *dialog, QWidget *secondary,
                    bool docked, QWidget *parent = nullptr);

    // The host screen is wide enough for side panes beside the dialog.
    void setDocked(bool docked);
    bool docked() const { return m_docked; }

    // The panes as laid out at the current width.
    WorkspacePanes panes() const;

    PanelDivider *navigationDivider() const { return m_navigationDivider; }
    PanelDivider *secondaryDivider() const { return m_secondaryDivider; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();

    WorkspaceLayout &m_layout;
    bool m_docked;
    QWidget *m_navigationShell;
    PanelDivider *m_navigationDivider;
    QWidget *m_dialogFlex;
    QWidget *m_secondaryShell = nullptr;
    PanelDivider *m_secondaryDivider = nullptr;
};

} // namespace brevanta
