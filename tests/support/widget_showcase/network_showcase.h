#pragma once

#include <QWidget>

#include <functional>

namespace brevanta {

// The network page framed for tools/screenshots on a scripted link: a relay double in this
// process answers as a signed-in, trusted network with one computer. "network-phone" shows the
// remote control's settings tab with the computer's Codex account, "network-desktop" the
// desktop section "Моя сеть", "network-password" the password dialog of the sign-in card.
// `dataDirectory` gets the showcase's profile. Sets `target` to the widget to picture.
QWidget *networkShowcase(const QString &scene, const QString &dataDirectory, std::function<QWidget *()> &target);

} // namespace brevanta
