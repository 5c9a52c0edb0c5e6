/*
 * Computes which side panes show and how wide they are drawn, and turns divider drags into new
 * stored widths. workspacePanes() settles the navigation pane first and gives the secondary pane a
 * limit from the room left over. The stored width is never changed by this computation, so a pane
 * squeezed by a narrow window regains its width when there is room again.
 */
#include "app/studio/home/workspace_panes.h"

#include "app/studio/home/workspace_layout.h"

#include <algorithm>

namespace brevanta {

namespace {

// Between 200 and `limit`; a limit below 200 cannot happen, since limits are at least 200.
double withinLimit(double width, double limit)
{
    return std::clamp(width, WorkspaceLayout::minimumWidth, limit);
}

double paneLimit(double room)
{
    // The minimum is applied last, so a room of 150 or even a negative one still gives 200, the
    // lower bound that std::clamp needs in withinLimit().
    return std::max(WorkspaceLayout::minimumWidth, std::min(WorkspaceLayout::maximumWidth, room));
}

} // namespace

WorkspacePanes workspacePanes(const WorkspaceLayout &layout, double width, bool docked, bool hasSecondary)
{
    WorkspacePanes panes;
    const bool sidesAllowed = docked && !layout.focusMode();
    panes.navigationShown = sidesAllowed && !layout.navigationHidden();
    panes.secondaryShown = sidesAllowed && hasSecondary && !layout.secondaryHidden();

    // The navigation pane leaves the secondary only its narrowest share. At width 900 with both
    // shown, the room is 900 - 420 - 14 - 214 = 252; a stored 300 is drawn as 252, and the
    // secondary is then left 900 - 266 - 420 - 14 = 200.
    double navigationRoom = width - WorkspacePanes::dialogReserve - WorkspacePanes::dividerWidth;
    if (panes.secondaryShown)
        navigationRoom -= WorkspacePanes::narrowestSecondary;
    panes.navigationLimit = paneLimit(navigationRoom);
    panes.navigationWidth = withinLimit(layout.navigationWidth(), panes.navigationLimit);

    const double secondaryRoom = width - panes.navigationShare() - WorkspacePanes::dialogReserve - WorkspacePanes::dividerWidth;
    panes.secondaryLimit = paneLimit(secondaryRoom);
    panes.secondaryWidth = withinLimit(layout.secondaryWidth(), panes.secondaryLimit);
    return panes;
}

void dragNavigationDivider(WorkspaceLayout &layout, const WorkspacePanes &panes, double dx)
{
    // Starts from the drawn width, as the stored one may exceed the limit. With 300 stored, a
    // limit of 250 and dx of -10 the result is 240; starting from 300 would give 250 and the
    // divider would not move.
    const double from = std::min(layout.navigationWidth(), panes.navigationLimit);
    layout.resizeNavigation(withinLimit(from + dx, panes.navigationLimit));
}

void dragSecondaryDivider(WorkspaceLayout &layout, const WorkspacePanes &panes, double dx)
{
    const double from = std::min(layout.secondaryWidth(), panes.secondaryLimit);
    layout.resizeSecondary(withinLimit(from - dx, panes.secondaryLimit));
}

void resetNavigationDivider(WorkspaceLayout &layout)
{
    layout.resizeNavigation(WorkspaceLayout::initialNavigationWidth);
}

void resetSecondaryDivider(WorkspaceLayout &layout)
{
    layout.resizeSecondary(WorkspaceLayout::initialSecondaryWidth);
}

} // namespace brevanta
