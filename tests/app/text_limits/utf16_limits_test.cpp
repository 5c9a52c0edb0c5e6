/*
 * Holds each length limit in one table to text just at and just past its bound, showing that the
 * limits count UTF-16 code units and not characters. A row pairs a bound with a Keeps probe that
 * hides how the code under test refuses: the project, job and note probes turn a raised failure
 * into false through readsWithout, the file name goes to a predicate, and the text read aloud
 * counts as kept when it comes back unchanged. The test body can then treat the rows alike.
 */
#include "app/control/speech_text.h"
#include "app/course/progress.h"
#include "app/host/kelvaro_controller.h"
#include "app/integrations/scheduled_job.h"
#include "app/resources/file_exchange.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace brevanta {
namespace {

// Whether a limit given in UTF-16 code units lets `text` through whole.
using Keeps = std::function<bool(const QString &text)>;

bool readsWithout(const std::function<void()> &reading)
{
    return test::failureMessage(reading).isEmpty();
}

// The tested field is written last, over its ordinary value, so the other fields stay short and a
// refusal points at this one. The limit is met on the way back in, when the job's JSON is read.
Keeps jobKeeping(QString ScheduledJob::*field)
{
    return [field](const QString &text) {
        ScheduledJob job;
        job.id = QStringLiteral("job-1");
        job.title = QStringLiteral("Проверка");
        job.prompt = QStringLiteral("Проверь сборку");
        job.projectId = QStringLiteral("project-1");
        job.threadId = QStringLiteral("th-1");
        job.nextAt = 1'900'000'000'000'000;
        job.*field = text;
        return readsWithout([&] { ScheduledJob::read(job.toJson()); });
    };
}

bool noteKept(const QString &text)
{
    Progress progress;
    progress.notes[QStringLiteral("L01")] = text;
    return readsWithout([&] { Progress::parse(QByteArray::fromStdString(progress.toJson().dump())); });
}

// Each limit, at its bound in letters of one unit and in characters of two: a surrogate pair
// counts two units, so half as many characters reach the limit and one letter more passes it.
TEST(Utf16Limits, EveryLimitInUnitsCountsAPairAsTwo)
{
    test::ManualClock clock;
    test::TempDir dir;
    const auto controller = std::make_unique<test::ControllerHarness>(test::qpath(dir.path()), clock);
    test::runTask(controller->load(true, false));
    const Keeps projectNameKept = [&](const QString &text) {
        return readsWithout([&] { test::runTask(controller->createProject(text)); });
    };
    const struct
    {
        const char *limit;
        qsizetype units;
        Keeps keeps;
    } limits[] = {
        {"project name", 80, projectNameKept},
        {"job title", ScheduledJob::titleLimit, jobKeeping(&ScheduledJob::title)},
        {"job prompt", ScheduledJob::promptLimit, jobKeeping(&ScheduledJob::prompt)},
        {"course note", 10000, noteKept},
        {"transferred file name", 180, safeTransferName},
        {"text read aloud", speechTextLimit, [](const QString &text) { return speechText(text) == text; }},
    };
    // One code point above U+FFFF, so this string has size 2.
    const QString pair = QString::fromUcs4(U"\U0001F4C5");
    for (const auto &limit : limits) {
        SCOPED_TRACE(limit.limit);
        EXPECT_TRUE(limit.keeps(QString(limit.units, QLatin1Char('a'))));
        EXPECT_FALSE(limit.keeps(QString(limit.units + 1, QLatin1Char('a'))));
        // At 80 units this is 40 pairs, which fit, and one letter more makes 81. Bounds must be
        // even: with an odd one the halving rounds down and the added letter would only reach the
        // limit.
        EXPECT_TRUE(limit.keeps(pair.repeated(limit.units / 2)));
        EXPECT_FALSE(limit.keeps(pair.repeated(limit.units / 2) + QLatin1Char('a')));
    }
}

} // namespace
} // namespace brevanta
