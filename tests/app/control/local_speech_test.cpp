/*
 * Runs LocalSpeech against fake piper and paplay programs. A say() cleans the text, checks the
 * installed voice, has piper write a WAV into a reply folder and has paplay play it; the tests
 * break or hold one step at a time. They then read the programs' logs, the status and whether any
 * reply folder is left. Tests that must act during a run start it through sayThenMark() and wait
 * for a pid file before they go on.
 */
#include "app/control/local_speech.h"

#include "app/common/json.h"
#include "tests/app/control/speech_fixture.h"

#include "tests/support/app/child_processes.h"
#include "tests/support/app/fake_sound.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <signal.h>

namespace brevanta {
namespace {

using namespace std::chrono_literals;
using test::FakeSound;
using test::runTask;
using test::waitUntil;

// One text for a refused voice, a failing piper and a program past its limit alike, so the tests
// tell these cases apart by the logs and folders.
const QString failed =
    QStringLiteral("Не удалось озвучить ответ. Проверьте установленный локальный голос и вывод звука Linux.");

// Lets a test go on while the speech is still running. `speech` and `done` are references used
// after the first suspension, so both must outlive the run. The flag is set only when say() ends
// without throwing.
QCoro::Task<> sayThenMark(LocalSpeech &speech, QString text, bool &done)
{
    QCoro::Task<> saying = speech.say(std::move(text));
    co_await std::move(saying);
    done = true;
}

class LocalSpeechTest : public test::SpeechFixture
{
protected:
    // Parsed anew on each call, so a test can change one field without spoiling the next copy.
    static Json runtime() { return Json::parse(FakeSound::voiceRuntimeJson()); }
    void writeRuntime(const std::string &text) { test::writeText(m_data / "tts/runtime.json", text); }
    // A run keeps its audio in a reply folder, so an empty list after the end means that the run
    // cleaned up.
    QStringList replyFolders() const
    {
        return QDir(path("profile/tts-audio")).entryList({QStringLiteral("reply-*")}, QDir::Dirs);
    }
};

TEST_F(LocalSpeechTest, SynthesizesTheCleanedTextAndPlaysIt)
{
    int changes = 0;
    // Declared after the counter and going before it: the fixture's tear-down may still notify.
    QObject counting;
    QObject::connect(&m_speech, &LocalSpeech::changed, &counting, [&] { ++changes; });
    // Covers bold marks, which are dropped, and a link, of which the title is spoken and the
    // address is not.
    runTask(m_speech.say(QStringLiteral("**Готово.** Смотрите [отчёт](https://example.org/r).")));

    const QStringList piper = m_sound.logLines(QStringLiteral("piper.args"));
    // Stops the test here if the count is wrong, as piper[3] is read below.
    ASSERT_EQ(piper.size(), 4);
    EXPECT_EQ(piper.first(3), QStringList({"--model", path("tts/voices/ru_RU-tarvo-medium.onnx"), "--output_file"}));
    EXPECT_TRUE(piper[3].startsWith(path("profile/tts-audio/reply-")));
    EXPECT_EQ(test::modeOf(m_data / "profile/tts-audio"), 0700u);
    EXPECT_TRUE(piper[3].endsWith(QStringLiteral("/speech.wav")));
    QFile input(m_sound.logFile(QStringLiteral("piper.input")));
    ASSERT_TRUE(input.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(input.readAll()), QStringLiteral("Готово. Смотрите отчёт."));
    // The path given to paplay must be the very file that piper was told to write.
    EXPECT_EQ(m_sound.logLines(QStringLiteral("paplay.args")),
              QStringList({"--client-name=ORVENDAL --volume=48000 " + piper[3]}));
    EXPECT_FALSE(m_speech.speaking());
    EXPECT_EQ(m_speech.status(), std::nullopt);
    EXPECT_GE(changes, 3);
    EXPECT_TRUE(replyFolders().isEmpty());
}

// A code block and a bare link are both left out of speech, so no text remains. The status then
// says so instead of reporting a failure.
TEST_F(LocalSpeechTest, ATextWithNothingToSpeakStartsNothing)
{
    runTask(m_speech.say(QStringLiteral("```\ncode\n```\nhttps://example.org")));
    EXPECT_EQ(m_speech.status(), QStringLiteral("В ответе нет обычного текста для озвучивания"));
    EXPECT_FALSE(QFileInfo::exists(m_sound.logFile(QStringLiteral("piper.args"))));
}

// Each fault damages one thing in a working voice, and restore() repairs it before the next. The
// two flags say how far the run may get: refused before the audio folder is made, stopped at that
// folder, or failed after piper ran.
TEST_F(LocalSpeechTest, NeverRunsAnUncheckedRuntimeNorPlaysABadWav)
{
    struct Fault
    {
        const char *title;
        std::function<void()> make;
        bool piperRuns;
        // Refused while the runtime is checked, before the run makes its audio folder.
        bool refusedUnchecked;
    };
    const std::filesystem::path piper = m_data / "tts/venv/bin/piper";
    const std::vector<Fault> faults{
        {"runtime.json too large", [&] { writeRuntime(std::string(8193, ' ')); }, false, true},
        {"runtime.json a link",
         [&] {
             // The linked file holds a valid runtime, so being a link is the only reason to refuse
             // it.
             test::writeText(m_data / "runtime-elsewhere.json", runtime().dump());
             std::filesystem::remove(m_data / "tts/runtime.json");
             std::filesystem::create_symlink(m_data / "runtime-elsewhere.json", m_data / "tts/runtime.json");
         },
         false, true},
        {"schema 2", [&] { Json changed = runtime(); changed["schema"] = 2; writeRuntime(changed.dump()); }, false, true},
        {"model changed", [&] { test::writeText(m_data / "tts/voices/ru_RU-tarvo-medium.onnx", "другая"); }, false, true},
        {"voice settings changed", [&] { test::writeText(m_data / "tts/voices/ru_RU-tarvo-medium.onnx.json", R"({"x":1})"); },
         false, true},
        {"no Piper", [&] { std::filesystem::rename(piper, m_data / "piper-elsewhere"); }, false, true},
        {"audio folder is a link",
         [&] {
             // The target is a real folder that could be written to, so the refusal is about the
             // link. It comes after the voice was accepted but before piper runs.
             std::filesystem::create_directories(m_data / "elsewhere");
             std::filesystem::create_directory_symlink(m_data / "elsewhere", m_data / "profile/tts-audio");
         },
         false, false},
        {"piper fails", [&] { m_sound.set("FAKE_PIPER_MODE", "fail"); }, true, false},
        {"43-byte wav", [&] { m_sound.set("FAKE_PIPER_MODE", "short"); }, true, false},
        {"wrong tag", [&] { m_sound.set("FAKE_PIPER_MODE", "wrong-tag"); }, true, false},
    };
    // The folder must be absent at first, both for the symlink fault to take its place and for the
    // check that a refused voice creates none.
    std::filesystem::remove(m_data / "profile/tts-audio");
    for (const Fault &fault : faults) {
        SCOPED_TRACE(fault.title);
        const auto restore = [this, piper] {
            // Removed before it is written, because writing through the symlink would change its
            // target and leave the link in place.
            std::filesystem::remove(m_data / "tts/runtime.json");
            writeRuntime(runtime().dump());
            test::writeText(m_data / "tts/voices/ru_RU-tarvo-medium.onnx", "модель");
            test::writeText(m_data / "tts/voices/ru_RU-tarvo-medium.onnx.json", "{}");
            if (std::filesystem::exists(m_data / "piper-elsewhere"))
                std::filesystem::rename(m_data / "piper-elsewhere", piper);
            // Takes away a symlink without touching its target. A folder that is not empty would
            // make this throw.
            std::filesystem::remove(m_data / "profile/tts-audio");
            m_sound.set("FAKE_PIPER_MODE", "wav");
            QFile::remove(m_sound.logFile(QStringLiteral("piper.args")));
        };
        fault.make();
        runTask(m_speech.say(QStringLiteral("Ответ")));
        // These checks do not leave the test on failure, so restore() still runs and the next
        // fault starts from a working voice.
        EXPECT_EQ(m_speech.status(), failed);
        EXPECT_FALSE(m_speech.speaking());
        EXPECT_EQ(QFileInfo::exists(m_sound.logFile(QStringLiteral("piper.args"))), fault.piperRuns);
        EXPECT_FALSE(QFileInfo::exists(m_sound.logFile(QStringLiteral("paplay.args"))));
        EXPECT_TRUE(replyFolders().isEmpty());
        if (fault.refusedUnchecked) {
            EXPECT_FALSE(std::filesystem::exists(m_data / "profile/tts-audio"));
        }
        restore();
    }
}

TEST_F(LocalSpeechTest, ASecondSayEndsTheFirstRun)
{
    m_sound.set("FAKE_PAPLAY_MODE", "sleep");
    bool firstDone = false;
    QCoro::Task<> first = sayThenMark(m_speech, QStringLiteral("Первый"), firstDone);
    ASSERT_TRUE(m_sound.waitForLog(QStringLiteral("paplay.pid")));
    const pid_t firstPlayer = m_sound.logLines(QStringLiteral("paplay.pid")).value(0).toInt();
    EXPECT_TRUE(m_speech.speaking());

    // The first run's player is already going, so these settings reach the second run only. Its
    // failing piper keeps it from playing, which leaves one paplay line in the log, that of the
    // first.
    m_sound.set("FAKE_PAPLAY_MODE", "exit");
    m_sound.set("FAKE_PIPER_MODE", "fail");
    runTask(m_speech.say(QStringLiteral("Второй")));
    ASSERT_TRUE(waitUntil([&] { return firstDone; }));

    // Signal 0 sends nothing and only asks whether the process exists; a result other than 0 means
    // that it is gone.
    EXPECT_NE(::kill(firstPlayer, 0), 0);
    EXPECT_EQ(m_speech.status(), failed);
    EXPECT_FALSE(m_speech.speaking());
    EXPECT_EQ(m_sound.logLines(QStringLiteral("paplay.args")).size(), 1);
    EXPECT_TRUE(replyFolders().isEmpty());
}

TEST_F(LocalSpeechTest, AProgramPastItsTimeLimitIsKilledAndTheRunFails)
{
    const struct
    {
        const char *program;
        const char *variable;
        std::chrono::milliseconds limit;
    } cases[] = {
        {"piper", "FAKE_PIPER_MODE", 90s},
        {"paplay", "FAKE_PAPLAY_MODE", 300s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        const QString pidFile = QString::fromLatin1(c.program) + QStringLiteral(".pid");
        // The pid file is the sign that the program has started, so one left by an earlier run
        // must not be taken for it.
        QFile::remove(m_sound.logFile(pidFile));
        m_sound.set(c.variable, "sleep");
        bool done = false;
        QCoro::Task<> saying = sayThenMark(m_speech, QStringLiteral("Ответ"), done);
        ASSERT_TRUE(m_sound.waitForLog(pidFile));
        const pid_t running = m_sound.logLines(pidFile).value(0).toInt();

        // For piper this stops at 89.999 s, where the run must still be going; the last
        // millisecond then ends it.
        m_clock.advance(c.limit - 1ms);
        EXPECT_FALSE(waitUntil([&] { return done; }, 200ms));
        EXPECT_TRUE(m_speech.speaking());
        m_clock.advance(1ms);
        ASSERT_TRUE(waitUntil([&] { return done; }));
        EXPECT_EQ(m_speech.status(), failed);
        EXPECT_FALSE(m_speech.speaking());
        EXPECT_TRUE(waitUntil([&] { return ::kill(running, 0) != 0; }));
        EXPECT_TRUE(replyFolders().isEmpty());
        m_sound.set(c.variable, "exit");
        // Must follow the line above: in the piper round that line has just put "exit" into this
        // same variable.
        m_sound.set("FAKE_PIPER_MODE", "wav");
    }
    EXPECT_EQ(m_sound.logLines(QStringLiteral("paplay.args")).size(), 1) << "a hung Piper plays nothing";
}

TEST_F(LocalSpeechTest, KillsAPlayerThatIgnoresTermination)
{
    m_sound.set("FAKE_PAPLAY_MODE", "ignore-term");
    bool saidDone = false;
    QCoro::Task<> saying = sayThenMark(m_speech, QStringLiteral("Ответ"), saidDone);
    ASSERT_TRUE(m_sound.waitForLog(QStringLiteral("paplay.pid")));
    const pid_t player = m_sound.logLines(QStringLiteral("paplay.pid")).value(0).toInt();

    bool stopped = false;
    // The lambda object is gone at the end of this statement while its coroutine runs on.
    // Parameters are kept in the coroutine frame and captures are not, so everything is passed in.
    QCoro::Task<> stopping = [](LocalSpeech &speech, bool &done) -> QCoro::Task<> {
        QCoro::Task<> stopping = speech.stop();
        co_await std::move(stopping);
        done = true;
    }(m_speech, stopped);
    // The speech counts as ended as soon as stop() is called, although the player is still alive
    // and stop() itself has not finished.
    EXPECT_FALSE(m_speech.speaking());
    EXPECT_FALSE(waitUntil([&] { return stopped; }, 200ms));
    EXPECT_EQ(::kill(player, 0), 0);

    // Once 2 s have passed on the clock, the player is killed, and both the stop and the say that
    // was waiting for it can end.
    m_clock.advance(2s);
    ASSERT_TRUE(waitUntil([&] { return stopped && saidDone; }));
    EXPECT_TRUE(waitUntil([&] { return ::kill(player, 0) != 0; }));
    // A run that was stopped is not a failure, so no text is shown.
    EXPECT_EQ(m_speech.status(), std::nullopt);
    EXPECT_TRUE(replyFolders().isEmpty());
}

} // namespace
} // namespace brevanta
