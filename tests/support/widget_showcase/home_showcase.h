#pragma once

#include <QString>

class QWidget;

namespace brevanta {

// The studio home over a scripted controller, for tools/screenshots: "studio-home" a learning
// project with four messages, an approval waiting and a result to open; "studio-drawer" the same
// with the chat list opened as a drawer; "studio-offline" the agent not connected yet.
// `dataDirectory` gets the profile.
QWidget *homeShowcase(const QString &scene, const QString &dataDirectory);

} // namespace brevanta
