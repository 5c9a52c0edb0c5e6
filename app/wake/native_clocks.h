#pragma once

#include "app/wake/c_library.h"

#include <QtGlobal>

namespace brevanta {

// The time this computer has spent suspended since boot: the boot clock minus the monotonic
// clock, in milliseconds. A clock the C library cannot read fails with "wake_clock_unavailable".
qint64 nativeSuspendedMilliseconds(CLibrary &library = CLibrary::system());

// The monotonic clock in microseconds, the time base of the system journal's entries.
qint64 nativeMonotonicMicroseconds(CLibrary &library = CLibrary::system());

} // namespace brevanta
