/*
 * Pins down what ProgressStore leaves on disk: which file load() reads from, how a save moves the
 * previous file to a backup or a damaged copy, and which faults make a save fail. Each test works
 * through a fixture with a fresh temporary directory, and runTask() carries a coroutine to its end
 * and passes on its failure. Saves of one store form a queue, so some tests keep several tasks
 * unfinished to check their order and what the destructor writes.
 */
#include "app/course/progress_store.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/held_thread_pool.h"
#include "tests/support/app/run_task.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::failureMessage;
using test::qpath;
using test::readText;
using test::runTask;
using test::writeText;

// The id has to be one that Progress::parse() accepts, since load() parses what was saved; L02 to
// L08 are used here.
Progress withLastLesson(const char *id)
{
    Progress progress;
    progress.lastLesson = QString::fromLatin1(id);
    return progress;
}

// The same form that the store writes, so whole files can be compared as text.
std::string compact(const Progress &progress)
{
    return progress.toJson().dump();
}

class ProgressStoreTest : public testing::Test
{
protected:
    // Two levels below the temporary directory, and neither level exists at the start, so a save
    // has to create both.
    fs::path directory() const { return dir / "data" / "kelvaro"; }
    fs::path file(const char *name) const { return directory() / name; }

    // Must stay above store, whose initializer calls directory() and so reads dir.
    test::TempDir dir;
    ProgressStore store{qpath(directory())};
};

TEST_F(ProgressStoreTest, AFirstStartIsEmptyAndTheFirstSaveMakesTheDirectory)
{
    EXPECT_EQ(runTask(store.load()), Progress{});
    // Loading creates nothing; the directory appears with the first save.
    EXPECT_FALSE(fs::exists(directory()));

    runTask(store.save(withLastLesson("L02")));
    EXPECT_EQ(readText(file("progress.json")), compact(withLastLesson("L02")));
    // There was no earlier file to keep, so no backup arises, and the temporary file must be gone
    // too.
    EXPECT_FALSE(fs::exists(file("progress.backup.json")));
    EXPECT_FALSE(fs::exists(file("progress.tmp")));
    EXPECT_EQ(runTask(store.load()), withLastLesson("L02"));
}

TEST_F(ProgressStoreTest, QueuedSavesWriteTheirOwnSnapshotsInOrder)
{
    Progress progress = withLastLesson("L02");
    QCoro::Task<> first = store.save(progress);
    progress.lastLesson = QStringLiteral("L03");
    QCoro::Task<> second = store.save(progress);
    // Changed after both calls: each save has to hold a copy from the time of its call, so L04
    // reaches neither file.
    progress.lastLesson = QStringLiteral("L04");
    // The second task is awaited first on purpose: the order of writing follows the calls, not the
    // waiting, so L02 ends in the backup and L03 in the main file.
    runTask(std::move(second));
    runTask(std::move(first));

    EXPECT_EQ(readText(file("progress.backup.json")), compact(withLastLesson("L02")));
    EXPECT_EQ(readText(file("progress.json")), compact(withLastLesson("L03")));
}

TEST_F(ProgressStoreTest, TheEndOfTheStoreWritesTheNewestProgressThatQueuedSavesHadNotWritten)
{
    // Held: no save has run when the store ends. Not held: the first may be writing then.
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "saves held" : "first save running");
        // Without this the second round could pass on the identical text left by the first.
        fs::remove_all(directory());
        std::optional<test::HeldThreadPool> pool;
        if (held)
            pool.emplace();
        auto ending = std::make_unique<ProgressStore>(qpath(directory()));
        Progress progress = withLastLesson("L02");
        QCoro::Task<> first = ending->save(progress);
        progress.notes[QStringLiteral("L02")] = QStringLiteral("Заметка до конца");
        QCoro::Task<> second = ending->save(progress);
        // The file is read straight after this, so the destructor has to finish the write before
        // it returns.
        ending.reset();
        EXPECT_EQ(readText(file("progress.json")), compact(progress));

        // The saves left behind find the newer record written and keep it.
        pool.reset();
        runTask(std::move(first));
        runTask(std::move(second));
        EXPECT_EQ(readText(file("progress.json")), compact(progress));
    }
}

TEST_F(ProgressStoreTest, ABadFileAtStartFallsBackToTheBackupAndIsSetAsideAtTheNextSave)
{
    fs::create_directories(directory());
    // Well-formed JSON with an unsupported schema, so it is the progress parser that refuses it,
    // not the JSON syntax.
    const std::string bad = R"({"schema":2,"courseVersion":"2.0.0"})";
    writeText(file("progress.json"), bad);
    writeText(file("progress.backup.json"), compact(withLastLesson("L04")));

    EXPECT_EQ(runTask(store.load()), withLastLesson("L04"));
    // load() falls back without touching the bad file; moving it is left to the next save.
    EXPECT_EQ(readText(file("progress.json")), bad);

    runTask(store.save(withLastLesson("L05")));
    EXPECT_EQ(readText(file("progress.damaged.json")), bad);
    // The bad file went to the damaged copy instead of the backup, so the last good record, L04,
    // survives.
    EXPECT_EQ(readText(file("progress.backup.json")), compact(withLastLesson("L04")));
    EXPECT_EQ(readText(file("progress.json")), compact(withLastLesson("L05")));
}

TEST_F(ProgressStoreTest, BothFilesBadOrNotUtf8GiveEmptyProgressAndTheSaveGoesOn)
{
    // The first text is cut off; in the second, byte C3 opens a two-byte UTF-8 sequence that 28
    // cannot continue.
    for (const std::string &bad : {std::string("{\"schema\":"), std::string("{\"notes\":\"\xc3\x28\"}")}) {
        SCOPED_TRACE(bad);
        fs::create_directories(directory());
        writeText(file("progress.json"), bad);
        writeText(file("progress.backup.json"), "[]");
        EXPECT_EQ(runTask(store.load()), Progress{});

        runTask(store.save(withLastLesson("L06")));
        EXPECT_EQ(readText(file("progress.damaged.json")), bad);
        EXPECT_EQ(readText(file("progress.json")), compact(withLastLesson("L06")));
        fs::remove_all(directory());
    }
}

TEST_F(ProgressStoreTest, AProgressFileThatCannotBeReadFailsTheSaveAndStaysInPlace)
{
    // A directory under the file's name makes reading fail in a way that is neither absence nor
    // bad contents.
    fs::create_directories(file("progress.json"));
    writeText(file("progress.backup.json"), compact(withLastLesson("L03")));
    EXPECT_EQ(runTask(store.load()), withLastLesson("L03"));

    EXPECT_FALSE(failureMessage([&] { runTask(store.save(withLastLesson("L07"))); }).isEmpty());
    // Unlike bad contents, something unreadable is not set aside: the save fails and leaves it
    // where it was.
    EXPECT_TRUE(fs::is_directory(file("progress.json")));
    EXPECT_FALSE(fs::exists(file("progress.damaged.json")));
    // The queue goes on after a failed save.
    fs::remove(file("progress.json"));
    runTask(store.save(withLastLesson("L07")));
    EXPECT_EQ(readText(file("progress.json")), compact(withLastLesson("L07")));
}

TEST_F(ProgressStoreTest, ASymbolicLinkInPlaceOfTheFileIsRefused)
{
    fs::create_directories(directory());
    writeText(dir / "elsewhere.json", compact(withLastLesson("L08")));
    fs::create_symlink(dir / "elsewhere.json", file("progress.json"));

    // The link's target holds a valid L08, so empty progress shows that the link was not followed.
    EXPECT_EQ(runTask(store.load()), Progress{});
    EXPECT_FALSE(failureMessage([&] { runTask(store.save(withLastLesson("L02"))); }).isEmpty());
    EXPECT_EQ(readText(dir / "elsewhere.json"), compact(withLastLesson("L08")));
}

} // namespace
} // namespace brevanta
