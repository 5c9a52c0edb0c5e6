/*
 * Takes the voice message dialog through recording, stopping, sending and closing, with time moved
 * by hand on a manual clock. A recording must pass the recorder's start-up check before it counts
 * as running, and stopping yields the file path that send() hands to the fixture's callback. The
 * callback logs each attempt, then waits or fails as the test has set. Most tests use the model
 * alone; the last puts it inside the real dialog window.
 */
#include "app/studio/device_resources/voice_message_dialog_model.h"

#include "app/studio/device_resources/voice_message_dialog.h"

#include "app/resources/resource_action_failure.h"
#include "tests/support/app/fake_sound.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

// The dialog over the real recorder with the fake pactl and parec, which give two seconds of
// audio; the send is recorded and succeeds or fails as the test says.
class VoiceMessageDialogModelTest : public ::testing::Test
{
protected:
    VoiceMessageDialogModelTest()
    {
        writeText(sources / "sources.json", R"([{"name":"mic","description":"Микрофон","mute":false}])");
        sound.set("FAKE_PACTL_SOURCES", (sources / "sources.json").string());
        sound.set("FAKE_PACTL_DEFAULT", "mic");
        sound.set("FAKE_PAREC_BYTES", "64000");
        // Recording folders of this test alone.
        sound.set("TMPDIR", temporary.path().string());
        dialog = std::make_unique<VoiceMessageDialogModel>(
            [this](QString device, QString file) -> QCoro::Task<> {
                // The attempt is logged before any delay or refusal, so sent also counts sends
                // that fail.
                sent.push_back({device, file});
                // With no delivery time the clock is not touched, so a test can run send() to its
                // end without advancing it.
                if (deliveryTime.count() > 0) {
                    QCoro::Task<> delivering = clock.sleep(deliveryTime);
                    co_await std::move(delivering);
                }
                if (refusal)
                    throw ResourceActionFailure(*refusal, true);
                co_return;
            },
            QStringLiteral("pc-1"), QStringLiteral("Рабочий"), clock);
    }

    // Starts recording, moving the clock past the recorder's early-exit check once parec runs.
    void startRecording() { startRecordingOf(*dialog); }
    // The order matters. The task runs up to its first wait at once, so starting() is already
    // true. The clock may move only after parec has logged its arguments and the 100 ms timer
    // exists, because an advance made earlier would pass before the timer was set.
    void startRecordingOf(VoiceMessageDialogModel &model)
    {
        QCoro::Task<> starting = model.start();
        EXPECT_TRUE(model.starting());
        EXPECT_EQ(model.recordLabel(), "Включаем микрофон…");
        EXPECT_FALSE(model.canRecord());
        ASSERT_TRUE(sound.waitForLog(QStringLiteral("parec.args")));
        ASSERT_TRUE(waitUntil([&] { return clock.timerDueWithin(100ms); }));
        clock.advance(100ms);
        ASSERT_TRUE(waitUntil([&] { return model.recording(); }));
        EXPECT_FALSE(model.starting());
    }

    QStringList voiceFolders() const
    {
        return QDir(qpath(temporary.path())).entryList({QStringLiteral("kelvaro-voice-*")}, QDir::Dirs);
    }

    TempDir sources;
    TempDir temporary;
    FakeSound sound;
    ManualClock clock;
    std::vector<std::pair<QString, QString>> sent;
    std::optional<QString> refusal;
    // How long a send takes on the test clock.
    std::chrono::milliseconds deliveryTime{0};
    // Declared last and so destroyed first, while the clock, the sound fake and the members used
    // by its callback are still alive.
    std::unique_ptr<VoiceMessageDialogModel> dialog;
};

TEST_F(VoiceMessageDialogModelTest, TheSixtiethTickStopsTheRecordingAndTheCountStays)
{
    EXPECT_EQ(dialog->title(), "Сказать на «Рабочий»");
    EXPECT_TRUE(dialog->showsRecord());
    startRecording();
    EXPECT_EQ(dialog->recordingLine(), "Запись: 0 /60сек");
    EXPECT_TRUE(dialog->showsStop());
    EXPECT_FALSE(dialog->showsRecord());
    // Fifty-nine single steps bring the count to 59 with the recording still running; the advance
    // after the check supplies the sixtieth.
    for (int second = 1; second < 60; ++second)
        clock.advance(1s);
    EXPECT_EQ(dialog->recordingLine(), "Запись: 59 /60сек");
    clock.advance(1s);
    // Stopping is asynchronous: the tick begins it, and the file is ready once the path is set and
    // stopping() has cleared.
    ASSERT_TRUE(waitUntil([&] { return dialog->path() && !dialog->stopping(); }));
    EXPECT_EQ(dialog->seconds(), 60);
    EXPECT_FALSE(dialog->recording());
    EXPECT_EQ(dialog->readyLine(), "Запись готова к отправке");
    EXPECT_TRUE(dialog->showsSend() && dialog->canSend());
    // Time that passes after the stop must not raise the count.
    clock.advance(5s);
    EXPECT_EQ(dialog->seconds(), 60);

    bool closed = false;
    QObject::connect(dialog.get(), &VoiceMessageDialogModel::finished, [&] { closed = true; });
    runTask(dialog->send());
    EXPECT_TRUE(closed);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "pc-1");
    EXPECT_EQ(sent[0].second, *dialog->path());
    EXPECT_TRUE(QFileInfo(sent[0].second).fileName() == "recording.wav");
}

TEST_F(VoiceMessageDialogModelTest, ClosingWhileRecordingLeavesNothingAndSendsNothing)
{
    startRecording();
    EXPECT_EQ(voiceFolders().size(), 1);
    runTask(dialog->dismiss());
    EXPECT_TRUE(voiceFolders().isEmpty());
    // Going past the sixty-second limit and then destroying the model shows that no leftover timer
    // or cleanup step brings back a folder or sends a file.
    clock.advance(60s);
    dialog.reset();
    EXPECT_TRUE(voiceFolders().isEmpty());
    EXPECT_TRUE(sent.empty());
}

TEST_F(VoiceMessageDialogModelTest, AFailedSendShowsTwoLinesAndIsNotOfferedAgain)
{
    startRecording();
    runTask(dialog->stop());
    ASSERT_TRUE(dialog->path());
    // The refusal is a bare code; the model has to turn it into readable text and add the line
    // about not repeating.
    refusal = QStringLiteral("voice_messages_not_granted");
    runTask(dialog->send());
    EXPECT_EQ(dialog->message(), "На этом компьютере выключен приём голоса. Включите его в разделе «Файлы → Доступ к этому "
                                 "компьютеру».\nЗапрос не повторяется автоматически.");
    EXPECT_TRUE(dialog->showsSend());
    // The send button stays visible but disabled, and calling send() directly must not reach the
    // callback either: the log remains at one entry.
    EXPECT_FALSE(dialog->canSend());
    EXPECT_TRUE(dialog->canClose());
    runTask(dialog->send());
    EXPECT_EQ(sent.size(), 1u);
    runTask(dialog->dismiss());
}

TEST_F(VoiceMessageDialogModelTest, ARecordingThatDoesNotStartOrStopShowsWhyAndOffersNothingToSend)
{
    sound.set("FAKE_PACTL_FAIL", "1");
    // The start fails without the clock being advanced, so it can be run to its end directly
    // instead of through startRecording().
    runTask(dialog->start());
    EXPECT_EQ(dialog->message(), "Звуковая служба не ответила. Проверьте настройки микрофона.");
    EXPECT_FALSE(dialog->recording());
    EXPECT_FALSE(dialog->starting());
    EXPECT_TRUE(dialog->canRecord());
    EXPECT_TRUE(voiceFolders().isEmpty());

    sound.set("FAKE_PACTL_FAIL", "0");
    // With zero bytes the recording starts normally and the problem shows only at the stop, which
    // must leave no path and nothing to send.
    sound.set("FAKE_PAREC_BYTES", "0");
    startRecording();
    runTask(dialog->stop());
    EXPECT_EQ(dialog->message(), "Не удалось записать звук. Проверьте микрофон.");
    EXPECT_FALSE(dialog->recording());
    EXPECT_FALSE(dialog->path());
    EXPECT_FALSE(dialog->showsSend());
    EXPECT_TRUE(sent.empty());
}

TEST_F(VoiceMessageDialogModelTest, TheDialogCannotBeClosedWhileItsMessageIsDelivered)
{
    deliveryTime = 5s;
    // release() empties the fixture's pointer, so from here the model is reached through the
    // window. That is why startRecordingOf() takes it by reference.
    VoiceMessageDialog shown(dialog.release());
    shown.show();
    VoiceMessageDialogModel &model = *shown.model();
    startRecordingOf(model);
    runTask(model.stop());
    ASSERT_TRUE(model.path());

    // The send runs until it sleeps on the manual clock, so it stays in delivery while the close
    // is tried.
    QCoro::Task<> sending = model.send();
    ASSERT_FALSE(model.canClose());
    shown.reject();
    EXPECT_TRUE(shown.isVisible());
    // Rejected is also the initial result of a QDialog, so it is the visibility check above that
    // proves the close was ignored.
    EXPECT_EQ(shown.result(), QDialog::Rejected);

    // The delivery timer must exist before the clock moves, or the advance would miss it and the
    // send would never finish.
    ASSERT_TRUE(waitUntil([&] { return clock.timerDueWithin(deliveryTime); }));
    clock.advance(deliveryTime);
    runTask(std::move(sending));
    EXPECT_FALSE(shown.isVisible());
    EXPECT_EQ(shown.result(), QDialog::Accepted);
    EXPECT_EQ(sent.size(), 1u);
}

} // namespace
} // namespace brevanta::test
