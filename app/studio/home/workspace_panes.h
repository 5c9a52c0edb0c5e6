#pragma once

namespace brevanta {

class WorkspaceLayout;

// Where the three panes of the work surface go at one available width: which side panes show,
// how wide each may grow and how wide each is drawn. Recomputed at every layout pass.
struct WorkspacePanes
{
    // Room kept for the dialog, the width of a divider, and the narrowest secondary pane with its
    // divider.
    static constexpr double dialogReserve = 420;
    static constexpr double dividerWidth = 14;
    static constexpr double narrowestSecondary = 214;
    // One keyboard or assistive step of a divider.
    static constexpr double keyboardStep = 24;

    bool navigationShown = false;
    bool secondaryShown = false;
    double navigationLimit = 0;
    double navigationWidth = 0;
    double secondaryLimit = 0;
    double secondaryWidth = 0;

    // The navigation pane with its divider, or nothing when it is not shown.
    double navigationShare() const { return navigationShown ? navigationWidth + dividerWidth : 0; }
};

// The panes for the available width W. Side panes show only when docked and out of focus mode.
WorkspacePanes workspacePanes(const WorkspaceLayout &layout, double width, bool docked, bool hasSecondary);

// Dragging a divider by a signed horizontal distance: the navigation pane grows to the right, the
// secondary pane to the left; both stay within 200 and their limit at this width.
void dragNavigationDivider(WorkspaceLayout &layout, const WorkspacePanes &panes, double dx);
void dragSecondaryDivider(WorkspaceLayout &layout, const WorkspacePanes &panes, double dx);
// A divider's double tap or Home: the pane's initial width.
void resetNavigationDivider(WorkspaceLayout &layout);
void resetSecondaryDivider(WorkspaceLayout &layout);

} // namespace brevanta
