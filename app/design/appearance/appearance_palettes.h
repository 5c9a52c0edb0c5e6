#pragma once

#include <QColor>
#include <QString>

#include <span>

namespace brevanta {

// One of the built-in colour palettes a user can give the whole application.
struct AppearancePalette
{
    QString id;
    QString name;
    QString description;
    QRgb background;      // window background
    QRgb chrome;          // title bars, drawers, side areas
    QRgb surface;         // cards, dialogs, panels, input fields
    QRgb ink;             // text and icons
    QRgb mutedInk;        // secondary text
    QRgb divider;         // lines and outlines
    QRgb accent;          // the one action colour
    QRgb accentContainer; // soft accent areas: the user's own message, selected items
    bool dark;
};

// The palettes in gallery order: ten light, then ten dark. The theme file stores an id.
std::span<const AppearancePalette> appearancePalettes();

// The palette with this id, or null.
const AppearancePalette *appearancePalette(const QString &id);

bool isAppearancePaletteId(const QString &id);

} // namespace brevanta
