#pragma once

#include "app/common/json.h"

#include <QString>

namespace brevanta {

// Whether a build of `architecture` meets the platform minimum of remote wake, as the object
// {"channel", "supported", "os", "architecture", "reason"}; only "x64" is supported.
Json desktopWakeMinimum(const QString &architecture);

// The running build's architecture name: "x64" for x86-64, else the compiler's name ("arm64").
QString buildArchitecture();

} // namespace brevanta
