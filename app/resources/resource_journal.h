#pragma once

#include "app/common/json.h"

#include <QString>

namespace brevanta {

// The journals of device actions, on both sides: one small JSON file per action id, created
// exclusively and afterwards only replaced through a ".new" sibling and a rename.

// "<action> <path>: <system reason>".
QString journalFailureText(const char *action, const QString &path, int error);
// Writes the first version of a journal, flushed; an existing file, a link included, fails.
void createJournal(const QString &path, const Json &record);
// Replaces a journal with `record`, flushed.
void rewriteJournal(const QString &path, const Json &record);
Json readJournal(const QString &path);
// Whether anything, a symbolic link included, is at `path`; a link fails.
bool journalExists(const QString &path);

} // namespace brevanta
