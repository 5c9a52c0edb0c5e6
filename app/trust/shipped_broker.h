#pragma once

#include <QString>

namespace brevanta {

// The SHA-256 (64 lower-case hex digits) of the keystead this build ships; the build writes it
// from the very file it places among the assets.
QString pinnedBrokerDigest();

// Where the shipped keystead sits for an application whose executable is in `bundleDirectory`:
// among the assets of the data directory beside it.
QString shippedBrokerPath(const QString &bundleDirectory);

} // namespace brevanta
