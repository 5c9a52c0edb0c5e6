#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace brevanta::test {

// The outside programs that could change this machine or reach its user, which no test runs.
const QStringList &refusedPrograms();
// The stand-in that refuses them all: it prints refusedProgramText and fails.
QString refusingStandIn();
inline const QString refusedProgramText = QStringLiteral("Системная программа не запускается из тестов");

// Points each of them at the stand-in through its KELVARO_PROGRAM_* variable, which child
// processes inherit; a test's own fake (an in-process override or the variable set for a while)
// still comes first, and the stand-in is back once the test lets it go.
void refuseSystemPrograms();
// The same for a child started with an environment of its own.
void refuseSystemPrograms(QProcessEnvironment &environment);

} // namespace brevanta::test
