#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace brevanta {

// The window's own geometry (frame left out) of at most `wanted`, moved from `current` as little as
// needed, such that the window with its frame (title bar included) lies inside `available`.
QRect windowGeometryWithin(const QRect &current, QSize wanted, const QRect &available, const QMargins &frame);

// Sizes the top-level `window` to at most `wanted` within its screen's available area, and once it
// is on screen with its frame, shrinks and moves it so that the frame fits too.
void fitWindowToScreen(QWidget &window, QSize wanted);

} // namespace brevanta
