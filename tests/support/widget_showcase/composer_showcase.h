#pragma once

#include <QWidget>

namespace brevanta {

// The desktop composer framed for tools/screenshots ("composer"): a task typed, two attached
// files, full access off and the dictation button recording from the fake microphone of
// tests/support/fake_sound (never the real sound tools). `dataDirectory` gets the profile.
QWidget *composerShowcase(const QString &dataDirectory);

} // namespace brevanta
