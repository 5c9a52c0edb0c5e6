/*
 * Plays a signed-in computer's link against a relay that keeps state. The fixture signs the device
 * in on the relay first and hands the link the token it got back, so both agree on who is calling.
 * The tests then run the link's tasks to their end and move the clock by hand, covering a bridge
 * held through three minutes, a file's path from upload to deletion, and a VS Code chat's path
 * from catalogue entry to paged history. File and chat states are asked of the relay anew after a
 * step, because a copy taken earlier would not change.
 */
#include "tests/app/network/link_fixture.h"

#include "local_relay/relay_world.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/wait_until.h"

#include "app/control/conversation_scrollback.h"
#include "app/network/vscode_history_source.h"
#include "app/network/vscode_history_sync.h"
#include "app/resources/file_exchange.h"

#include <QFile>

#include <string>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

// A computer's link signed in on the tests' stateful relay, as the demo and the local stand-in
// run them.
class RelayWorldLinkTest : public LinkTest
{
protected:
    RelayWorldLinkTest()
    {
        // The relay issues the token for host-1, so the device id here has to be the same one; the
        // lease test expects it as owner.
        link.setStateForTest({.token = world.signIn(QStringLiteral("host-1"), QStringLiteral("Компьютер"), true),
                              .deviceId = QStringLiteral("host-1"),
                              .networkId = RelayWorld::network,
                              .signedIn = true,
                              .trusted = true});
    }

    RelayWorld world{relay, clock};
};

TEST_F(RelayWorldLinkTest, AnUpBridgeStaysOneConnectionForMinutesAndItsLeaseIsKept)
{
    runTask(link.enable());
    ASSERT_TRUE(link.connected()) << link.connectionStatus().toStdString();

    // Three minutes of watchdog ticks, each ping's answer let in before the clock moves on.
    const int pingEvery = int(NetworkLink::pingPeriod / NetworkLink::watchdogPeriod);
    // 36 ticks of 5 s make 180 s. On a tick that is a multiple of pingEvery the wait also needs
    // lastFrameAt to equal the present clock, which an answer can satisfy only before the next
    // advance.
    for (int step = 1; step <= 36; ++step) {
        clock.advance(NetworkLink::watchdogPeriod);
        const bool pinged = step % pingEvery == 0;
        ASSERT_TRUE(waitUntil([&] { return !link.recovering() && (!pinged || link.lastFrameAt() == clock.monotonicMs()); }))
            << "no answer to the ping at " << step * 5 << " s";
    }

    EXPECT_TRUE(link.connected());
    EXPECT_EQ(link.connectionStatus(), "Пульт подключён");
    // A link that dropped and came back would also read as connected, so the count of bridges is
    // what shows that the first one lasted.
    EXPECT_EQ(relay.bridges().size(), 1) << "the bridge was opened again";

    runTask(link.autoHost().tick());
    ASSERT_TRUE(link.autoHost().lastLease().has_value()) << "the relay's lease passes the link's checks";
    const Json lease(*link.autoHost().lastLease());
    EXPECT_EQ(lease.at("owner"), "host-1");
    EXPECT_EQ(lease.at("owner_instance"), link.autoHost().instanceId().toStdString());
}

TEST_F(RelayWorldLinkTest, AFileSharedThroughTheRelayIsSavedWholeAndConfirmed)
{
    TempDir outside;
    const QByteArray content = "план на неделю\n";
    const QString sent = qpath(outside / "plan.txt");
    QFile file(sent);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing flushes QFile's buffer; until then the exchange could read a short or empty file.
    file.close();

    FileExchange exchange(link, controller.directory);
    FileExchange::Sending sharing;
    sharing.shared = true;
    const JsonObject record = runTask(exchange.send(sent, QStringLiteral("план.txt"), QStringLiteral("host-1"), sharing));
    const auto listed = [&] { return Json(runTask(link.call(QStringLiteral("/api/files/shared")))).at("items"); };
    ASSERT_EQ(listed().size(), 1u);
    EXPECT_EQ(listed()[0].at("state"), "ready") << "the upload matched what was declared";

    // get_ref hands out a reference into this copy, so it must live until the saving task has
    // finished.
    const Json ready = listed()[0];
    EXPECT_TRUE(runTask(exchange.saveOnPhone(ready.get_ref<const JsonObject &>(), {})));
    const QString id = QString::fromStdString(record.at("id").get<std::string>());
    QFile saved(profileFile(QStringLiteral("received_files/") + id + QStringLiteral("/план.txt")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), content);
    EXPECT_EQ(listed()[0].at("state"), "delivered");
    EXPECT_EQ(listed()[0].at("saved_on_this_device"), true);

    runTask(link.callDelete(QStringLiteral("/api/transfers/") + id));
    EXPECT_EQ(listed(), Json::array());
}

// A VS Code thread of `finished` answers in a completed turn and one in a turn in progress.
Json vscodeThread(int finished)
{
    // Answers are numbered from 1 and the running turn adds one more message, so vscodeThread(45)
    // holds 46: a1 to a45, then p1.
    Json done = Json::array();
    for (int i = 1; i <= finished; ++i)
        done.push_back({{"type", "agentMessage"}, {"id", "a" + std::to_string(i)}, {"text", "ответ " + std::to_string(i)}});
    const Json running = Json::array({{{"type", "agentMessage"}, {"id", "p1"}, {"text", "пишу…"}}});
    return Json{{"id", "t1"},
                {"turns",
                 {{{"id", "u1"}, {"status", "completed"}, {"items", done}},
                  {{"id", "u2"}, {"status", "inProgress"}, {"items", running}}}}};
}

TEST_F(RelayWorldLinkTest, AVscodeChatIsUploadedWhenAskedForAndReadBackPageByPage)
{
    JsonArray chats{
        {{"id", "t1"}, {"project_id", "vscode-1"}, {"name", "Разбор логов"}, {"archived", false}, {"updated_at", "2026-02-01"}}};
    // The sync's callback captures this by reference, so assigning a new thread later changes what
    // the next upload reads.
    Json thread = vscodeThread(45);
    VscodeHistorySync sync{{link.relayCall(), [] { return std::optional<QString>(QStringLiteral("this computer")); },
                            [&chats]() -> const JsonArray & { return chats; },
                            [&chats](const Json &threadId, const Json &conversationId) {
                                // Stores the id the sync reports in the chat itself, so that
                                // chats[0] carries it when it is passed to vscodeHistory.
                                for (Json &entry : chats) {
                                    if (entry.at("id") == threadId)
                                        entry["conversation_id"] = conversationId;
                                }
                            },
                            [&thread](QString) -> QCoro::Task<Json> { co_return thread; }, [] {},
                            []() -> QCoro::Task<> { co_return; }, [] {}},
                           clock};
    // The clock moves on after the tick, so each pass runs 3 s later than the one before it.
    const auto pass = [&] {
        runTask(sync.tick());
        clock.advance(3s);
    };
    pass();
    ASSERT_TRUE(chats[0].contains("conversation_id")) << "the catalogue went up";
    const JsonArray catalogue = runTask(link.vscodeCatalog(QStringLiteral("host-1")));
    ASSERT_EQ(catalogue.size(), 1u);
    EXPECT_EQ(catalogue[0].at("name"), "Разбор логов");
    EXPECT_EQ(catalogue[0].at("conversation_id"), chats[0].at("conversation_id"));

    VscodeHistorySource source = runTask(link.vscodeHistory(chats[0], QStringLiteral("host-1")));
    const auto status = [&] { return Json(runTask(source.status())); };
    EXPECT_EQ(status().at("history_state"), "not_loaded");
    pass();
    EXPECT_EQ(status().at("history_state"), "not_loaded") << "nothing goes up before someone reads it";
    // Loading only queues the request; the messages go up on the computer's next pass, hence
    // "queued" here and "ready" after it.
    runTask(source.load(false));
    EXPECT_EQ(status().at("history_state"), "queued");
    pass();
    const Json loaded = status();
    EXPECT_EQ(loaded.at("history_state"), "ready");
    EXPECT_EQ(loaded.at("archive_total"), 46);
    EXPECT_EQ(loaded.at("history_has_pending"), true);

    // The pages pass the reader's own checks.
    ConversationScrollback scrollback(source.page, [&] { return std::optional(source.id); });
    scrollback.observe(source.id, loaded);
    ASSERT_TRUE(waitUntil([&] { return !scrollback.loading() && scrollback.loaded(); }));
    ASSERT_FALSE(scrollback.error().has_value()) << scrollback.error()->toStdString();
    // The first page is the newest 40 of 46: answers 7 to 45 and the pending one. older() then
    // brings the remaining 6, so answer 1 comes to the front and nothing older is left.
    EXPECT_EQ(scrollback.messages().size(), 40u);
    EXPECT_EQ(scrollback.messages().back()->at("text"), "пишу…");
    EXPECT_EQ(scrollback.messages().back()->value("pending", false), true);
    scrollback.older();
    ASSERT_TRUE(waitUntil([&] { return !scrollback.loading(); }));
    ASSERT_FALSE(scrollback.error().has_value());
    ASSERT_EQ(scrollback.messages().size(), 46u);
    EXPECT_EQ(scrollback.messages().front()->at("text"), "ответ 1");
    EXPECT_FALSE(scrollback.hasOlder());

    // The new date alone goes up with the next pass. No one has asked for the history again, so it
    // turns stale instead of being uploaded.
    chats[0]["updated_at"] = "2026-02-02";
    pass();
    EXPECT_EQ(status().at("history_state"), "stale") << "the chat changed on the computer since";
    runTask(source.load(true));
    // Replaced after the request and before the pass: the upload reads the thread as it is when
    // the pass runs, giving 47 + 1 = 48 messages.
    thread = vscodeThread(47);
    pass();
    EXPECT_EQ(status().at("history_state"), "ready");
    EXPECT_EQ(status().at("archive_total"), 48);
}

} // namespace
} // namespace brevanta::test
