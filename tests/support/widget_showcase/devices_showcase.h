#pragma once

#include <QWidget>

namespace brevanta {

// The network devices screens framed for tools/screenshots on a trusted computer's scripted link:
// "devices-page" the page "Моя сеть" with three known devices, one blocked and one forgotten and
// both sections open, "devices-sheet" another device's details with its management controls,
// "devices-pairing" the pairing card showing its code, "devices-pairing-enlarged" the enlarged
// code, "devices-local-access" the page "Разрешения этого компьютера". `dataDirectory` gets the
// showcase's profile and the stand-in broker that issues the pairing link.
QWidget *devicesShowcase(const QString &scene, const QString &dataDirectory);

} // namespace brevanta
