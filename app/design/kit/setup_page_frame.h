#pragma once

#include <QString>

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

namespace brevanta {

// The pieces the first-start setup screens share: a title bar with an optional back button, and a
// column kept at most `maxWidth` wide in the middle of a scrolling page.
QFrame *setupTitleBar(QLabel *title, QPushButton *back = nullptr);
QScrollArea *centredScrollingColumn(QWidget *column, int maxWidth);

} // namespace brevanta
