/*
 * Drives DesktopRecorder against fake pactl and parec programs and a clock that the tests advance
 * by hand. A test sets the FAKE_ variables before the programs they steer are launched, then
 * starts a recorder task through drive(), which leaves the outcome in a shared Running. It waits
 * until the recorder is done or sits on a timer, advances the clock past that timer, and checks
 * the state, the logged arguments, the WAV file and the folders left behind.
 */
#include "app/control/desktop_recorder.h"

#include "app/common/failures.h"
#include "app/common/programs.h"
#include "app/control/voice_input_button_model.h"
#include "tests/support/app/child_processes.h"
#include "tests/support/app/fake_sound.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <exception>
#include <vector>

namespace brevanta {
namespace {

using namespace std::chrono_literals;
using test::FakeSound;
using test::ManualClock;
using test::waitUntil;

// A task started now whose end the test waits for while it moves the clock.
template <typename T>
struct Running
{
    // Stays empty when the task threw, so a test checks `failure` before it dereferences this.
    std::optional<T> value;
    // Null when the task ended without throwing.
    std::exception_ptr failure;
    // Set last, after the value or the failure is stored, so whoever sees it true can read both.
    bool done = false;
};

// A QCoro task starts running when it is called, so this is under way before the caller waits for
// anything. The coroutine shares ownership of `running`, which keeps the result slot alive even if
// the test drops its own pointer. A failure is stored rather than thrown out of the driver, as
// nobody awaits the driver.
template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<Running<T>> running)
{
    try {
        running->value.emplace(co_await std::move(task));
    } catch (...) {
        running->failure = std::current_exception();
    }
    running->done = true;
}

// Gives a task without a result a value, since Running<void> could not hold one. An exception
// passes through the co_await to drive().
QCoro::Task<bool> finished(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}

// The text the dictation button shows for `failure`.
QString failureOf(const std::exception_ptr &failure)
{
    // Rethrowing is how the exception object behind the pointer is reached. The pointer must not
    // be null, which std::rethrow_exception does not allow.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &caught) {
        return dictationFailureText(caught);
    }
}

// Gives each test its own recorder, clock, sound programs and temporary folder. The helpers wrap
// recorder tasks and wait for them: start(), stop() and cancel() return once the task has ended,
// while begin() returns with the start still running.
class DesktopRecorderTest : public ::testing::Test
{
protected:
    DesktopRecorderTest()
    {
        // Two sources, of which the default named below is the second. A recorder that took the
        // first one in the list would show up as --device=out.monitor instead of --device=mic.
        test::writeText(m_sources / "sources.json",
                        R"([{"name":"out.monitor","mute":false},{"name":"mic","description":"Встроенный микрофон","mute":false}])");
        m_sound.set("FAKE_PACTL_SOURCES", (m_sources / "sources.json").string());
        m_sound.set("FAKE_PACTL_DEFAULT", "mic");
        // Recording folders of this test alone, apart from those of tests running beside it.
        m_sound.set("TMPDIR", m_temporary.path().string());
    }

    // Starts recording and moves the clock past the start's early-exit check once parec runs,
    // or once it has ended when `parecEnds`.
    std::exception_ptr start(bool parecEnds = false)
    {
        // Returns null when the start succeeded. Two waits come before the clock moves: the first
        // sees the recorder waiting on its 100 ms timer, the second sees that parec has run or has
        // ended. Advancing after the first alone could let the check pass before parec did
        // anything. A start that fails early sets `done`, which satisfies the first wait without a
        // timer.
        auto running = std::make_shared<Running<bool>>();
        QCoro::Task<> driver = drive<bool>(finished(m_recorder.start()), running);
        EXPECT_TRUE(waitUntil([&] { return running->done || m_clock.timerDueWithin(100ms); }));
        if (parecEnds)
            EXPECT_TRUE(waitUntil([&] { return !m_recorder.state()["recording"].get<bool>(); }));
        else
            EXPECT_TRUE(m_sound.waitForLog(QStringLiteral("parec.args")));
        m_clock.advance(100ms);
        EXPECT_TRUE(waitUntil([&] { return running->done; }));
        return running->failure;
    }

    // Starts recording without waiting: the test drives each wait of the start.
    std::shared_ptr<Running<bool>> begin()
    {
        // The driver goes into m_drivers because the start is still in progress when this returns.
        auto running = std::make_shared<Running<bool>>();
        m_drivers.push_back(drive<bool>(finished(m_recorder.start()), running));
        return running;
    }

    // Waits for a start cancelled meanwhile to end. False when it launched a capture instead,
    // which the test then lets end.
    bool endedWithoutCapture(const Running<bool> &running)
    {
        // A timer due within 100 ms is the sign that the start got as far as launching parec,
        // since that is the wait of its early-exit check. In that case the start is let through
        // and then cancelled, so a failed expectation does not leave a capture running into the
        // next round of a loop.
        EXPECT_TRUE(waitUntil([&] { return running.done || m_clock.timerDueWithin(100ms); }));
        if (running.done)
            return true;
        m_clock.advance(100ms);
        EXPECT_TRUE(waitUntil([&] { return running.done; }));
        cancel();
        return false;
    }

    // The value is the path of the WAV file, present when `failure` is null.
    std::shared_ptr<Running<QString>> stop()
    {
        auto running = std::make_shared<Running<QString>>();
        QCoro::Task<> driver = drive<QString>(m_recorder.stop(), running);
        EXPECT_TRUE(waitUntil([&] { return running->done; }));
        return running;
    }

    // A cancel is expected to succeed whatever the recorder is doing, even when there is nothing
    // left to cancel.
    void cancel()
    {
        auto running = std::make_shared<Running<bool>>();
        QCoro::Task<> driver = drive<bool>(finished(m_recorder.cancel()), running);
        EXPECT_TRUE(waitUntil([&] { return running->done; }));
        EXPECT_FALSE(running->failure);
    }

    // On Unix QDir::tempPath() follows TMPDIR, so this looks into the folder set by the
    // constructor and counts no recordings of other tests.
    QStringList voiceFolders() const
    {
        return QDir(QDir::tempPath()).entryList({QStringLiteral("kelvaro-voice-*")}, QDir::Dirs);
    }

    test::TempDir m_sources;
    test::TempDir m_temporary;
    FakeSound m_sound;
    ManualClock m_clock;
    // Built from m_clock, so it has to be declared after it; it is also destroyed before it.
    DesktopRecorder m_recorder{m_clock};
    // Tasks that outlive the statement that started them. Declared last, so it is destroyed before
    // the recorder and the clock those tasks use.
    std::vector<QCoro::Task<>> m_drivers;
};

// Both rounds must give the same file: the 64001st byte is half of a 16-bit sample and is dropped,
// leaving 64000 bytes of sound after a 44-byte header, 64044 in all.
TEST_F(DesktopRecorderTest, WrapsTheCaptureIntoAWavFile)
{
    const QByteArray header = QByteArray::fromHex(
        "52494646" "24fa0000" "57415645" "666d7420" "10000000" "0100" "0100" "803e0000" "007d0000" "0200" "1000"
        "64617461" "00fa0000");
    for (const char *bytes : {"64000", "64001"}) {
        SCOPED_TRACE(bytes);
        m_sound.set("FAKE_PAREC_BYTES", bytes);
        // The log of the round before would satisfy the wait in start() before the new parec had
        // written its own.
        QFile::remove(m_sound.logFile(QStringLiteral("parec.args")));
        ASSERT_FALSE(start());
        ASSERT_TRUE(m_sound.waitForLog(QStringLiteral("parec.args")));
        EXPECT_EQ(m_sound.logLines(QStringLiteral("parec.args")),
                  QStringList({"--device=mic", "--latency-msec=100", "--raw", "--rate=16000", "--channels=1",
                               "--format=s16le"}));
        const auto stopped = stop();
        ASSERT_FALSE(stopped->failure);
        QFile wav(*stopped->value);
        ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
        const QByteArray content = wav.readAll();
        EXPECT_EQ(content.size(), 64'044);
        EXPECT_EQ(content.first(44), header);

        const Json state = m_recorder.state();
        EXPECT_EQ(state["recording"], false);
        EXPECT_EQ(state["ready"], true);
        // 16000 samples a second of two bytes each make 32000 bytes a second, so 64000 bytes are 2
        // seconds.
        EXPECT_EQ(state["seconds"], 2);
        // The peak of the last chunk read, which holds samples of the fake's rising wave.
        EXPECT_GT(state["level"].get<int>(), 0);
        EXPECT_LE(state["level"].get<int>(), 1000);
        EXPECT_EQ(state["input_label"], "Встроенный микрофон");
        EXPECT_EQ(state["input_name"], "mic");
        EXPECT_EQ(state["reason"], "Запись завершена. Можно распознать.");
        // Comes last because cancelling deletes the recorded file, which the checks above still
        // need.
        cancel();
        EXPECT_FALSE(QFileInfo::exists(*stopped->value));
    }
}

TEST_F(DesktopRecorderTest, FailsWithoutEnoughAudioAndKeepsTheFolderUntilCancel)
{
    // One byte is less than one sample. The start still succeeds, because parec did not end at
    // once; the failure appears in stop().
    m_sound.set("FAKE_PAREC_BYTES", "1");
    ASSERT_FALSE(start());
    const auto stopped = stop();
    EXPECT_EQ(failureOf(stopped->failure), "Не удалось записать звук. Проверьте микрофон.");
    EXPECT_EQ(voiceFolders().size(), 1);
    cancel();
    // The second cancel finds the folder already gone and must succeed all the same.
    cancel();
    EXPECT_TRUE(voiceFolders().isEmpty());
    EXPECT_EQ(m_recorder.state()["reason"], "Микрофон недоступен: проверьте PulseAudio/PipeWire и parec.");
}

// The clock is not moved after the start, so the time limit cannot be what ends this recording:
// the amount of audio does. 300 seconds at 32000 bytes are 9,600,000 bytes, and the header brings
// the file to 9,600,044.
TEST_F(DesktopRecorderTest, StopsAtExactlyFiveMinutesOfAudio)
{
    m_sound.set("FAKE_PAREC_MODE", "stream");
    ASSERT_FALSE(start());
    // The 60 s are real time, to let the whole 9.6 MB pass through.
    ASSERT_TRUE(waitUntil([&] { return !m_recorder.state()["recording"].get<bool>(); }, 60s));
    const Json state = m_recorder.state();
    EXPECT_EQ(state["ready"], true);
    EXPECT_EQ(state["seconds"], 300);
    const auto stopped = stop();
    ASSERT_FALSE(stopped->failure);
    EXPECT_EQ(QFileInfo(*stopped->value).size(), 9'600'044);
    cancel();
}

TEST_F(DesktopRecorderTest, EndsARecordingThatReachesItsTimeLimit)
{
    m_sound.set("FAKE_PAREC_BYTES", "32000");
    ASSERT_FALSE(start());
    EXPECT_EQ(m_recorder.state()["recording"], true);
    // The limit kills parec: what it wrote must have been taken in before.
    ASSERT_TRUE(waitUntil([&] { return m_recorder.state()["seconds"] == 1; }));
    m_clock.advance(300s);
    ASSERT_TRUE(waitUntil([&] { return !m_recorder.state()["recording"].get<bool>(); }));
    // The seconds count audio taken in, not time passed: 32000 bytes remain 1 second although the
    // clock moved by 300.
    EXPECT_EQ(m_recorder.state()["seconds"], 1);
    cancel();
}

TEST_F(DesktopRecorderTest, TheTimeLimitEndsEvenAParecThatIgnoresTermination)
{
    m_sound.set("FAKE_PAREC_MODE", "deaf");
    m_sound.set("FAKE_PAREC_BYTES", "64000");
    ASSERT_FALSE(start());
    ASSERT_TRUE(waitUntil([&] { return m_recorder.state()["seconds"] == 2; }));
    // This is the only move of the clock after the start. The recording must therefore end at the
    // limit itself, without a further timer that gives parec time to react to SIGTERM.
    m_clock.advance(300s);
    ASSERT_TRUE(waitUntil([&] { return !m_recorder.state()["recording"].get<bool>(); }));
    const Json state = m_recorder.state();
    EXPECT_EQ(state["ready"], true);
    EXPECT_EQ(state["seconds"], 2);
    EXPECT_EQ(state["reason"], "Запись завершена. Можно распознать.");
    cancel();
}

TEST_F(DesktopRecorderTest, ATemporaryFolderThatCannotBeMadeFailsWithItsOwnText)
{
    // A regular file as TMPDIR makes creating a folder in it fail, whatever rights the test runs
    // with.
    test::writeText(m_temporary / "not-a-folder", "");
    m_sound.set("TMPDIR", (m_temporary / "not-a-folder").string());
    // Passing true keeps start() from waiting for a parec log that never comes; `recording` is
    // already false, so its second wait ends at once.
    EXPECT_EQ(failureOf(start(true)),
              "Не удалось подготовить временную папку для записи. Проверьте свободное место на диске.");
    EXPECT_FALSE(QFileInfo::exists(m_sound.logFile(QStringLiteral("parec.args")))) << "no capture without a folder";
    EXPECT_EQ(m_recorder.state()["recording"], false);
}

TEST_F(DesktopRecorderTest, FailsAndCleansUpWhenParecEndsAtOnce)
{
    m_sound.set("FAKE_PAREC_MODE", "exit");
    EXPECT_EQ(failureOf(start(true)), "Не удалось включить микрофон. Проверьте его подключение и настройки звука.");
    // No cancel() has run here: a failed start removes its own folder.
    EXPECT_TRUE(voiceFolders().isEmpty());
    EXPECT_EQ(m_recorder.state()["input_name"], nullptr);
}

TEST_F(DesktopRecorderTest, FailsWhenTheSoundServerDoesNotAnswer)
{
    m_sound.set("FAKE_PACTL_FAIL", "1");
    // Does not use start(), which would advance the clock: this failure has to arrive without any
    // timer.
    auto running = std::make_shared<Running<bool>>();
    QCoro::Task<> driver = drive<bool>(finished(m_recorder.start()), running);
    ASSERT_TRUE(waitUntil([&] { return running->done; }));
    EXPECT_EQ(failureOf(running->failure), "Звуковая служба не ответила. Проверьте настройки микрофона.");
    EXPECT_FALSE(QFileInfo::exists(m_sound.logFile(QStringLiteral("parec.args"))));
}

TEST_F(DesktopRecorderTest, APactlThatCannotBeStartedFailsWithItsOwnText)
{
    // The path does not exist, so the launch itself fails. That has a different text from a pactl
    // that runs and reports an error.
    Programs::setOverride(QStringLiteral("pactl"), QString::fromStdString((m_temporary / "absent").string()));
    auto running = std::make_shared<Running<bool>>();
    QCoro::Task<> driver = drive<bool>(finished(m_recorder.start()), running);
    ASSERT_TRUE(waitUntil([&] { return running->done; }));
    EXPECT_EQ(failureOf(running->failure),
              "Не удалось запустить pactl. Проверьте, что звуковая служба PulseAudio или PipeWire установлена.");
    EXPECT_FALSE(QFileInfo::exists(m_sound.logFile(QStringLiteral("parec.args"))));
}

// The start asks pactl twice, and each round holds one of the two calls, so that the cancel lands
// in either wait.
TEST_F(DesktopRecorderTest, ACancelWhileTheSoundServerAnswersLaunchesNoCapture)
{
    for (const char *call : {"list", "get-default-source"}) {
        SCOPED_TRACE(call);
        m_sound.set("FAKE_PACTL_HOLD", call);
        // Markers from the round before would end the wait for the held call too early or release
        // the new call at once.
        QFile::remove(m_sound.logFile(QStringLiteral("pactl.held")));
        QFile::remove(m_sound.logFile(QStringLiteral("pactl.release")));
        const auto started = begin();
        ASSERT_TRUE(m_sound.waitForLog(QStringLiteral("pactl.held")));
        cancel();
        // Released after the cancel has finished, so the start resumes with a good answer and has
        // to notice the cancel by itself.
        m_sound.release(QStringLiteral("pactl.release"));

        EXPECT_TRUE(endedWithoutCapture(*started));
        EXPECT_FALSE(started->failure);
        EXPECT_FALSE(QFileInfo::exists(m_sound.logFile(QStringLiteral("parec.args"))));
        EXPECT_EQ(m_recorder.state()["recording"], false);
        EXPECT_EQ(m_recorder.state()["input_name"], nullptr);
        EXPECT_TRUE(voiceFolders().isEmpty());
    }
}

// The start first ends the earlier capture, whose parec ignores SIGTERM and so holds it for 3 s.
TEST_F(DesktopRecorderTest, ACancelWhileTheEarlierCaptureEndsLaunchesNoCapture)
{
    m_sound.set("FAKE_PAREC_MODE", "deaf");
    m_sound.set("FAKE_PAREC_BYTES", "64000");
    ASSERT_FALSE(start());
    // Removes the first capture's log, so that the check at the end speaks of the second start
    // alone.
    QFile::remove(m_sound.logFile(QStringLiteral("parec.args")));
    const auto restarted = begin();
    ASSERT_TRUE(waitUntil([&] { return m_clock.timerDueWithin(3s); }));
    auto cancelled = std::make_shared<Running<bool>>();
    // The cancel() helper would wait for the end before the clock moves, while the earlier parec
    // is still being waited for. Here the cancel is left pending and the clock is advanced after
    // it.
    m_drivers.push_back(drive<bool>(finished(m_recorder.cancel()), cancelled));
    m_clock.advance(3s);
    ASSERT_TRUE(waitUntil([&] { return cancelled->done; }));

    EXPECT_TRUE(endedWithoutCapture(*restarted));
    EXPECT_FALSE(restarted->failure);
    EXPECT_FALSE(QFileInfo::exists(m_sound.logFile(QStringLiteral("parec.args"))));
    EXPECT_EQ(m_recorder.state()["recording"], false);
    EXPECT_TRUE(voiceFolders().isEmpty());
    // The killed parec's end reaches every wait on it before the test ends.
    test::waitForChildProcessesToEnd();
}

// A cancel once parec runs, while the start checks that it stays: parec ends at once, and the
// start ends as cancelled, not as a microphone that did not start.
TEST_F(DesktopRecorderTest, ACancelWhileTheCaptureSettlesEndsItAtOnce)
{
    const auto started = begin();
    ASSERT_TRUE(waitUntil([&] { return started->done || m_clock.timerDueWithin(100ms); }));
    ASSERT_TRUE(m_sound.waitForLog(QStringLiteral("parec.args")));
    cancel();
    // Checked before the clock moves, so parec's end is due to the cancel and not to a timer.
    EXPECT_TRUE(waitUntil([] { return !test::childProcessRuns("fake_sound/parec"); }));
    m_clock.advance(100ms);
    ASSERT_TRUE(waitUntil([&] { return started->done; }));

    // The streamed text is evaluated only when the expectation fails, so failureOf() is not called
    // with a null pointer.
    EXPECT_FALSE(started->failure) << failureOf(started->failure).toStdString();
    EXPECT_EQ(m_recorder.state()["recording"], false);
    EXPECT_TRUE(voiceFolders().isEmpty());
}

TEST_F(DesktopRecorderTest, StopWithoutStartFails)
{
    EXPECT_EQ(failureOf(stop()->failure), "Запись не начата");
}

// The first call finds one program missing and the next one staying open, which counts as success.
// The second finds one that exits with 1 and two that are missing, and so ends in the advice to
// open the settings by hand.
TEST_F(DesktopRecorderTest, OpensTheFirstSettingsProgramThatStarts)
{
    test::TempDir programs;
    test::writeText(programs / "fails", "#!/bin/sh\nexit 1\n");
    // The program that stays writes its process id beside itself, so the test can close it by that.
    test::writeText(programs / "stays", "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 2\n");
    // A newly written file is not executable, and the shell must also be able to read the script.
    QFile::setPermissions(QString::fromStdString((programs / "fails").string()), QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    QFile::setPermissions(QString::fromStdString((programs / "stays").string()), QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    // A program that ends is noticed without moving the clock; one that stays needs its 250 ms.
    const auto open = [&](const std::string &gnome, const std::string &pavucontrol, bool staysOpen) {
        Programs::setOverride(QStringLiteral("gnome-control-center"), QString::fromStdString((programs / gnome).string()));
        Programs::setOverride(QStringLiteral("pavucontrol"), QString::fromStdString((programs / pavucontrol).string()));
        // Missing in both calls, so a mixer installed on the machine is not opened by the test.
        Programs::setOverride(QStringLiteral("xfce4-mixer"), QString::fromStdString((programs / "missing").string()));
        auto running = std::make_shared<Running<bool>>();
        QCoro::Task<> driver = drive<bool>(finished(m_recorder.openMicrophoneSettings()), running);
        if (staysOpen) {
            EXPECT_TRUE(waitUntil([&] { return running->done || m_clock.timerDueWithin(250ms); }));
            m_clock.advance(250ms);
        }
        EXPECT_TRUE(waitUntil([&] { return running->done; }));
        return running->failure;
    };
    EXPECT_FALSE(open("missing", "stays", true));
    EXPECT_EQ(failureOf(open("fails", "missing", false)),
              "Откройте настройки звука своей системы и проверьте подключение микрофона.");
    // The overrides point into a folder that is removed with this test.
    for (const char *name : {"gnome-control-center", "pavucontrol", "xfce4-mixer"})
        Programs::clearOverride(QString::fromLatin1(name));
    // The settings window left open is closed, as its user would, once it has written who it is.
    QTimer look;
    // A file being written raises no Qt event, so this timer without a handler wakes the event
    // loop for the wait below.
    look.start(5);
    // echo ends the id with a newline, so its presence means that the number is complete.
    ASSERT_TRUE(waitUntil([&] { return test::readText(programs / "stays.pid").ends_with('\n'); }));
    // exec keeps the shell's process id, so the id in the file is that of the running sleep.
    test::endChildProcesses(test::processIdsIn(test::readText(programs / "stays.pid")));
}

} // namespace
} // namespace brevanta
