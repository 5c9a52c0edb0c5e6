/*
 * Checks when a studio looks up the account's current conversation on the relay, and when that
 * conversation takes the place of the local studio. The relay double answers from the fixture's
 * current and status fields, while idle and typed feed the conditions the model asks about. Tests
 * start the model, let its lookups finish through settle, and compare the request count with what
 * is in front. Most outcomes turn on the scope, a string containing the network and device ids,
 * which the model remembers once looked up. The last test runs the same switch inside a whole home
 * window.
 */
#include "app/studio/conversation/desktop_shared_conversation_model.h"

#include "app/design/kit/page_stack.h"
#include "app/studio/conversation/conversation_message_list.h"
#include "app/studio/conversation/desktop_shared_conversation.h"
#include "app/studio/home/coach_home.h"

#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/layout_settling.h"
#include "tests/support/app/link_state.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/pending_work.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace brevanta {
namespace {

using test::waitUntil;

// The studio's shared-conversation switch over a relay double whose current conversation the
// test names.
class SharedConversationTest : public ::testing::Test
{
protected:
    SharedConversationTest()
    {
        relay.authority().trustInThisProcess();
        std::filesystem::create_directories(data.path() / "studio");
        // The handler reads current and status when a request arrives, so a test can change the
        // reply after the fixture is built.
        relay.route(QStringLiteral("GET"), QStringLiteral("/api/conversations/current"),
                    [this](const test::RelayRequest &) { return test::RelayReply::json(current, status); });
        // The device id given here decides whose conversation it is: a reply whose host_id is
        // "this-pc" belongs to this computer.
        test::setLinkState(link, {.signedIn = true, .trusted = true, .deviceId = QStringLiteral("this-pc")});
    }

    ~SharedConversationTest() override
    {
        // The model goes first because it works on the link, which is disposed of next.
        shared.reset();
        link.dispose();
    }

    DesktopSharedConversationModel &start()
    {
        // The two conditions differ in one point: the first also demands an empty field, the
        // second just an idle studio. Both read the fixture at the time of the call, so changing
        // idle or typed tells the model nothing by itself.
        shared = std::make_unique<DesktopSharedConversationModel>(
            link, [this] { return idle && typed.isEmpty(); }, [this] { return idle; });
        return *shared;
    }

    int lookups() const
    {
        // Counts over the relay's whole request log, which keeps growing through a test. Recorded
        // paths carry the "/kelvaro" prefix that the route patterns leave out.
        int count = 0;
        for (const test::RelayRequest &request : relay.requests())
            count += request.path == QStringLiteral("/kelvaro/api/conversations/current");
        return count;
    }

    // Lets every scheduled lookup run and its reply arrive.
    void settle(int expectedLookups)
    {
        // Waits for at least the expected number, then demands exactly that number after another
        // round of events, so that a surplus lookup is caught and not just a missing one. A failed
        // ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(waitUntil([&] { return lookups() >= expectedLookups && !shared->inspecting(); }));
        QCoreApplication::processEvents();
        ASSERT_FALSE(shared->inspecting()) << "no further lookup started";
        ASSERT_EQ(lookups(), expectedLookups);
    }

    // Each of these is built from ones above it: the relay from the clock, the controller from
    // data and clock, the link from the controller and the relay's address.
    test::ManualClock clock;
    test::RelayDouble relay{clock};
    test::TempDir data;
    test::ControllerHarness controller{test::qpath(data.path() / "studio"), clock};
    NetworkLink link{linkHostFor(controller), relay.baseUrl(), false, clock};
    Json current{{"conversation_id", "c1"}, {"host_id", "other-pc"}};
    int status = 200;
    bool idle = true;
    QString typed;
    std::unique_ptr<DesktopSharedConversationModel> shared;
};

TEST_F(SharedConversationTest, AnotherComputersConversationComesToTheFrontOfAnIdleStudio)
{
    DesktopSharedConversationModel &model = start();
    EXPECT_FALSE(model.sharedInFront()) << "it starts local";
    settle(1);
    EXPECT_TRUE(model.sharedInFront());
    EXPECT_EQ(model.sharedScope(), model.scope());
    EXPECT_TRUE(model.scope().endsWith(QStringLiteral("|net1|this-pc")));

    // Signing out puts the local studio in front.
    test::setLinkState(link, {});
    ASSERT_TRUE(waitUntil([&] { return !model.sharedScope(); }));
    EXPECT_FALSE(model.sharedInFront());
}

TEST_F(SharedConversationTest, TypingKeepsTheStudioLocalUntilTheFieldIsEmptied)
{
    typed = QStringLiteral("Сделай");
    DesktopSharedConversationModel &model = start();
    QCoreApplication::processEvents();
    // A start held back by typed text must not record the scope as looked up, or the schedule()
    // below would find nothing left to do.
    EXPECT_EQ(lookups(), 0);
    EXPECT_EQ(model.inspectedScope(), std::nullopt) << "not marked as looked up";
    typed.clear();
    model.schedule();
    settle(1);
    EXPECT_TRUE(model.sharedInFront());
}

TEST_F(SharedConversationTest, ThisComputersOwnConversationShowsOnlyWhenAskedFor)
{
    // The host id now equals the link's device id, so the automatic lookup leaves the studio local
    // yet still records the scope.
    current["host_id"] = "this-pc";
    DesktopSharedConversationModel &model = start();
    settle(1);
    EXPECT_FALSE(model.sharedInFront());
    EXPECT_EQ(model.inspectedScope(), model.scope());
    // An explicit request looks again although the scope is already recorded, which makes the
    // second lookup, and it accepts this computer's own conversation.
    test::runTask(model.requestShared());
    EXPECT_EQ(lookups(), 2);
    EXPECT_TRUE(model.sharedInFront());
}

TEST_F(SharedConversationTest, AReplyWithoutTextIdsSwitchesNothing)
{
    // The first reply has no host_id; the second has one, but its conversation_id is a number
    // instead of text.
    for (const Json &reply : {Json{{"conversation_id", "c1"}}, Json{{"conversation_id", 5}, {"host_id", "other-pc"}}}) {
        SCOPED_TRACE(plainJson(reply));
        current = reply;
        // The previous model is dropped before counting, since assigning a new one inside start()
        // would build it while the old one was still alive.
        shared.reset();
        // The log spans both rounds, so the totals expected are 1 for the first reply and 2 for
        // the second.
        const int before = lookups();
        DesktopSharedConversationModel &model = start();
        settle(before + 1);
        EXPECT_FALSE(model.sharedInFront());
        EXPECT_EQ(model.inspectedScope(), model.scope()) << "the scope stays looked up";
    }
}

TEST_F(SharedConversationTest, BackToLocalStaysUntilTheNetworkChanges)
{
    DesktopSharedConversationModel &model = start();
    settle(1);
    ASSERT_TRUE(model.sharedInFront());
    model.showLocal();
    EXPECT_FALSE(model.sharedInFront());
    link.notifyListeners();
    link.notifyListeners();
    // Still one lookup after two notifications: returning to local keeps the scope recorded.
    settle(1);
    EXPECT_FALSE(model.sharedInFront()) << "the same scope is not looked up again";

    // Another network id makes another scope, so the next notification leads to lookup number two
    // and the shared conversation returns.
    link.setStateForTest({.networkId = QStringLiteral("net2")});
    link.notifyListeners();
    settle(2);
    EXPECT_TRUE(model.sharedInFront());
    EXPECT_TRUE(model.scope().contains(QStringLiteral("|net2|")));
}

TEST_F(SharedConversationTest, NothingSwitchesWhileATaskRunsOrAnAccountChangeIsBlocked)
{
    // A running task holds back the scheduled lookup and the explicit request alike, so the relay
    // sees no request at all.
    idle = false;
    DesktopSharedConversationModel &model = start();
    QCoreApplication::processEvents();
    test::runTask(model.requestShared());
    EXPECT_EQ(lookups(), 0);
    EXPECT_FALSE(model.sharedInFront());

    idle = true;
    test::runTask(model.requestShared());
    ASSERT_TRUE(model.sharedInFront());
    bool blocked = true;
    // The guard refers to a local variable, so it has to be unregistered under the same key before
    // this test ends; the fixture's link outlives the variable.
    link.registerAccountGuard(this, [&] { return blocked; });
    model.showLocal();
    EXPECT_TRUE(model.sharedInFront()) << "no way back while an account change is blocked";
    blocked = false;
    model.showLocal();
    EXPECT_FALSE(model.sharedInFront());
    link.unregisterAccountGuard(this);
}

TEST_F(SharedConversationTest, TheWindowsBackActionStaysWhileTheSharedConversationIsInFront)
{
    DesktopSharedConversationModel &model = start();
    EXPECT_FALSE(model.holdsBack());
    // The stack starts with a bare root page, and the shared view is pushed as the second, so
    // canPop() tells whether that view is still there.
    PageStack window(new QWidget);
    auto *view = new DesktopSharedConversation(model, new QWidget, [] { return new QWidget; });
    window.push(view, QStringLiteral("Студия"));
    settle(1);
    ASSERT_TRUE(model.sharedInFront());
    EXPECT_TRUE(model.holdsBack());
    // back() reports false and pops nothing while the model holds it. Once the model is local
    // again the same call succeeds and leaves the root alone on the stack.
    EXPECT_FALSE(window.back());
    EXPECT_TRUE(window.canPop()) << "the shared conversation is still on screen";

    model.showLocal();
    EXPECT_FALSE(model.holdsBack());
    EXPECT_TRUE(window.back());
    EXPECT_FALSE(window.canPop());
}

TEST_F(SharedConversationTest, AFailedLookupIsNotRepeatedOnItsOwnButOnRequest)
{
    current = {{"detail", "busy"}};
    status = 503;
    DesktopSharedConversationModel &model = start();
    settle(1);
    EXPECT_FALSE(model.sharedInFront());
    // The failed attempt counts as done for this scope, so a notification does not retry it and
    // the total stays at 1 until requestShared() raises it to 2.
    link.notifyListeners();
    settle(1);
    test::runTask(model.requestShared());
    EXPECT_EQ(lookups(), 2);
}

TEST_F(SharedConversationTest, TheSharedConversationInFrontOfTheStudioSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes)
{
    // The other computer's conversation, long enough to scroll, and what the remote control reads beside it.
    Json messages = Json::array();
    for (int index = 0; index < 8; ++index) {
        messages.push_back({{"role", index % 2 ? "assistant" : "user"},
                            {"text", "Собери ссылки из чатов за неделю и напиши короткую сводку с выводами " + std::to_string(index)},
                            {"archive_item_id", "item-" + std::to_string(index)}});
    }
    // One object serves both the current-conversation lookup and the host view route below, so the
    // switch and the remote control agree on the conversation.
    current = {{"conversation_id", "c1"}, {"host_id", "other-pc"}, {"selected_id", "p1"}, {"online", true},
               {"projects", Json::array({{{"id", "p1"}, {"name", "Заметки"}}})}, {"messages", messages}};
    relay.route(QStringLiteral("GET"), QStringLiteral("/api/me"), [](const test::RelayRequest &) {
        return test::RelayReply::json({{"id", "this-pc"}, {"network_id", "net1"}, {"trusted", true}, {"username", "anna"}});
    });
    relay.route(QStringLiteral("GET"), QStringLiteral("/api/devices"), [](const test::RelayRequest &) {
        return test::RelayReply::json(Json::array({{{"id", "other-pc"}, {"name", "Рабочий"}, {"kind", "host"}, {"trusted", true}}}));
    });
    relay.route(QStringLiteral("GET"), QStringLiteral("/api/hosts/*/view"),
                [this](const test::RelayRequest &) { return test::RelayReply::json(current); });
    relay.route(QStringLiteral("GET"), QStringLiteral("/api/jobs"),
                [](const test::RelayRequest &) { return test::RelayReply::json(Json::array()); });
    // The home takes its link by ownership, so it gets one of its own with its state set before
    // the move; the fixture's link stays behind.
    auto homeLink = std::make_unique<NetworkLink>(linkHostFor(controller), relay.baseUrl(), false, clock);
    test::setLinkState(*homeLink, {.signedIn = true, .trusted = true, .deviceId = QStringLiteral("this-pc")});
    {
        // The enclosing block ends the window's life before settlePendingWork() runs, so that
        // check covers what remains after the window has been torn down.
        auto *home = new CoachHome(controller, std::move(homeLink), clock, [](QString) -> QCoro::Task<> { co_return; });
        PageStack window(home);
        window.resize(1280, 800);
        window.setFont(test::studioFont());
        window.show();
        ASSERT_TRUE(waitUntil([&] { return home->shared().sharedInFront(); }));
        // The switch can precede the messages, so this waits for a list that is visible within the
        // window and holds all eight; a hidden list would not do.
        ASSERT_TRUE(waitUntil([&] {
            const QList<ConversationMessageList *> lists = window.findChildren<ConversationMessageList *>();
            return std::any_of(lists.begin(), lists.end(), [&](const ConversationMessageList *list) {
                return list->isVisibleTo(&window) && list->count() == 8;
            });
        })) << "the other computer's messages in front";
        EXPECT_TRUE(test::settlesAsAScreen(window));
    }
    EXPECT_TRUE(test::settlePendingWork());
}

} // namespace
} // namespace brevanta
