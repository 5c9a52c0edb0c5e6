#pragma once

class QWidget;

namespace brevanta {

// Scrolls the scroll area `widget` is in so that it shows whole, once the layouts waiting to run
// have placed it; nothing when it is in none or has gone by then.
void bringIntoView(QWidget *widget);

} // namespace brevanta
