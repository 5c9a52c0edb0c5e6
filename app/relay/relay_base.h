#pragma once

#include <QProcessEnvironment>
#include <QUrl>

namespace brevanta {

// The relay base of the networked modes: KELVARO_RELAY_URL when present, else the built-in
// address of this deployment (an HTTPS address whose path is "/kelvaro/").
QUrl relayBase(const QProcessEnvironment &environment);

} // namespace brevanta
