#include "tests/support/app/refused_programs.h"
#include "tests/support/descendants_end.h"

#include <benchmark/benchmark.h>

#include <QApplication>

// Application benchmarks run with one QApplication on main's stack, gone before the exit
// handlers destroy Qt's own globals (its input devices among them), which it still uses; on the
// offscreen platform unless a display is there to measure real painting.
int main(int argc, char **argv)
{
    keystead::test::endDescendantsWithThisProgram();
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // No benchmark, nor any program it starts, runs a real system program of this machine.
    brevanta::test::refuseSystemPrograms();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
