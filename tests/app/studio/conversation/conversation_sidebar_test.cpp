/*
 * Drives a shown sidebar with mouse presses, typed text and direct model calls, while a scripted
 * chat source and scripted actions stand behind it. An action logs its call and then waits for the
 * test to end it, so the busy state in between can be looked at. The fixture starts with two rows,
 * project "p1" followed by chat "ide:c1", and most tests rely on that order. Checks on labels and
 * tiles come after a round of events, since the widgets follow the model with a delay.
 */
#include "app/common/failures.h"
#include "app/design/kit/page_storage.h"
#include "app/studio/conversation/conversation_sidebar.h"
#include "tests/support/app/layout_settling.h"
#include "tests/support/app/scripted_vscode_chats.h"
#include "tests/support/app/wait_until.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <qcoro/qcorosignal.h>

#include <memory>
#include <string>

namespace brevanta {
namespace {

// Actions that record what they were asked and finish when the test says so.
class ScriptedActions : public QObject
{
    Q_OBJECT

public:
    // The callables hold a pointer to this object, so it has to outlive the sidebar that receives
    // them.
    ConversationSidebarModel::Actions actions()
    {
        return {
            [this](Json row) { return run(QStringLiteral("select"), std::move(row)); },
            [this](Json row) { return run(QStringLiteral("history"), std::move(row)); },
            [this] { ++afterSuccess; },
        };
    }

    // Ends the running action with a result, or with a failure.
    void finish(bool result) { emit finished(result, {}); }
    // The false is a filler: run() looks at the failure first and rethrows it.
    void fail(std::exception_ptr failure) { emit finished(false, std::move(failure)); }

    QStringList calls;
    // Grows when the sidebar calls the third action, which the tests expect after a true result
    // and not after a false one or a failure.
    int afterSuccess = 0;
    // When set, actions finish at once with this result.
    std::optional<bool> immediate;

signals:
    // Both outcomes travel in one signal, so run() has a single thing to wait for. One emission
    // wakes every run() that is waiting at that moment.
    void finished(bool result, std::exception_ptr failure);

private:
    // The arguments are taken by value because the coroutine goes on after its caller has
    // returned; references could dangle once it is suspended.
    QCoro::Task<bool> run(QString name, Json row)
    {
        // Logged before any waiting, as "select:p1" for example, so a test can check the call
        // while the action is still running.
        calls << name + QLatin1Char(':') + QString::fromStdString(row["id"].get<std::string>());
        if (immediate)
            co_return *immediate;
        // A signal sent before this point is lost, so a test has to start the action first and
        // call finish() or fail() afterwards.
        const auto [result, failure] = co_await qCoro(this, &ScriptedActions::finished);
        // Rethrowing here makes the failure reach the awaiting code as if the action itself had
        // thrown it.
        if (failure)
            std::rethrow_exception(failure);
        co_return result;
    }
};

class ConversationSidebarTest : public testing::Test
{
protected:
    ConversationSidebarTest()
        : m_sidebar(std::make_unique<ConversationSidebar>(m_chats, m_actions.actions(), &m_storage))
    {
        // The sidebar lists this chat under "ide:c1", and the tests look it up by that id, not by
        // "c1".
        m_chats.setChats({{{"id", "c1"}, {"project_id", nullptr}, {"name", "Из VS Code"}, {"directory", "/srv/app"}, {"can_continue", true}}});
        model().setProjects({{{"id", "p1"}, {"name", "Сайт"}, {"title", nullptr}, {"directory", nullptr}, {"thread_id", "t1"}}});
        m_sidebar->resize(300, 600);
        m_sidebar->show();
    }

    ConversationSidebarModel &model() { return m_sidebar->model(); }
    // Gives null when the row isn't listed, which the filter test uses to see that a tile is gone.
    QWidget *tile(const char *id) { return m_sidebar->findChild<QWidget *>(QStringLiteral("sidebar-chat-") + QLatin1String(id)); }
    // A press through the window on the title of the tile `id`.
    void pressTitleOf(const char *id)
    {
        // A failed assertion leaves this helper only; the calling test runs on and fails at its
        // own checks.
        auto *title = tile(id)->findChild<QLabel *>(QStringLiteral("sidebar-chat-title"));
        ASSERT_NE(title, nullptr);
        // The click goes to the window, not to the label, so Qt picks the receiving widget as it
        // does for a real press. The sidebar is the top-level widget, so its coordinates are those
        // of the window.
        QTest::mouseClick(m_sidebar->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          title->mapTo(m_sidebar.get(), title->rect().center()));
    }
    QToolButton *refreshButton() { return m_sidebar->findChild<QToolButton *>(QStringLiteral("sidebar-refresh")); }
    QString emptyText()
    {
        auto *label = m_sidebar->findChild<QLabel *>(QStringLiteral("sidebar-empty"));
        return label ? label->text() : QString();
    }
    void settle() { QCoreApplication::processEvents(); }
    // The text must match in full, and labels that exist but are hidden don't count.
    bool shows(const QString &text)
    {
        const QList<QLabel *> labels = m_sidebar->findChildren<QLabel *>();
        return std::any_of(labels.begin(), labels.end(),
                           [&](QLabel *label) { return label->isVisible() && label->text() == text; });
    }

    // Members are destroyed in reverse order, so the sidebar goes before the chats, actions and
    // storage it was given. Keep it last.
    test::ScriptedVscodeChats m_chats;
    ScriptedActions m_actions;
    PageStorage m_storage;
    std::unique_ptr<ConversationSidebar> m_sidebar;
};

TEST_F(ConversationSidebarTest, ListsProjectsThenChatsAndFiltersByTheQuery)
{
    settle();
    EXPECT_FALSE(shows(QStringLiteral("Переключение станет доступно после завершения задачи или подключения.")));
    ASSERT_NE(tile("p1"), nullptr);
    ASSERT_NE(tile("ide:c1"), nullptr);
    EXPECT_EQ(tile("p1")->findChild<QToolButton *>(QStringLiteral("sidebar-chat-history")), nullptr);
    EXPECT_NE(tile("ide:c1")->findChild<QToolButton *>(QStringLiteral("sidebar-chat-history")), nullptr);

    // The query has spaces around it and another letter case, yet must find the chat by its
    // directory "/srv/app". The project has no directory, and its name doesn't match.
    QTest::keyClicks(m_sidebar->findChild<QLineEdit *>(QStringLiteral("sidebar-chat-search")), QStringLiteral(" SRV "));
    settle();
    EXPECT_EQ(tile("p1"), nullptr);
    EXPECT_NE(tile("ide:c1"), nullptr);

    model().setQuery(QStringLiteral("ничего"));
    settle();
    EXPECT_EQ(emptyText(), QStringLiteral("Чаты не найдены"));
}

TEST_F(ConversationSidebarTest, AnEmptyListInvitesToConnect)
{
    m_chats.setChats({});
    model().setProjects({});
    settle();
    EXPECT_EQ(emptyText(), QStringLiteral("Чатов пока нет. Подключите помощника и обновите список."));
}

TEST_F(ConversationSidebarTest, ATapSwitchesAndThenRunsTheAfterSuccessAction)
{
    // With a result ready at once, the whole action ends inside the click and needs no waiting.
    m_actions.immediate = true;
    settle();
    pressTitleOf("p1");
    EXPECT_EQ(m_actions.calls, QStringList{QStringLiteral("select:p1")});
    EXPECT_EQ(m_actions.afterSuccess, 1);
    EXPECT_FALSE(model().busy());

    // A false result is no failure, but it must not trigger the follow-up: the count stays at 1
    // from the first press.
    m_actions.immediate = false;
    pressTitleOf("p1");
    EXPECT_EQ(m_actions.afterSuccess, 1);
}

TEST_F(ConversationSidebarTest, WhileSwitchingIsNotAllowedOnlyTheHistoryOpens)
{
    model().setSwitchingAllowed(false);
    settle();
    EXPECT_FALSE(refreshButton()->isEnabled());
    EXPECT_TRUE(shows(QStringLiteral("Переключение станет доступно после завершения задачи или подключения.")));

    // Neither a press on the title nor a refresh may reach the scripted objects while switching is
    // off.
    pressTitleOf("p1");
    QCoro::Task<> refreshing = model().refresh();
    EXPECT_TRUE(m_actions.calls.isEmpty());
    EXPECT_EQ(m_chats.refreshes, 0);

    // Opening the history is exempt from the ban. It still makes the model busy, and a true result
    // runs the follow-up just as a switch does.
    QTest::mouseClick(tile("ide:c1")->findChild<QToolButton *>(QStringLiteral("sidebar-chat-history")), Qt::LeftButton);
    EXPECT_EQ(m_actions.calls, QStringList{QStringLiteral("history:ide:c1")});
    EXPECT_TRUE(model().busy());
    m_actions.finish(true);
    ASSERT_TRUE(test::waitUntil([&] { return !model().busy(); }));
    EXPECT_EQ(m_actions.afterSuccess, 1);
}

TEST_F(ConversationSidebarTest, ASecondActionWhileOneRunsDoesNothing)
{
    // Not finished yet, so the model stays busy until finish() below. Row 0 is the project and row
    // 1 the chat.
    QCoro::Task<> first = model().select(model().rows()[0]);
    ASSERT_TRUE(model().busy());
    settle();
    EXPECT_FALSE(refreshButton()->isEnabled());
    EXPECT_FALSE(tile("p1")->isEnabled());
    // Both calls come while the first action is waiting. The log keeps its single entry, so they
    // were turned away before reaching the actions.
    QCoro::Task<> second = model().select(model().rows()[1]);
    QCoro::Task<> history = model().openHistory(model().rows()[1]);
    EXPECT_EQ(m_actions.calls, QStringList{QStringLiteral("select:p1")});
    m_actions.finish(false);
    ASSERT_TRUE(test::waitUntil([&] { return !model().busy(); }));
    EXPECT_EQ(m_actions.afterSuccess, 0);
}

TEST_F(ConversationSidebarTest, AFailureShowsItsOwnMessageUntilTheNextAction)
{
    QCoro::Task<> select = model().select(model().rows()[0]);
    m_actions.fail(std::make_exception_ptr(ValidationFailure(QStringLiteral("Дождитесь завершения текущей задачи"))));
    ASSERT_TRUE(test::waitUntil([&] { return !model().busy(); }));
    EXPECT_EQ(model().error(), QStringLiteral("Дождитесь завершения текущей задачи"));
    settle();
    EXPECT_TRUE(shows(QStringLiteral("Дождитесь завершения текущей задачи")));
    // The list is as it was, and usable again.
    EXPECT_EQ(model().rows().size(), 2u);

    // Holding the refresh keeps it unfinished, which lets the next check see that the old error
    // goes when an action starts, not when it ends.
    m_chats.holdRefresh = true;
    QCoro::Task<> refreshing = model().refresh();
    EXPECT_FALSE(model().error().has_value());
    // Set while the refresh is held, so the release delivers an empty chat list. The rows drop
    // from two to one because the project doesn't come from the chats.
    m_chats.nextChats = JsonArray{};
    m_chats.release();
    ASSERT_TRUE(test::waitUntil([&] { return !model().busy(); }));
    EXPECT_EQ(m_chats.refreshes, 1);
    EXPECT_EQ(model().rows().size(), 1u);
    EXPECT_EQ(m_actions.afterSuccess, 0);
}

TEST_F(ConversationSidebarTest, AResultAfterThePanelWentAwayIsDropped)
{
    QCoro::Task<> select = model().select(model().rows()[0]);
    // The model goes away with the sidebar while the action is suspended. The action waits on
    // m_actions, which is still alive, so finish() does wake it. model() can't be used from here
    // on.
    m_sidebar.reset();
    m_actions.finish(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_actions.afterSuccess, 0);
}

TEST_F(ConversationSidebarTest, TheSelectedRowIsMarked)
{
    model().setSelectedId(QStringLiteral("p1"));
    settle();
    EXPECT_TRUE(tile("p1")->property("selected").toBool());
    EXPECT_FALSE(tile("ide:c1")->property("selected").toBool());
}

TEST_F(ConversationSidebarTest, TilesOfSeveralProjectsSettleAtEveryWidthAndWhereTheListsScrollBarComesAndGoes)
{
    const char *titles[] = {"Привет! Перечисли файлы в папке.", "Сайт", "Электрофотополяризационныйпереключательсостояния",
                            "Бот для заметок, который собирает ссылки из чатов и раз в день пишет короткую сводку"};
    // Odd positions get a directory and even ones none, so both kinds of tile are measured,
    // together with the fixture's chat.
    JsonArray projects;
    for (std::size_t at = 0; at < std::size(titles); ++at)
        projects.push_back({{"id", "p" + std::to_string(at)}, {"name", titles[at]}, {"title", nullptr},
                            {"directory", at % 2 ? Json("/home/u/Проекты/сайт") : Json(nullptr)}, {"thread_id", nullptr}});
    model().setProjects(projects);
    m_sidebar->setFont(test::studioFont());
    QCoreApplication::processEvents();
    EXPECT_TRUE(test::settlesAsAScreen(*m_sidebar));
    auto *list = m_sidebar->findChild<QScrollArea *>(QStringLiteral("sidebar-chat-list"));
    ASSERT_TRUE(list);
    EXPECT_TRUE(test::settlesWhereAnInnerScrollBarComesAndGoes(*m_sidebar, *list, test::widthsUpTo(120, 420, 420)));
}

// The list keeps its scroll position in the page's storage: through a rebuild of its rows, and
// in a sidebar made again on the same storage.
TEST_F(ConversationSidebarTest, TheListKeepsItsScrollPositionInThePagesStorage)
{
    JsonArray projects;
    for (int at = 0; at < 40; ++at)
        projects.push_back({{"id", "p" + std::to_string(at)}, {"name", "Проект " + std::to_string(at)}, {"title", nullptr},
                            {"directory", nullptr}, {"thread_id", nullptr}});
    model().setProjects(projects);
    // Looks the bar up on each call, because the sidebar is replaced halfway through the test.
    const auto bar = [](ConversationSidebar &sidebar) {
        return sidebar.findChild<QScrollArea *>(QStringLiteral("sidebar-chat-list"))->verticalScrollBar();
    };
    // A scroll bar clamps its value to its maximum, so 200 can be set once the laid-out rows give
    // it that much range.
    ASSERT_TRUE(test::waitUntil([&] { return bar(*m_sidebar)->maximum() > 200; }));
    bar(*m_sidebar)->setValue(200);

    model().setProjects(projects);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar(*m_sidebar)->value(), 200) << "a rebuild of the rows";

    // The new sidebar is built before the assignment deletes the old one, so for a moment both use
    // the same storage.
    m_sidebar = std::make_unique<ConversationSidebar>(m_chats, m_actions.actions(), &m_storage);
    model().setProjects(projects);
    m_sidebar->resize(300, 600);
    m_sidebar->show();
    // The new bar has to gain its range through layout before it can stand at 200, hence the wait.
    EXPECT_TRUE(test::waitUntil([&] { return bar(*m_sidebar)->value() == 200; })) << bar(*m_sidebar)->value();
}

} // namespace
} // namespace brevanta

#include "conversation_sidebar_test.moc"
