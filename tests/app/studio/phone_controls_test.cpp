/*
 * Opens the phone screen on scripted relay answers and checks what a user would find there: the
 * untrusted page, the stop and send buttons, the composer and the job list. Each test changes the
 * fixture's answers first and then calls open(), which returns after the first refresh has ended.
 * Controls are looked up by object name, and a hidden one counts as missing.
 */
#include "app/studio/phone_controls.h"

#include "tests/app/studio/phone_controls_fixture.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace brevanta::test {
namespace {

// The screen drawn offscreen over the scripted relay; its controls are found by their keys.
class PhoneScreenTest : public PhoneControlsTest
{
protected:
    // The model is disposed before the widget that owns access to it is deleted. The pointer is
    // null if a test never opened a screen.
    ~PhoneScreenTest() override
    {
        if (screen)
            screen->model().dispose();
        delete screen;
    }

    // Overwrites the screen pointer without deleting an earlier screen, so a test that opens twice
    // must dispose and delete the first one itself. Without a wake client the fixture's
    // unavailable one is used.
    PhoneControls &open(PhoneWake *wakeClient = nullptr)
    {
        screen = new PhoneControls(link, 0, [] {}, [] {}, wakeClient ? wakeClient : &unavailable);
        screen->resize(800, 600);
        screen->show();
        EXPECT_TRUE(waitUntil([this] { return !screen->model().refreshing(); }));
        return *screen;
    }

    // Looks at the first child with this name only, and gives null both when there is none and
    // when it is hidden.
    template <typename T>
    T *keyed(const QString &key) const
    {
        T *found = screen->findChild<T *>(key);
        return found && found->isVisibleTo(screen) ? found : nullptr;
    }

    PhoneControls *screen = nullptr;
};

TEST_F(PhoneScreenTest, AnUntrustedControlSeesOnlyItsPage)
{
    // Both the fixture's flag and the link's state are set before open(), because the first
    // refresh already uses them.
    trusted = false;
    link.setStateForTest({.trusted = false});
    open();
    EXPECT_NE(keyed<QWidget>("phone-untrusted"), nullptr);
    EXPECT_EQ(keyed<QPlainTextEdit>("phone-composer"), nullptr);
}

TEST_F(PhoneScreenTest, ABusyComputerWithoutAStoppableJobShowsADisabledStop)
{
    current["busy"] = true;
    current["codex_connected"] = true;
    // With one running and one queued job on the computer, the disabled stop button cannot be put
    // down to an empty job list.
    jobs = Json::array({{{"id", "j1"}, {"host_id", "pc1"}, {"project_id", "p1"}, {"state", "running"}},
                        {{"id", "j2"}, {"host_id", "pc1"}, {"project_id", "p1"}, {"state", "queued"}}});
    open();
    EXPECT_NE(keyed<QPlainTextEdit>("phone-composer"), nullptr);
    EXPECT_EQ(keyed<QPushButton>("phone-send"), nullptr);
    QPushButton *stop = keyed<QPushButton>("phone-stop-codex");
    ASSERT_NE(stop, nullptr);
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_EQ(stop->toolTip(), "У этой задачи нет доступного запроса остановки с пульта");
    EXPECT_GE(stop->minimumWidth(), 108);
    EXPECT_GE(stop->minimumHeight(), 48);
}

TEST_F(PhoneScreenTest, ASleepingComputerThatCanBeWokenIsGivenTheTaskToRun)
{
    current["online"] = false;
    // Declared in the test body so that it outlives the first screen, which holds a pointer to it
    // and is deleted below.
    WakingDouble waking;
    open(&waking);
    QPushButton *send = keyed<QPushButton>("phone-send");
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->text(), "Выполнить задание");
    EXPECT_TRUE(send->isEnabled());
    // The first screen has to go before open() replaces the pointer, or the fixture would delete
    // the second screen alone.
    screen->model().dispose();
    delete screen;

    open();
    send = keyed<QPushButton>("phone-send");
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->text(), "Отправить");
    EXPECT_FALSE(send->isEnabled()) << "a sleeping computer that cannot be woken";
}

TEST_F(PhoneScreenTest, TheComposerSendsItsTextToTheChosenConversation)
{
    current["codex_connected"] = true;
    conversations[QStringLiteral("c1")] = current;
    open();
    auto *composer = keyed<QPlainTextEdit>("phone-composer");
    ASSERT_NE(composer, nullptr);
    composer->setPlainText(QStringLiteral("Собери проект"));
    QPushButton *send = keyed<QPushButton>("phone-send");
    ASSERT_NE(send, nullptr);
    ASSERT_TRUE(send->isEnabled());
    send->click();
    // The click only starts the send. The post is awaited first, then the emptied composer, which
    // follows the relay's answer.
    ASSERT_TRUE(waitUntil([&] { return countOf("/api/conversations/c1/commands", "POST") == 1; }));
    EXPECT_EQ(requestsTo("/api/conversations/c1/commands", "POST").last().json()["text"], "Собери проект");
    ASSERT_TRUE(waitUntil([&] { return composer->toPlainText().isEmpty(); }));
}

TEST_F(PhoneScreenTest, TheDetailsListAtMostEightJobsOfTheComputer)
{
    // Ten jobs on pc1 are two more than the sheet lists, and the eleventh belongs to another
    // computer.
    Json many = Json::array();
    for (int index = 0; index < 10; ++index)
        many.push_back({{"id", "j" + std::to_string(index)}, {"host_id", "pc1"}, {"state", "completed"}});
    many.push_back({{"id", "other"}, {"host_id", "pc2"}, {"state", "completed"}});
    jobs = many;
    open();
    QPushButton *details = keyed<QPushButton>("phone-details");
    ASSERT_NE(details, nullptr);
    details->click();
    QWidget *sheet = nullptr;
    // The predicate also stores what it finds, so sheet is set once the wait succeeds.
    ASSERT_TRUE(waitUntil([&] { return (sheet = screen->findChild<QWidget *>("phone-details-sheet")) != nullptr; }));
    EXPECT_EQ(sheet->findChildren<QLabel *>("phone-job").size(), 8);
}

} // namespace
} // namespace brevanta::test
