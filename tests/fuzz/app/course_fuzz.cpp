#include <QByteArray>

#include <cstdint>
#include <cstdlib>

#include "app/common/failures.h"
#include "app/course/course.h"
#include "app/course/progress.h"
#include "app/course/progress_store.h"
#include "tests/fuzz/app/fuzz_support.h"
#include "tests/support/app/run_task.h"

namespace {

using brevanta::fuzz::check;

// Each getter of a lesson reads its value or refuses it with the course's own failure.
template <typename Read>
void readOrRefuse(Read read)
{
    try {
        read();
    } catch (const brevanta::ValidationFailure &) {
    }
}

// The course file: a course read from it hands out its lessons, and a refused one fails with the
// course's own failure.
void checkCourse(const QByteArray &bytes)
{
    std::optional<brevanta::Course> course;
    try {
        course.emplace(brevanta::Course::parse(bytes));
    } catch (const brevanta::ValidationFailure &) {
        return;
    }
    for (const brevanta::Lesson &lesson : course->lessons()) {
        readOrRefuse([&] { lesson.id(); });
        readOrRefuse([&] { lesson.goal(); });
        readOrRefuse([&] { lesson.why(); });
        readOrRefuse([&] { lesson.checks(); });
        readOrRefuse([&] { check(lesson.cardsOfType("prompt").size() <= lesson.cards().size()); });
        readOrRefuse([&] { lesson.prompt(); });
    }
}

// The progress file: what is read is written the same way and reads back the same, and the
// store saves it and loads it again unchanged.
void checkProgress(const QByteArray &bytes)
{
    brevanta::Progress progress;
    try {
        progress = brevanta::Progress::parse(bytes);
    } catch (const brevanta::ValidationFailure &) {
        return;
    }
    const QByteArray written = QByteArray::fromStdString(brevanta::plainJson(progress.toJson()));
    check(brevanta::Progress::parse(written) == progress);
    brevanta::ProgressStore store(brevanta::fuzz::runDirectory());
    brevanta::test::runTask(store.save(progress));
    check(brevanta::test::runTask(store.load()) == progress);
}

} // namespace

// The first byte picks the file the rest is read as.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    if (data[0] % 2 == 0)
        checkCourse(bytes);
    else
        checkProgress(bytes);
    return 0;
}
