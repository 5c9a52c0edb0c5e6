#pragma once

#include <QString>

class QLabel;
class QScrollArea;
class QWidget;

namespace brevanta {

// A label that shows its text as plain text, wrapped, with an optional style role.
QLabel *plainLabel(const QString &text = {}, const char *role = nullptr);

// A scrolling page whose content is at most 1120 pixels wide and centred.
QScrollArea *centredScroll(QWidget *content, int margin);

} // namespace brevanta
