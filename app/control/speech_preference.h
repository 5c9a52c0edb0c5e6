#pragma once

#include <QString>

namespace brevanta {

// Whether replies are read aloud automatically, kept as {"auto": bool} in a file of the profile
// (reply-speech.json on a computer, remote-reply-speech.json on a remote control).

// True only when the file is a regular file whose JSON "auto" is true; anything else is off.
bool loadAutoSpeech(const QString &path);
// Replaces the file through its ".tmp" sibling; a symbolic link at either fails with a Failure.
void saveAutoSpeech(const QString &path, bool autoRead);

} // namespace brevanta
