/*
 * Drives RemoteSpeechControls against a fake voice and player to check when a reply from a remote
 * thread is read aloud. Views are JSON with a busy flag and messages; setParameters feeds in the
 * next one, and the fixture's logs show whether it was spoken. The automatic reading choice lives
 * in remote-reply-speech.json in the profile, which has to be written before the controls are
 * constructed, since autoRead() is expected to reflect it right away.
 */
#include "app/control/remote_speech_controls.h"

#include "app/common/crypto.h"
#include "tests/app/control/speech_fixture.h"

namespace brevanta {
namespace {

using test::runTask;

// The digest is taken from the UTF-8 bytes of the same text, so the speech block matches whatever
// text is passed.
Json view(const std::string &completion, const std::string &text, bool busy = false)
{
    const Json reply{{"role", "assistant"}, {"text", text}, {"speech_protocol", "reply-completion-v1"},
                     {"speech", {{"completion", completion}, {"sha256", resourceHash(QByteArray::fromStdString(text))}}}};
    return Json{{"busy", busy}, {"messages", Json::array({Json{{"role", "user"}, {"text", "Вопрос"}}, reply})}};
}

const QString scope = QStringLiteral("device/computer/project/thread");

class RemoteSpeechControlsTest : public test::SpeechFixture
{
protected:
    // The fixture's constructor has already made the profile directory by now, so the file can be
    // written here.
    RemoteSpeechControlsTest() { writePreference("remote-reply-speech.json", R"({"auto":true})"); }
};

TEST_F(RemoteSpeechControlsTest, ReadsTheNextCompletedReplyButNotTheOneShownFirst)
{
    // The reply already shown at construction is the starting point: it can be read on request,
    // but does not start by itself.
    RemoteSpeechControls controls(m_speech, profile(), scope, view("t1", "Старый ответ"), true);
    EXPECT_TRUE(controls.autoRead());
    EXPECT_EQ(controls.readableText(), QStringLiteral("Старый ответ"));
    EXPECT_FALSE(m_speech.speaking());
    EXPECT_TRUE(nothingSpoken());

    controls.setParameters(scope, view("t2", "Новый ответ"), true);
    EXPECT_EQ(spoken(), QStringLiteral("Новый ответ"));
}

TEST_F(RemoteSpeechControlsTest, ABusyViewStopsSpeech)
{
    // Keeps the fake player running, so that there is still speech to stop when the busy view
    // arrives.
    m_sound.set("FAKE_PAPLAY_MODE", "sleep");
    RemoteSpeechControls controls(m_speech, profile(), scope, view("t1", "Старый"), true);
    controls.setParameters(scope, view("t2", "Новый"), true);
    ASSERT_EQ(spoken(), QStringLiteral("Новый"));
    EXPECT_TRUE(m_speech.speaking());

    // Completion and text are the same as before, so the busy flag alone must end the speech and
    // withdraw the readable text.
    controls.setParameters(scope, view("t2", "Новый", true), true);
    EXPECT_FALSE(m_speech.speaking());
    EXPECT_EQ(controls.readableText(), std::nullopt);
}

TEST_F(RemoteSpeechControlsTest, TurningAutomaticReadingOffStopsSpeechAndIsSaved)
{
    m_sound.set("FAKE_PAPLAY_MODE", "sleep");
    RemoteSpeechControls controls(m_speech, profile(), scope, view("t1", "Старый"), true);
    controls.setParameters(scope, view("t2", "Новый"), true);
    ASSERT_EQ(spoken(), QStringLiteral("Новый"));

    runTask(controls.toggleAuto());
    EXPECT_FALSE(controls.autoRead());
    EXPECT_FALSE(m_speech.speaking());
    EXPECT_EQ(preference("remote-reply-speech.json"), R"({"auto":false})");

    // Turned on again, the reply shown now is taken as read.
    QFile::remove(m_sound.logFile(QStringLiteral("piper.args")));
    runTask(controls.toggleAuto());
    EXPECT_EQ(preference("remote-reply-speech.json"), R"({"auto":true})");
    // piper.args was removed above, so it would exist again only if this view had started a new
    // run.
    controls.setParameters(scope, view("t2", "Новый"), true);
    EXPECT_TRUE(nothingSpoken());
}

TEST_F(RemoteSpeechControlsTest, AFailedSaveLeavesAutomaticReadingOff)
{
    writePreference("remote-reply-speech.json", R"({"auto":false})");
    // The link occupies the temporary name beside the preference file and points to a path that
    // does not exist, which makes the save fail. The old file must then stay as it was.
    std::filesystem::create_symlink(m_data / "elsewhere", m_data / "profile/remote-reply-speech.json.tmp");
    RemoteSpeechControls controls(m_speech, profile(), scope, view("t1", "Старый"), true);
    runTask(controls.toggleAuto());
    EXPECT_FALSE(controls.autoRead());
    EXPECT_EQ(preference("remote-reply-speech.json"), R"({"auto":false})");
}

TEST_F(RemoteSpeechControlsTest, ReadsOnlyATruePreference)
{
    // A string instead of a boolean, broken JSON and an array around the object's place all read
    // as off, without an exception.
    for (const char *text : {R"({"auto":"true"})", "{", R"([true])"}) {
        writePreference("remote-reply-speech.json", text);
        EXPECT_FALSE(RemoteSpeechControls(m_speech, profile(), scope, Json::object(), true).autoRead()) << text;
    }
    // The link's target holds a valid true, so an off result shows that the link itself is
    // refused, not its content.
    writePreference("real.json", R"({"auto":true})");
    std::filesystem::remove(m_data / "profile/remote-reply-speech.json");
    std::filesystem::create_symlink(m_data / "profile/real.json", m_data / "profile/remote-reply-speech.json");
    EXPECT_FALSE(RemoteSpeechControls(m_speech, profile(), scope, Json::object(), true).autoRead());
}

} // namespace
} // namespace brevanta
