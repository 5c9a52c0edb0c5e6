#pragma once

#include <QWidget>

namespace brevanta {

// The device resource screens framed for tools/screenshots over a relay double in this process,
// on a signed-in, trusted computer whose own folders serve the browser: "resources-panel" the
// panel with three computers and the access card with two folders, "resources-browser" the
// browser inside a folder, "resources-voice" the voice message dialog while recording (with the
// fake sound tools). `dataDirectory` gets the profile and the folders.
QWidget *resourcesShowcase(const QString &scene, const QString &dataDirectory);

} // namespace brevanta
