#pragma once

#include <QWidget>

namespace brevanta {

// The speech menu framed for tools/screenshots: "speech-menu" shows it with its menu dropped
// down and automatic reading on, "speech-speaking" shows the stop button while a reply is read
// by the fake Piper and player of tests/support/fake_sound (never the real sound tools).
// `dataDirectory` is the showcase's data directory, which gets a voice runtime and a profile.
QWidget *speechShowcase(const QString &scene, const QString &dataDirectory);

} // namespace brevanta
