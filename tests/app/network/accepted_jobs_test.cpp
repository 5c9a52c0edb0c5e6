/*
 * Checks the reading and writing of a list of accepted job ids kept as a JSON array of texts.
 */
#include "app/network/accepted_jobs.h"

#include "tests/support/app/failure_message.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

using test::failureMessage;

TEST(AcceptedJobsTest, ReadsEachIdOnceInTheOrderFirstAcceptedAndWritesThemBack)
{
    const QStringList jobs = readAcceptedJobs(R"(["41","job-2","41"])");
    EXPECT_EQ(jobs, (QStringList{"41", "job-2"}));
    EXPECT_EQ(acceptedJobsText(jobs), QByteArray(R"(["41","job-2"])"));
    // An empty list must survive writing and reading back.
    EXPECT_EQ(readAcceptedJobs(acceptedJobsText({})), QStringList());
}

TEST(AcceptedJobsTest, RefusesAJournalThatIsNotAListOfTexts)
{
    const QString damaged = QStringLiteral("Журнал принятых задач повреждён");
    // One entry of the wrong type refuses the whole list, even after a good one.
    for (const char *text : {R"({"41":true})", R"(["41",42])", R"(["41",null])", "\"41\""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(failureMessage([text] { readAcceptedJobs(text); }), damaged);
    }
    // Broken JSON must fail too, but its wording is left open.
    EXPECT_FALSE(failureMessage([] { readAcceptedJobs(R"(["41")"); }).isEmpty());
}

} // namespace
} // namespace brevanta
