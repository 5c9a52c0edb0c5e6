#pragma once

#include <QWidget>

namespace brevanta {

// The VS Code history screens framed for tools/screenshots: "vscode-reader" shows the history of
// a chat with three messages, the last of an unfinished turn, below the earlier-history button;
// "vscode-chats" shows the chats page with four chats, one archived, and a catalogue that failed.
QWidget *vscodeShowcase(const QString &scene);

} // namespace brevanta
