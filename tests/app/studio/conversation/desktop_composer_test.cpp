/*
 * Drives a real composer widget through its child controls and checks what reaches the host, the
 * model and the disk. The fixture stands in for the host with two coroutine callbacks: one
 * supplies a file to attach, the other records a submission and reports success. Tests find
 * controls by object name, act on them, then poll with waitUntil wherever the effect arrives later
 * through the event loop. A change to the controller's fields is followed by notifyListeners
 * before the composer is expected to show it.
 */
#include "app/studio/conversation/desktop_composer.h"

#include "app/control/speech_controls.h"
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/studio/device_resources/voice_input_button.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::waitUntil;

// The composer of a connected agent with project "a" selected, over an offline link.
class DesktopComposerTest : public ::testing::Test
{
protected:
    DesktopComposerTest()
    {
        // The selection and connection flags are set before the composer is built, so it starts on
        // project "a" and needs no notification.
        controller.selectedId = QStringLiteral("a");
        controller.connected = true;
        controller.authenticated = true;
        test::writeText(data / "report.bin", "data");
        composerOwner = std::make_unique<DesktopComposer>(
            controller, link,
            [this](bool fullAccess, std::vector<ChatAttachment> attachments) -> QCoro::Task<bool> {
                submitted.emplace_back(fullAccess, attachments);
                co_return true;
            },
            [this]() -> QCoro::Task<std::optional<QString>> { co_return test::qpath(data / "report.bin"); }, clock);
    }

    // Static because it runs while the controller member is still being initialised; it needs
    // nothing but the temp directory, and creates the folder before the controller receives its
    // path.
    static QString madeProfile(const test::TempDir &data)
    {
        fs::create_directories(data / "studio");
        return test::qpath(data / "studio");
    }

    // Declaration order matters here: the controller's initialiser uses data and clock, and the
    // link's uses the controller. The composer comes last, so it is destroyed first, while the
    // objects it was given and the list its callback writes to still exist.
    test::ManualClock clock;
    test::TempDir data{fs::temp_directory_path()};
    test::ControllerHarness controller{madeProfile(data), clock};
    NetworkLink link{linkHostFor(controller), QUrl(QStringLiteral("http://127.0.0.1:9/")), false, clock};
    std::vector<std::pair<bool, std::vector<ChatAttachment>>> submitted;
    std::unique_ptr<DesktopComposer> composerOwner;
    DesktopComposer &composer() { return *composerOwner; }
};

TEST_F(DesktopComposerTest, TheSendButtonHandsTheTaskAndItsFilesToTheHost)
{
    auto *send = composer().findChild<QPushButton *>(QStringLiteral("send"));
    auto *message = composer().findChild<QPlainTextEdit *>(QStringLiteral("message"));
    ASSERT_TRUE(send && message);
    EXPECT_EQ(send->text(), QStringLiteral("Сделать"));
    EXPECT_EQ(message->placeholderText(), QStringLiteral("Что поручить помощнику?"));

    composer().findChild<QToolButton *>(QStringLiteral("attach"))->click();
    // The file comes from a coroutine, so the click alone does not promise an attachment yet.
    ASSERT_TRUE(waitUntil([&] { return composer().model().attached().size() == 1; }));
    EXPECT_EQ(composer().findChildren<QPushButton *>(QStringLiteral("attachment-chip")).size(), 1);

    message->setPlainText(QStringLiteral("Проверь отчёт"));
    send->click();
    // The callback records the submission before it returns its result, so a filled list does not
    // mean sending is over. Waiting for sending() to end as well makes the later check for emptied
    // attachments dependable.
    ASSERT_TRUE(waitUntil([&] { return !submitted.empty() && !composer().model().sending(); }));
    EXPECT_FALSE(submitted[0].first);
    ASSERT_EQ(submitted[0].second.size(), 1u);
    EXPECT_EQ(submitted[0].second[0].name, QStringLiteral("report.bin"));
    EXPECT_TRUE(composer().model().attached().empty());
}

TEST_F(DesktopComposerTest, EachProjectGetsAFreshDictationButton)
{
    VoiceInputButton *first = composer().voiceButton();
    EXPECT_EQ(first->objectName(), QStringLiteral("desktop-voice-a"));
    EXPECT_EQ(first->mainControl()->toolTip(), QStringLiteral("Записать голосом"));

    controller.selectedId = QStringLiteral("b");
    controller.notifyListeners();
    ASSERT_TRUE(waitUntil([&] { return composer().voiceButton()->objectName() == QStringLiteral("desktop-voice-b"); }));
    // A count of one shows that the button of project "a" is gone and not merely hidden beside the
    // new one.
    EXPECT_EQ(composer().findChildren<VoiceInputButton *>().size(), 1);

    // A busy agent leaves nothing to start.
    controller.busy = true;
    controller.notifyListeners();
    ASSERT_TRUE(waitUntil([&] { return !composer().voiceButton()->mainControl()->isEnabled(); }));
    EXPECT_FALSE(composer().findChild<QPushButton *>(QStringLiteral("send"))->isEnabled());
    EXPECT_FALSE(composer().messageField()->isEnabled());
}

TEST_F(DesktopComposerTest, TheFullAccessSwitchShowsAndSavesTheChoice)
{
    auto *access = composer().findChild<QToolButton *>(QStringLiteral("full-access"));
    ASSERT_TRUE(access);
    EXPECT_FALSE(access->isChecked());
    EXPECT_EQ(access->toolTip(), QStringLiteral("Полный доступ выключен — включить"));
    access->click();
    EXPECT_TRUE(access->isChecked());
    EXPECT_EQ(access->toolTip(), QStringLiteral("Полный доступ включён — выключить"));
    // The file is read straight after the click with no wait, so the choice has to be on disk by
    // the time click() returns.
    EXPECT_EQ(test::readText(data / "studio" / "desktop-input.json"), R"({"full_access":true})");
}

TEST_F(DesktopComposerTest, ReadingTheReplyTakesTheLastAssistantTextEvenWhenItIsBlank)
{
    KelvaroProject project{QStringLiteral("a"), QStringLiteral("Проект")};
    // Four messages, searched from the end: the last has the number 7 as its text and is passed
    // over, the third is blank but is a string, so it wins. "Готово." would be the answer if blank
    // texts were skipped too.
    project.messages = {Json{{"role", "assistant"}, {"text", "Готово."}}, Json{{"role", "user"}, {"text", "Ещё"}},
                        Json{{"role", "assistant"}, {"text", "  \n"}}, Json{{"role", "assistant"}, {"text", 7}}};
    controller.projects.push_back(project);
    controller.notifyListeners();
    auto *speech = composer().findChild<SpeechControls *>();
    ASSERT_NE(speech, nullptr);
    EXPECT_EQ(speech->readableText(), QStringLiteral("  \n"));

    speech->read();
    EXPECT_TRUE(waitUntil([&] { return speech->information() == QStringLiteral("В ответе нет обычного текста для озвучивания"); }));
}

} // namespace
} // namespace brevanta
