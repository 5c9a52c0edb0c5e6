/*
 * Drives a voice input button model against a scripted dictation service, an in-memory field and a
 * clock moved by hand, so neither a microphone nor real time takes part. A test sets the service's
 * answers, failures and holds, then presses or cancels the model and waits with waitUntil for the
 * state it expects. The service calls are coroutines: state read right after a press shows an
 * operation under way, state read after the wait shows its outcome. Polls and the cancel deadline
 * come only when a test calls clock.advance(). The fixture's record() and recognize() must run in
 * that order.
 */
#include "app/control/voice_input_button_model.h"

#include "app/common/failures.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"

#include <QCoreApplication>
#include <QObject>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include <memory>

namespace brevanta {
namespace {

using namespace std::chrono_literals;
using test::ManualClock;
using test::runTask;
using test::waitUntil;

// A dictation service whose answers the test scripts; a held call waits for release().
class ScriptedVoice : public QObject, public VoiceInputService
{
    Q_OBJECT

public:
    VoiceProgress onProgress() const override { return m_progress; }
    void setOnProgress(VoiceProgress progress) override { m_progress = std::move(progress); }

    // The co_await below makes this a coroutine even when holdStart is false, so startFailure
    // reaches the caller through the task. The count rises before the hold, which lets a test see
    // a call that is still suspended.
    QCoro::Task<> start() override
    {
        ++starts;
        if (holdStart)
            co_await qCoro(this, &ScriptedVoice::released);
        if (startFailure)
            std::rethrow_exception(startFailure);
    }
    QCoro::Task<std::optional<QString>> stopAndTranscribe() override
    {
        ++transcriptions;
        // Reported before the hold, so a test can read the progress text from the model while
        // recognition is still suspended.
        reportVoiceProgress(m_progress, QStringLiteral("Распознаём на этом компьютере"));
        if (holdTranscription)
            co_await qCoro(this, &ScriptedVoice::released);
        if (transcriptionFailure)
            std::rethrow_exception(transcriptionFailure);
        // Copies the scripted result, so it stays in place for the next call; an unset result is
        // passed on as nullopt.
        co_return std::optional<QString>(result);
    }
    QCoro::Task<> cancel() override
    {
        ++cancels;
        if (holdCancel)
            co_await qCoro(this, &ScriptedVoice::released);
    }
    // Failure and state are read anew at each call, so a change made in the middle of a recording
    // takes effect at the next poll.
    QCoro::Task<Json> state() override
    {
        if (stateFailure)
            std::rethrow_exception(stateFailure);
        co_return Json(recorderState);
    }
    QCoro::Task<> openMicrophoneSettings() override
    {
        throw Failure(QStringLiteral("нет программы"));
        // Control does not get here, but the statement makes the function a coroutine: the failure
        // above is kept in the task and rethrown to whoever awaits it.
        co_return;
    }

    // One signal serves the three holds, so a release resumes whatever is suspended at that
    // moment. It is not remembered: a call that begins to wait later needs another release.
    void release() { emit released(); }

    bool holdStart = false;
    bool holdTranscription = false;
    bool holdCancel = false;
    std::exception_ptr startFailure;
    std::exception_ptr transcriptionFailure;
    std::exception_ptr stateFailure;
    std::optional<QString> result;
    Json recorderState = Json::object();
    int starts = 0;
    int transcriptions = 0;
    int cancels = 0;

signals:
    void released();

private:
    // Last handler passed to setOnProgress(). Tests read it back through onProgress() to see that
    // the model removed its own.
    VoiceProgress m_progress;
};

// Field that keeps the last replacement text and the cursor position that came with it.
struct Field : DictationField
{
    QString text() const override { return value; }
    void replace(const QString &text, int at) override
    {
        value = text;
        cursor = at;
    }

    QString value;
    // -1 means that replace() has not run yet, since a real position is zero or more.
    int cursor = -1;
};

class VoiceInputButtonModelTest : public ::testing::Test
{
protected:
    // Starts a recording and waits until it runs.
    void record()
    {
        model->press();
        // Both conditions matter: a start that fails also ends starting(), but without a
        // recording.
        ASSERT_TRUE(waitUntil([&] { return model->recording() && !model->starting(); }));
    }

    // Presses the main control to recognize and waits until recognition ended.
    void recognize()
    {
        // press() begins or finishes depending on the model's state, so this helper needs a
        // recording that is running or kept for a retry. The wait below relies on transcribing()
        // being true as soon as press() returns; otherwise it would end at once.
        model->press();
        ASSERT_TRUE(waitUntil([&] { return !model->transcribing(); }));
    }

    // Members are destroyed in reverse order, so the model goes before the field, the service
    // pointer and the clock it was built with.
    ManualClock clock;
    std::shared_ptr<ScriptedVoice> shared = std::make_shared<ScriptedVoice>();
    // Shorthand for the object behind shared, usable only while some owner still keeps the service
    // alive.
    ScriptedVoice &voice = *shared;
    Field field;
    std::unique_ptr<VoiceInputButtonModel> model = std::make_unique<VoiceInputButtonModel>(field, shared, true, clock);
};

TEST_F(VoiceInputButtonModelTest, TheRecognizedTextFollowsTheFieldTextAfterOneSpace)
{
    // Whitespace at the end of the field and around the recognized text is dropped, then one space
    // joins them: "Текст  " and "  привет " give "Текст привет". A line break before the cursor is
    // replaced too, and a field of blanks counts as empty, so no leading space appears.
    const struct
    {
        QString before;
        QString recognized;
        QString after;
    } cases[] = {
        {QStringLiteral("Текст  "), QStringLiteral("  привет "), QStringLiteral("Текст привет")},
        {QString(), QStringLiteral(" привет"), QStringLiteral("привет")},
        {QStringLiteral("Строка\n\t"), QStringLiteral("дальше"), QStringLiteral("Строка дальше")},
        {QStringLiteral("   "), QStringLiteral("ёж 🦔"), QStringLiteral("ёж 🦔")},
    };
    // The same model serves all rows, so each pass also proves that it came back to a state where
    // a new recording can begin.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before.toStdString());
        field.value = c.before;
        voice.result = c.recognized;
        record();
        recognize();
        EXPECT_EQ(field.value, c.after);
        // The cursor counts UTF-16 units, as QString::size() does: "ёж 🦔" gives 5, because the
        // emoji takes two.
        EXPECT_EQ(field.cursor, c.after.size());
        EXPECT_EQ(model->status(), std::nullopt);
        EXPECT_EQ(model->error(), std::nullopt);
        EXPECT_EQ(model->mainControl().action, VoiceInputButtonModel::Action::Begin);
        EXPECT_FALSE(model->cancelShown());
    }
    // The progress handler was the button's while it recognized, and is cleared after.
    EXPECT_EQ(voice.onProgress(), nullptr);
}

TEST_F(VoiceInputButtonModelTest, ThePollShowsTimeLevelAndMicrophoneUntilTheRecorderStopsByItself)
{
    record();
    // 65 seconds are shown as 1:05, and the raw level 16384 becomes about 0.5 on a scale that ends
    // at 1.
    voice.recorderState = {{"recording", true}, {"seconds", 65}, {"level", 16384}, {"input_label", "Встроенный"}};
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return model->seconds() == 65; }));
    EXPECT_EQ(model->elapsedText(false), QStringLiteral("Запись 1:05"));
    EXPECT_EQ(model->elapsedText(true), QStringLiteral("Запись 1:05 · до 5 минут · паузы не завершают запись"));
    EXPECT_NEAR(model->level(), 0.5, 0.001);
    EXPECT_EQ(model->status(), QStringLiteral("Микрофон: Встроенный"));
    EXPECT_EQ(model->mainControl().wideLabel, QStringLiteral("Остановить и распознать"));

    // The recorder stops by itself but holds a finished recording: ready keeps the main action at
    // Finish although recording is false. The raw level 99999 is capped at 1.0.
    voice.recorderState = {{"recording", false}, {"ready", true}, {"seconds", 300}, {"level", 99999},
                           {"reason", "Запись завершена. Можно распознать."}};
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return !model->recording(); }));
    EXPECT_TRUE(model->ready());
    EXPECT_EQ(model->level(), 1.0);
    EXPECT_EQ(model->mainControl().wideLabel, QStringLiteral("Распознать запись"));
    EXPECT_EQ(model->mainControl().action, VoiceInputButtonModel::Action::Finish);
    EXPECT_EQ(model->status(), QStringLiteral("Запись завершена. Можно распознать."));
    // No timer is left, so polling ended together with the recording.
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(VoiceInputButtonModelTest, AStateThatCannotBeReadIsReportedAndTheRecordingCanStillBeStopped)
{
    record();
    voice.recorderState = {{"recording", true}, {"seconds", 3}};
    // The failure wins over recorderState, so the 3 seconds set above stay unseen until it is
    // cleared.
    voice.stateFailure = std::make_exception_ptr(Failure(QStringLiteral("нет ответа")));
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return model->error().has_value(); }));
    EXPECT_EQ(model->error(), QStringLiteral("Не удалось проверить микрофон. Остановите запись или нажмите «Отмена»."));
    EXPECT_TRUE(model->recording());
    EXPECT_EQ(model->mainControl().action, VoiceInputButtonModel::Action::Finish);
    // One timer is still armed: a failed poll does not end polling, which is why the next advance
    // can pick up the 3 seconds.
    EXPECT_EQ(clock.activeTimers(), 1);

    voice.stateFailure = nullptr;
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return model->seconds() == 3; }));
    voice.result = QStringLiteral("дальше");
    recognize();
    EXPECT_EQ(field.value, QStringLiteral("дальше"));
    EXPECT_EQ(model->error(), std::nullopt);
}

TEST_F(VoiceInputButtonModelTest, AFailureThatKeepsTheRecordingOffersItAgain)
{
    field.value = QStringLiteral("Черновик");
    voice.transcriptionFailure = std::make_exception_ptr(
        ValidationFailure(QStringLiteral("Локальное распознавание недоступно. Запись сохранена для повтора.")));
    // With ready true the model keeps the recording after the failure, so the second recognize()
    // retries it instead of beginning a new one.
    voice.recorderState = {{"recording", false}, {"ready", true}};
    record();
    recognize();

    EXPECT_EQ(model->error(), QStringLiteral("Локальное распознавание недоступно. Запись сохранена для повтора."));
    EXPECT_EQ(model->status(), QStringLiteral("Запись сохранена на компьютере. Можно повторить распознавание."));
    EXPECT_EQ(model->mainControl().wideLabel, QStringLiteral("Распознать запись"));
    EXPECT_TRUE(model->settingsShown());
    EXPECT_EQ(field.value, QStringLiteral("Черновик"));

    voice.transcriptionFailure = nullptr;
    voice.result = QStringLiteral("готово");
    recognize();
    // Two transcriptions for a single record() show that the retry used the kept recording.
    EXPECT_EQ(voice.transcriptions, 2);
    EXPECT_EQ(field.value, QStringLiteral("Черновик готово"));
}

TEST_F(VoiceInputButtonModelTest, FailuresShowTheirOwnTextOnlyWhenTheyAreRefusals)
{
    // A ValidationFailure is shown in its own words, while a RelayFailure gets a general text that
    // hides "bad gateway". A result of blanks is no exception, yet it is reported as unrecognized
    // speech.
    const struct
    {
        const char *name;
        std::exception_ptr failure;
        std::optional<QString> result;
        QString shown;
    } cases[] = {
        {"refusal", std::make_exception_ptr(ValidationFailure(QStringLiteral("Нужен локальный ASR"))), std::nullopt,
         QStringLiteral("Нужен локальный ASR")},
        {"relay failure", std::make_exception_ptr(RelayFailure(502, QStringLiteral("bad gateway"))), std::nullopt,
         QStringLiteral("Не удалось обработать запись. Черновик сохранён. Проверьте связь с ПК и повторите.")},
        {"blank result", nullptr, QStringLiteral("  "),
         QStringLiteral("Речь не распознана. Проверьте микрофон и повторите запись.")},
    };
    // With ready false nothing is kept after a failure, so the model returns to Begin, which
    // record() needs in the next pass.
    voice.recorderState = {{"recording", false}, {"ready", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        voice.transcriptionFailure = c.failure;
        voice.result = c.result;
        record();
        recognize();
        EXPECT_EQ(model->error(), c.shown);
        EXPECT_FALSE(model->ready());
        EXPECT_EQ(model->mainControl().action, VoiceInputButtonModel::Action::Begin);
    }
    // A failure while starting takes the same general text, and no recording is left behind.
    voice.startFailure = std::make_exception_ptr(std::runtime_error("boom"));
    model->press();
    ASSERT_TRUE(waitUntil([&] { return !model->starting(); }));
    EXPECT_FALSE(model->recording());
    EXPECT_EQ(model->error(), QStringLiteral("Не удалось обработать запись. Черновик сохранён. Проверьте связь с ПК и повторите."));
}

TEST_F(VoiceInputButtonModelTest, ACancelDuringRecognitionDropsTheLateResult)
{
    field.value = QStringLiteral("Было");
    voice.holdTranscription = true;
    voice.result = QStringLiteral("поздно");
    record();
    // Pressed directly, because recognize() would wait for a transcription that is held.
    model->press();
    ASSERT_TRUE(model->transcribing());
    EXPECT_EQ(model->status(), QStringLiteral("Распознаём на этом компьютере"));
    EXPECT_EQ(model->mainControl().compactTooltip, QStringLiteral("Распознаём на ПК…"));
    EXPECT_EQ(model->mainControl().action, VoiceInputButtonModel::Action::None);

    model->cancel();
    ASSERT_TRUE(waitUntil([&] { return !model->transcribing(); }));
    // Only now does the service produce its late result; processEvents() then lets anything queued
    // run, so the unchanged field shows that the result was dropped and not merely delayed.
    voice.release();
    QCoreApplication::processEvents();

    EXPECT_EQ(field.value, QStringLiteral("Было"));
    EXPECT_EQ(model->status(), QStringLiteral("Запись отменена. Черновик сохранён."));
    EXPECT_EQ(voice.cancels, 1);
}

TEST_F(VoiceInputButtonModelTest, ACancelNotConfirmedWithinTenSecondsIsReported)
{
    record();
    voice.holdCancel = true;
    model->cancel();
    // 9999 ms is one short of the limit and must stay silent; the extra 1 ms completes the 10
    // seconds.
    clock.advance(9999ms);
    EXPECT_EQ(model->error(), std::nullopt);
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return model->error().has_value(); }));
    EXPECT_EQ(model->error(), QStringLiteral("Остановка микрофона не подтверждена. Повторите отмену записи."));
    voice.release();
}

TEST_F(VoiceInputButtonModelTest, TheMainControlFollowsTheState)
{
    voice.holdStart = true;
    model->press();
    EXPECT_TRUE(model->starting());
    EXPECT_EQ(model->mainControl().wideLabel, QStringLiteral("Включаем микрофон…"));
    EXPECT_EQ(model->mainControl().compactTooltip, QStringLiteral("Записать голосом"));
    EXPECT_EQ(model->mainControl().action, VoiceInputButtonModel::Action::None);
    EXPECT_TRUE(model->cancelShown());
    voice.release();
    ASSERT_TRUE(waitUntil([&] { return model->recording() && !model->starting(); }));

    // A running recording can always be finished, even when no new one may start.
    model->setEnabled(false);
    EXPECT_EQ(model->mainControl().action, VoiceInputButtonModel::Action::Finish);
    EXPECT_EQ(model->mainControl().icon, VoiceInputButtonModel::Icon::StopCircle);
    // Runs the cancel to its end before going on. The model is then idle but disabled, so it
    // offers no action until setEnabled(true).
    runTask(model->cancel());
    EXPECT_EQ(model->mainControl().action, VoiceInputButtonModel::Action::None);
    model->setEnabled(true);
    EXPECT_EQ(model->mainControl().action, VoiceInputButtonModel::Action::Begin);
    EXPECT_EQ(VoiceInputButtonModel::cancelLabel(true), QStringLiteral("Отмена"));
    EXPECT_EQ(VoiceInputButtonModel::cancelLabel(false), QStringLiteral("Отменить запись"));
}

TEST_F(VoiceInputButtonModelTest, SettingsThatCannotOpenAreReported)
{
    // The scripted service always throws here; the model replaces that text with its own advice.
    runTask(model->openSettings());
    EXPECT_EQ(model->error(), QStringLiteral("Не удалось открыть настройки. Проверьте разрешение микрофона в настройках системы."));
}

TEST_F(VoiceInputButtonModelTest, ARecordingStillRunningIsDroppedWhenTheButtonGoes)
{
    record();
    // Destroying the model in mid-recording must still cancel the service, or the microphone would
    // stay on.
    model.reset();
    ASSERT_TRUE(waitUntil([&] { return voice.cancels == 1; }));
}

TEST_F(VoiceInputButtonModelTest, TheServiceOfACancelStillRunningOutlivesItsOtherOwners)
{
    record();
    voice.holdCancel = true;
    // Watches the service without owning it, so expired() tells when the last owner has let go.
    const std::weak_ptr<ScriptedVoice> watched = shared;
    ScriptedVoice *held = shared.get();
    shared.reset();
    // With shared and the model gone, the suspended cancel is the last owner. The raw pointer is
    // valid only until that cancel ends, so nothing may use it after the final wait.
    model.reset();
    ASSERT_EQ(held->cancels, 1);
    EXPECT_FALSE(watched.expired()) << "the cancel still runs over it";
    held->release();
    EXPECT_TRUE(waitUntil([&] { return watched.expired(); })) << "the cancel ended and let it go";
}

} // namespace
} // namespace brevanta

#include "voice_input_button_model_test.moc"
