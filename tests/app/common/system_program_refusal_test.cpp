#include "app/common/child_program.h"
#include "app/common/programs.h"
#include "tests/support/app/refused_programs.h"
#include "tests/support/app/run_task.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/time_scale.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace brevanta::test {
namespace {

// Nothing in this test points a program anywhere: what it meets is what every test meets.
TEST(SystemProgramRefusal, EveryProgramThatIsNotFakedIsRefusedWithItsText)
{
    for (const QString &program : refusedPrograms()) {
        const QString path = program == u"piper" ? Programs::path(program, QStringLiteral("/voice/venv/bin/piper"))
                                                 : Programs::path(program);
        EXPECT_EQ(path, refusingStandIn()) << program.toStdString();
        QProcess run;
        run.start(path, {QStringLiteral("--version")});
        ASSERT_TRUE(run.waitForFinished(test::scaledMsecs(std::chrono::seconds(10)))) << program.toStdString();
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << program.toStdString();
        EXPECT_EQ(run.exitCode(), 1) << program.toStdString();
        EXPECT_EQ(QString::fromUtf8(run.readAllStandardError()).trimmed(), refusedProgramText + QStringLiteral(": --version"))
            << program.toStdString();
    }
}

TEST(SystemProgramRefusal, TheApplicationsOwnRunnerMeetsTheRefusalAndATestsFakeComesFirst)
{
    const ProgramOutcome refused = runTask(runProgram({.program = Programs::path(QStringLiteral("nmcli"))}));
    EXPECT_EQ(refused.exitCode, 1);
    {
        ScopedEnvironment environment;
        environment.set(Programs::environmentVariable(QStringLiteral("nmcli")).toStdString(), "/bin/true");
        EXPECT_EQ(runTask(runProgram({.program = Programs::path(QStringLiteral("nmcli"))})).exitCode, 0);
        Programs::setOverride(QStringLiteral("nmcli"), QStringLiteral("/bin/false"));
        EXPECT_EQ(Programs::path(QStringLiteral("nmcli")), QStringLiteral("/bin/false"));
        Programs::clearOverride(QStringLiteral("nmcli"));
    }
    EXPECT_EQ(Programs::path(QStringLiteral("nmcli")), refusingStandIn()) << "the stand-in is back once the fake is let go";
}

} // namespace
} // namespace brevanta::test
