#pragma once

#include <QWidget>

namespace brevanta {

// The remote control's screen framed for tools/screenshots over a relay double in this process:
// "phone-conversation" a trusted control following a computer's conversation of five messages
// whose agent waits for an approval; "phone-drawer" the same with its chat list open as a drawer;
// "phone-details" the content of its details sheet; "phone-untrusted" a control signed in but not
// yet trusted.
// `dataDirectory` gets the profile.
QWidget *phoneShowcase(const QString &scene, const QString &dataDirectory);

} // namespace brevanta
