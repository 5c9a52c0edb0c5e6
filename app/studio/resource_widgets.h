#pragma once

#include "app/studio/skin_glyph.h"

#include <QString>

class QLabel;
class QToolButton;

namespace brevanta {

// The small pieces the device resource screens share.
namespace resource_widgets {

// A word-wrapped label that never reads its text as markup: names come from other devices.
QLabel *plainLine(const QString &text, const char *role = nullptr);
// A flat icon button with its tooltip as accessible name and `name` as object name.
QToolButton *iconButton(Glyph glyph, const QString &tooltip, const char *name);

} // namespace resource_widgets

} // namespace brevanta
