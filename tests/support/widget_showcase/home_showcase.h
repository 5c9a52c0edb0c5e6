#pragma once

#include <functional>

#include <QString>

class QWidget;

namespace brevanta {

// The studio home over a scripted controller, for tools/screenshots: "studio-home" a learning
// project with four messages, an approval waiting and a result to open; "studio-drawer" the same
// with the chat list opened as a drawer; "studio-offline" the agent not connected yet;
// "studio-learning" the learning segment; "studio-new-project" the new project dialog and
// "studio-chat-settings" the chat's model sheet, both pictured alone.
// `dataDirectory` gets the profile.
// `target` is set for scenes whose picture is a dialog over the home.
QWidget *homeShowcase(const QString &scene, const QString &dataDirectory, std::function<QWidget *()> &target);

} // namespace brevanta
