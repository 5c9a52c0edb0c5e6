#pragma once

#include "app/design/kit/skin_glyph.h"

#include <QString>

class QFrame;
class QLabel;
class QProgressBar;
class QToolButton;
class QWidget;

namespace brevanta {

// The small pieces the device resource screens share.
namespace resource_widgets {

// A word-wrapped label that never reads its text as markup: names come from other devices.
QLabel *plainLine(const QString &text, const char *role = nullptr);
// A flat icon button with its tooltip as accessible name and `name` as object name.
QToolButton *iconButton(Glyph glyph, const QString &tooltip, const char *name);
// Fills `page` with a frameless scroll area over `content`.
void scrollInto(QWidget *page, QWidget *content);
// The thin bar that runs while a page's action does.
QProgressBar *busyBar();
// A card of a bold title over a muted text, named "wake-report-row", with `mark` (taken) beside
// the title when given.
QFrame *titledCard(const QString &title, const QString &text, QWidget *mark = nullptr);

} // namespace resource_widgets

} // namespace brevanta
