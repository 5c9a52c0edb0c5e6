#pragma once

class QAbstractButton;

namespace brevanta {

// Marks `button` as one that unfolds something, `expanded` or not: assistive technology reads the
// states "expandable" and "expanded" from it and hears of each change.
void setExpanded(QAbstractButton &button, bool expanded);

} // namespace brevanta
