#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace brevanta::test {

// One relay path the application's sources build, as a pattern of the relay double's routes:
// every part the code fills in at run time (an id, an argument of ".arg") is a "*" segment and a
// query is left out. `open` when the code adds more segments out of sight, so the pattern is only
// the start of the path. `method` is the one the code sends it with, when the call shows it
// ("GET", "POST", "PUT", "DELETE"); empty otherwise.
struct AppRelayPath
{
    QString method;
    QString pattern;
    bool open = false;
    // "<file>:<line>" of the code that builds it.
    QString where;
};

// Reads the C++ sources under `folder` (an application source tree), except those under the
// relative `skipped` folders, and gives every relay path their string literals start: each literal
// that begins "/api/" or "api/", joined with what the expression adds to it ("+" of further
// literals, ".arg", a named string built so and used later in the same file), with the method of
// the relay call it is handed to. A named string that is used is read at its uses only; a string
// declared anew under its name, a parameter too, no longer holds the path.
std::vector<AppRelayPath> relayPathsInApp(const QString &folder, const QStringList &skipped);

} // namespace brevanta::test
