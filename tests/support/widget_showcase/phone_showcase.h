#pragma once

#include <QWidget>

namespace brevanta {

// The remote control's screen framed for tools/screenshots over a relay double in this process:
// "phone-conversation" a trusted control following a computer's conversation of five messages
// whose agent waits for an approval; "phone-untrusted" a control signed in but not yet trusted.
// `dataDirectory` gets the profile.
QWidget *phoneShowcase(const QString &scene, const QString &dataDirectory);

} // namespace brevanta
