/*
 * Checks when SpeechControls reads a desktop reply aloud, when it stops, and how it saves the
 * automatic reading choice. A test constructs the controls from one DesktopReplyState and passes
 * later ones to update; what changed between them, such as the reply count or the selected
 * project, decides what happens to speech. Results are seen through the fixture's sound logs and
 * the preference file. One test also runs RemoteSpeechControls through the shared SpeechMenuModel
 * interface.
 */
#include "app/control/speech_controls.h"

#include "app/control/remote_speech_controls.h"

#include "tests/app/control/speech_fixture.h"

namespace brevanta {
namespace {

using test::runTask;

// The reply belongs to the selected project and is also the last assistant text. The project id is
// read as Latin-1, the reply as UTF-8.
DesktopReplyState state(const char *project, int replyCount, const char *replyText, bool busy = false)
{
    DesktopReplyState state;
    state.selectedId = QString::fromLatin1(project);
    state.connected = true;
    state.busy = busy;
    state.replyCount = replyCount;
    state.replyProjectId = state.selectedId;
    state.replyText = QString::fromUtf8(replyText);
    state.lastAssistantText = state.replyText;
    return state;
}

class SpeechControlsTest : public test::SpeechFixture
{
protected:
    SpeechControlsTest() { writePreference("reply-speech.json", R"({"auto":true})"); }
};

TEST_F(SpeechControlsTest, ReadsTheReplyThatHasJustCompleted)
{
    SpeechControls controls(m_speech, profile(), state("p1", 3, "Старый"));
    // The count stays at 3, so there is no new reply yet; the step to 4 below is what triggers
    // reading.
    controls.update(state("p1", 3, "Старый"));
    EXPECT_TRUE(nothingSpoken());
    controls.update(state("p1", 4, "Свежий ответ"));
    EXPECT_EQ(spoken(), QStringLiteral("Свежий ответ"));
}

TEST_F(SpeechControlsTest, AProjectSwitchStopsSpeechAndReadsNothing)
{
    m_sound.set("FAKE_PAPLAY_MODE", "sleep");
    SpeechControls controls(m_speech, profile(), state("p1", 1, "Первый"));
    controls.update(state("p1", 2, "Ответ"));
    ASSERT_EQ(spoken(), QStringLiteral("Ответ"));
    EXPECT_TRUE(m_speech.speaking());

    // Without this the first run's log would make nothingSpoken() false.
    QFile::remove(m_sound.logFile(QStringLiteral("piper.args")));
    controls.update(state("p2", 5, "Старый ответ другого проекта"));
    EXPECT_FALSE(m_speech.speaking());
    // Repeating the state shows that the switch took the reply of p2 as already known and did not
    // merely put off reading it.
    controls.update(state("p2", 5, "Старый ответ другого проекта"));
    EXPECT_TRUE(nothingSpoken());
}

TEST_F(SpeechControlsTest, TurningAutomaticReadingOffStopsSpeechAtOnce)
{
    m_sound.set("FAKE_PAPLAY_MODE", "sleep");
    SpeechControls controls(m_speech, profile(), state("p1", 1, "Первый"));
    controls.update(state("p1", 2, "Ответ"));
    ASSERT_EQ(spoken(), QStringLiteral("Ответ"));

    // The coroutine runs up to its first suspension inside this call. Speech must have stopped and
    // the flag must be off by then, before the task is waited for.
    QCoro::Task<> toggling = controls.toggleAuto();
    EXPECT_FALSE(m_speech.speaking());
    EXPECT_FALSE(controls.autoRead());
    runTask(std::move(toggling));
    EXPECT_EQ(preference("reply-speech.json"), R"({"auto":false})");

    QFile::remove(m_sound.logFile(QStringLiteral("piper.args")));
    // The count rises from 2 to 3, which would be read if automatic reading were still on.
    controls.update(state("p1", 3, "Ещё ответ"));
    EXPECT_TRUE(nothingSpoken());
}

TEST_F(SpeechControlsTest, ReadingTurnedOffIsSavedWhenTheMenuClosesWhileSpeechStops)
{
    m_sound.set("FAKE_PAPLAY_MODE", "sleep");
    writePreference("remote-reply-speech.json", R"({"auto":true})");
    const Json shown{{"messages", Json::array({{{"role", "assistant"}, {"text", "Ответ"}}})}};
    // Pairs a preference file with a factory. The factory is called a second time at the end, to
    // see that fresh controls load the saved value.
    const struct
    {
        const char *file;
        std::function<std::unique_ptr<SpeechMenuModel>()> open;
    } menus[] = {
        {"reply-speech.json", [this] { return std::make_unique<SpeechControls>(m_speech, profile(), state("p1", 1, "Ответ")); }},
        {"remote-reply-speech.json",
         [this, shown] { return std::make_unique<RemoteSpeechControls>(m_speech, profile(), QStringLiteral("s"), shown, true); }},
    };
    for (const auto &menu : menus) {
        SCOPED_TRACE(menu.file);
        std::unique_ptr<SpeechMenuModel> controls = menu.open();
        ASSERT_TRUE(controls->autoRead());
        // Reading is asked for by hand, because the reply present at construction is not read
        // automatically.
        controls->read();
        ASSERT_EQ(spoken(), QStringLiteral("Ответ"));

        // The menu closes while speech is still stopping.
        QCoro::Task<> toggling = controls->toggleAuto();
        // Destroys the model while its task is unfinished. The task must still write the file, so
        // after resuming it cannot rely on the model being alive.
        controls.reset();
        runTask(std::move(toggling));

        EXPECT_EQ(preference(menu.file), R"({"auto":false})");
        EXPECT_FALSE(menu.open()->autoRead());
        // spoken() waits for this file, so a leftover would end the second menu's wait before its
        // own player had started.
        QFile::remove(m_sound.logFile(QStringLiteral("paplay.pid")));
    }
}

TEST_F(SpeechControlsTest, OffersTheLastReplyOnlyWhileTheAgentRests)
{
    SpeechControls controls(m_speech, profile(), state("p1", 1, "Ответ"));
    EXPECT_EQ(controls.readableText(), QStringLiteral("Ответ"));
    // Nothing but the busy flag differs from the state above.
    controls.update(state("p1", 1, "Ответ", true));
    EXPECT_EQ(controls.readableText(), std::nullopt);
    EXPECT_EQ(controls.information(), QStringLiteral("Локальный русский голос · Тарво. Без облачного синтеза."));
}

} // namespace
} // namespace brevanta
