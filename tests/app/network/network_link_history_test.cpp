/*
 * Drives one NetworkLink against a relay double and checks where chat history may come from and go
 * to. The first tests page the catalogue of another computer's chats, the next turn one chat into
 * a VscodeHistorySource, through the relay or from the local agent, and the last ones upload
 * history. What ties them together is the account: a source or a reply belongs to the network,
 * device and sign-in it was asked under, and a change of these while work is under way ends in a
 * refusal. Most tests set the link's state and the relay's replies, run a task, then compare
 * results and recorded requests.
 */
#include "tests/app/network/link_history_fixture.h"

#include <QTimer>

#include <sstream>

namespace brevanta {
namespace {

using test::conversationId;
using test::LinkHistory;

TEST_F(LinkHistory, TheCatalogueFollowsItsCursorsWithEncodedQueries)
{
    // The first page mixes a chat with the number 5, and its cursor "a b" holds a space, so one
    // run covers both the filtering of entries and the encoding of the cursor. The null cursor of
    // the third page ends the walk.
    routes.catalogPages = {catalogPage({{{"id", "t1"}}, 5}, "a b"), catalogPage({{{"id", "t2"}}}, "c"),
                           catalogPage({{{"id", "t3"}}}, nullptr)};
    const JsonArray entries = test::runTask(link.vscodeCatalog(QStringLiteral("dev 2")));
    EXPECT_EQ(Json(entries), (Json{{{"id", "t1"}}, {{"id", "t2"}}, {{"id", "t3"}}})) << "entries that are no objects are left out";
    const auto pages = requestsTo(QStringLiteral("/api/vscode-history/catalog"));
    ASSERT_EQ(pages.size(), 3);
    // The first request carries no cursor at all. Spaces become plus signs in both values, so "dev
    // 2" goes out as dev+2 and "a b" as a+b.
    EXPECT_EQ(pages[0].query, QStringLiteral("host_id=dev+2"));
    EXPECT_EQ(pages[1].query, QStringLiteral("host_id=dev+2&cursor=a+b"));
}

// A relay that keeps giving new cursors for pages that add no chat is not followed further.
TEST_F(LinkHistory, TheCatalogueEndsAtAPageThatAddsNoChat)
{
    // The second page repeats t1 and adds a number, so it brings nothing new although its cursor
    // "b" is new. The walk stops there without an error: t2 is ready on a third page but is not
    // asked for, which leaves two requests.
    routes.catalogPages = {catalogPage({{{"id", "t1"}}}, "a"), catalogPage({{{"id", "t1"}}, 5}, "b"),
                           catalogPage({{{"id", "t2"}}}, nullptr)};
    EXPECT_EQ(Json(test::runTask(link.vscodeCatalog(QStringLiteral("dev2")))), (Json{{{"id", "t1"}}}));
    EXPECT_EQ(requestsTo(QStringLiteral("/api/vscode-history/catalog")).size(), 2);
}

TEST_F(LinkHistory, TheCatalogueRefusesRepeatedCursorsOldServersAndAChangedAccount)
{
    // The cursors run a, b, a. The repeat shows only once the third page has arrived, hence three
    // requests before the refusal, and the chats read so far are not returned.
    routes.catalogPages = {catalogPage({{{"id", "t1"}}}, "a"), catalogPage({{{"id", "t2"}}}, "b"), catalogPage({{{"id", "t3"}}}, "a")};
    EXPECT_EQ(catalogFailure(), QStringLiteral("Повтор страницы каталога"));
    EXPECT_EQ(requestsTo(QStringLiteral("/api/vscode-history/catalog")).size(), 3);

    // These routes take over from the earlier ones on the same relay, whose request log goes on:
    // three requests from before and one more make four. The protocol is judged on the first page,
    // so its cursor "a" is not followed.
    test::RelayHistoryRoutes older{relay};
    older.catalogPages = {Json{{"protocol", 2}, {"items", Json::array()}, {"next_cursor", "a"}}};
    EXPECT_EQ(catalogFailure(), QStringLiteral("Обновите сервер полной истории"));
    EXPECT_EQ(requestsTo(QStringLiteral("/api/vscode-history/catalog")).size(), 4);

    test::RelayHistoryRoutes signingOut{relay};
    // An empty page with a null cursor would end the catalogue normally. The sign-out happens
    // while the relay handles that page, so the refusal can only come from a check of the account
    // made after the reply.
    signingOut.catalogPages = {catalogPage(Json::array(), nullptr)};
    signingOut.duringCatalogPage = [&] { link.setStateForTest({.signedIn = false}); };
    EXPECT_EQ(catalogFailure(), QStringLiteral("Изменился аккаунт"));
}

// A relay that pages on with a new chat and a new cursor every time is followed for 1000 cursors only.
TEST_F(LinkHistory, TheCatalogueRefusesMoreThanAThousandPages)
{
    // One connection for every page: the cap is what is checked, not a thousand handshakes.
    relay.keepConnectionsAlive();
    // Makes 1002 pages, c0 to c1001, one more than will be asked for, so the walk is ended by its
    // cap and not by a relay that has run out of pages.
    for (int page = 0; page <= 1001; ++page)
        routes.catalogPages.push_back(catalogPage({{{"id", "t" + std::to_string(page)}}}, "c" + std::to_string(page)));
    EXPECT_EQ(catalogFailure(), QStringLiteral("Каталог чатов слишком длинный"));
    // One request without a cursor and 1000 with the cursors c0 to c999 make 1001. The page they
    // end on offers c1000, and that cursor is refused instead of followed.
    EXPECT_EQ(requestsTo(QStringLiteral("/api/vscode-history/catalog")).size(), 1001);
}

TEST_F(LinkHistory, AnotherComputersChatIsReadThroughTheRelay)
{
    routes.conversation = {{"conversation_id", conversationId}, {"history_total", 12}, {"history_state", "loading"}};
    routes.messages = {{"items", Json::array()}};
    const VscodeHistorySource source = relaySource();
    // The host and the thread go out together, and the conversation id that comes back is what
    // later requests are addressed by.
    EXPECT_EQ(requestsTo(QStringLiteral("/api/vscode-history/resolve"))[0].query, QStringLiteral("host_id=dev-2&thread_id=t1"));
    // The account's identity is part of the source's id, so the same conversation read under
    // another network or device gets a different id.
    EXPECT_EQ(source.id, link.historyIdentity() + QStringLiteral("|dev-2|c0ffee"));
    EXPECT_TRUE(source.valid());

    const QString pages = QStringLiteral("/api/conversations/c0ffee/messages?before=0&limit=40");
    test::runTask(source.page(pages));
    // The caller's path is kept and include_pending=1 is added to its query, so callers don't ask
    // for pending messages themselves.
    EXPECT_EQ(requestsTo(QStringLiteral("/api/conversations/c0ffee/messages"))[0].query,
              QStringLiteral("before=0&limit=40&include_pending=1"));
    // A source serves the pages of its own conversation only. The path is compared before anything
    // is sent, so the relay sees no request for the other one.
    EXPECT_EQ(test::failureMessage([&] { test::runTask(source.page(QStringLiteral("/api/conversations/other/messages?before=0"))); }),
              QStringLiteral("Изменился источник истории"));
    EXPECT_TRUE(requestsTo(QStringLiteral("/api/conversations/other/messages")).empty());

    // A failed load does not throw. The source keeps the failure and lays it over the next status:
    // the relay still says "loading", but the caller gets "error" and a text that ends in the
    // relay's detail. The relay's history_total of 12 comes out as archive_total.
    routes.load = test::RelayReply::json({{"detail", "Компьютер недоступен"}}, 503);
    test::runTask(source.load(true));
    EXPECT_EQ(requestsTo(QStringLiteral("/api/vscode-history/c0ffee/load"))[0].json(), (Json{{"force", true}}));
    const JsonObject status = test::runTask(source.status());
    EXPECT_EQ(status.at("archive_total"), 12);
    EXPECT_EQ(status.at("history_error"), "Не удалось загрузить всю переписку: Компьютер недоступен");
    EXPECT_EQ(status.at("history_state"), "error");

    routes.load = test::RelayReply::json({{"ok", true}});
    test::runTask(source.load(false));
    EXPECT_EQ(test::runTask(source.status()).count("history_error"), 0u) << "a successful load clears the failure";

    // Losing trust makes the source stale for good measure on both paths: status and page each
    // refuse, with different texts. The single messages request is the one made earlier, so the
    // page is refused before it reaches the relay.
    link.setStateForTest({.trusted = false});
    EXPECT_FALSE(source.valid());
    EXPECT_EQ(test::failureMessage([&] { test::runTask(source.status()); }), QStringLiteral("Изменился аккаунт"));
    EXPECT_EQ(test::failureMessage([&] { test::runTask(source.page(pages)); }), QStringLiteral("Изменился источник истории"));
    EXPECT_EQ(requestsTo(QStringLiteral("/api/conversations/c0ffee/messages")).size(), 1) << "no page is asked for another account";
}

TEST_F(LinkHistory, AResolutionToAnotherThreadHostOrNoConversationIsRefused)
{
    // A resolution that matches the request in full. Each case below spoils one field of it, so a
    // refusal can be put down to that field alone.
    const Json good{{"thread_id", "t1"}, {"host_id", "dev-2"}, {"conversation_id", conversationId}};
    // The answer must name the thread and host that were asked for. The conversation id becomes
    // part of request paths, as in /api/conversations/c0ffee/messages, so an id like "../me" would
    // lead to a different address and is refused just as null is.
    for (const auto &[key, value] : std::vector<std::pair<std::string, Json>>{
             {"thread_id", "t2"}, {"host_id", "dev-3"}, {"conversation_id", nullptr}, {"conversation_id", "../me"}}) {
        SCOPED_TRACE(key + "=" + value.dump());
        routes.resolved = good;
        routes.resolved[key] = value;
        EXPECT_EQ(test::failureMessage([&] { test::runTask(link.vscodeHistory(Json{{"vscode_id", "t1"}, {"id", "x"}}, QStringLiteral("dev-2"))); }),
                  QStringLiteral("Изменился источник истории"));
    }
    EXPECT_EQ(requestsTo(QStringLiteral("/api/vscode-history/resolve"))[0].query, QStringLiteral("host_id=dev-2&thread_id=t1"))
        << "a chat's vscode_id wins over its id";

    // So is a good resolution that arrives after the account changed.
    relay.route(QStringLiteral("GET"), QStringLiteral("/api/vscode-history/resolve"), [&](const test::RelayRequest &) {
        // The network changes inside the handler, after the request went out under net-1 and
        // before its answer is read. The reply itself is good, so only comparing the account
        // before and after can refuse it.
        link.setStateForTest({.networkId = QStringLiteral("net-2")});
        return test::RelayReply::json(good);
    });
    EXPECT_EQ(test::failureMessage([&] { test::runTask(link.vscodeHistory(Json{{"id", "t1"}}, QStringLiteral("dev-2"))); }),
              QStringLiteral("Изменился источник истории"));
}

TEST_F(LinkHistory, ARemoteControlMustBeSignedInAndTrusted)
{
    // The third argument makes this link a remote control. Its state gets a device id but neither
    // a sign-in nor trust, and the call must fail before it touches the relay.
    NetworkLink control(linkHostFor(controller), relay.baseUrl(), true, clock);
    control.setStateForTest({.deviceId = QStringLiteral("phone")});
    EXPECT_EQ(test::failureMessage([&] { test::runTask(control.vscodeHistory(Json{{"id", "t1"}}, QStringLiteral("dev-1"))); }),
              QStringLiteral("Войдите в свою сеть и подтвердите устройство"));
    EXPECT_TRUE(relay.requests().isEmpty());
}

// The history is bound to a network only while the bridge is up for a signed-in, trusted computer.
TEST_F(LinkHistory, TheHistoryScopeNeedsTheBridgeUpForASignedInTrustedComputer)
{
    EXPECT_EQ(link.historyScope(), std::nullopt);
    link.setStateForTest({.connected = true});
    // The scope is the relay's address, the network and the device, joined by bars. The identity
    // extends it by two flags, so it can change while those three stay the same.
    EXPECT_EQ(link.historyScope(), relay.baseUrl().toString() + QStringLiteral("|net-1|dev-1"));
    EXPECT_EQ(link.historyIdentity(), relay.baseUrl().toString() + QStringLiteral("|net-1|dev-1|true|true"));

    // Each case takes away one condition while the bridge stays up. An empty optional clears the
    // network id, whereas a field left out of the state keeps its value.
    const struct
    {
        const char *name;
        NetworkLink::TestState state;
    } cases[] = {
        {"no network", {.networkId = std::optional<QString>()}},
        {"signed out", {.signedIn = false}},
        {"not trusted", {.trusted = false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        link.setStateForTest(c.state);
        EXPECT_EQ(link.historyScope(), std::nullopt);
        // Puts back what any case may have changed. The connected flag is not listed and is still
        // set, as the scope's return shows; without that check a later case could pass for the
        // wrong reason.
        link.setStateForTest({.networkId = QStringLiteral("net-1"), .signedIn = true, .trusted = true});
        ASSERT_TRUE(link.historyScope());
    }
}

TEST_F(LinkHistory, TheVscodeUploaderIsBoundToTheNetworkAndItsCatalogue)
{
    link.setStateForTest({.connected = true});
    // The uploader works from the chats held by the controller, and the time of their last check
    // is set to the clock's present so that the list counts as current.
    controller.vscodeChats = {Json{{"id", "t1"}, {"project_id", "vscode-x"}, {"name", "Чат"}, {"archived", false}, {"updated_at", 1}}};
    controller.vscodeCheckedAt = utcIsoText(clock.wallMs());
    answer(QStringLiteral("POST"), QStringLiteral("/api/vscode-history/catalog"),
           test::RelayReply::json({{"protocol", 1}, {"items", {{{"id", "t1"}, {"conversation_id", "c1"}}}}}));
    answer(QStringLiteral("GET"), QStringLiteral("/api/vscode-history/work"), test::RelayReply::json({{"protocol", 1}, {"items", Json::array()}}));
    test::runTask(link.vscodeArchive().tick());
    // The first pass claims the local history by writing the link's scope to the owner file. Later
    // passes compare against it before they upload.
    EXPECT_EQ(readProfileFile(QStringLiteral("conversation-source-owner.json")),
              QByteArray::fromStdString(plainJson({{"schema", 1}, {"scope", link.archiveOwnerScope()}})));
    ASSERT_EQ(requestsTo(QStringLiteral("/api/vscode-history/catalog")).size(), 1);
    // The relay's answer is written back into the controller's own chat: t1 had no conversation_id
    // before the pass and has c1 after it.
    EXPECT_EQ(controller.vscodeChats[0].at("conversation_id"), "c1");

    // The owner file now names another scope. The chat's updated_at goes from 1 to 2 and the clock
    // moves on, so neither an unchanged list nor an unchanged time explains why the count stays at
    // 1.
    writeProfileFile(QStringLiteral("conversation-source-owner.json"), R"({"schema":1,"scope":"elsewhere|net-9"})");
    controller.vscodeChats[0]["updated_at"] = 2;
    clock.advance(std::chrono::seconds(3));
    test::runTask(link.vscodeArchive().tick());
    EXPECT_EQ(requestsTo(QStringLiteral("/api/vscode-history/catalog")).size(), 1) << "history owned by another network stays home";
}

TEST_F(LinkHistory, TheConversationArchiveMirrorsTheOpenThreadReadThroughTheAgent)
{
    link.setStateForTest({.connected = true});
    const Json turns{{{"id", "u1"}, {"status", "completed"}, {"items", {{{"type", "agentMessage"}, {"id", "a1"}, {"text", "Готово"}}}}}};
    test::ScopedEnvironment environment;
    // The agent is a child process that gets its environment when it starts, so the script has to
    // be set before connect. It maps each method to the list of its replies.
    environment.set("FAKE_APP_SERVER_SCRIPT",
                    plainJson({{"account/read", {{{"reply", test::signedInAccount("a@example.org")}}}},
                               {"thread/read", {{{"reply", {{"thread", {{"id", "th1"}, {"turns", turns}}}}}}}}}));
    test::runTask(controller.connect(test::fakeAppServerExecutable()), std::chrono::seconds(20));
    ASSERT_TRUE(controller.connected && controller.authenticated) << controller.detail.value_or(QString()).toStdString();
    KelvaroProject project;
    project.id = QStringLiteral("p1");
    project.name = QStringLiteral("Проект");
    project.threadId = QStringLiteral("th1");
    // The archive finds its thread through the selected project: the project's threadId says what
    // to read and its name becomes the title of the upload.
    controller.projects.push_back(project);
    controller.selectedId = project.id;
    answer(QStringLiteral("POST"), QStringLiteral("/api/conversations/archive"), test::RelayReply::json({{"id", "a1"}}));

    test::runTask(link.tickConversationArchive());
    const auto uploads = requestsTo(QStringLiteral("/api/conversations/archive"));
    ASSERT_EQ(uploads.size(), 1);
    const Json body = uploads[0].json();
    EXPECT_EQ(body.at("thread_id"), "th1");
    EXPECT_EQ(body.at("title"), "Проект");
    ASSERT_EQ(body.at("messages").size(), 1u);
    EXPECT_EQ(body.at("messages")[0].at("text"), "Готово");
    // This is the same owner file and content that the uploader of the VS Code chats leaves, so
    // both kinds of history are bound to one network together.
    EXPECT_EQ(readProfileFile(QStringLiteral("conversation-source-owner.json")),
              QByteArray::fromStdString(plainJson({{"schema", 1}, {"scope", link.archiveOwnerScope()}})));

    controller.dispose();
    test::waitForChildProcessesToEnd();
}

TEST_F(LinkHistory, AThreadReadWithoutItsThreadFailsThePassAndRecordsNothing)
{
    link.setStateForTest({.connected = true});
    test::ScopedEnvironment environment;
    const std::filesystem::path agentLog = data / "agent.log";
    environment.set("FAKE_APP_SERVER_LOG", agentLog.string());
    // The agent answers thread/read with an empty object: a successful reply that lacks the
    // thread.
    environment.set("FAKE_APP_SERVER_SCRIPT", plainJson({{"account/read", {{{"reply", test::signedInAccount("a@example.org")}}}},
                                                         {"thread/read", {{{"reply", Json::object()}}}}}));
    test::runTask(controller.connect(test::fakeAppServerExecutable()), std::chrono::seconds(20));
    ASSERT_TRUE(controller.connected && controller.authenticated) << controller.detail.value_or(QString()).toStdString();
    KelvaroProject project;
    project.id = QStringLiteral("p1");
    project.name = QStringLiteral("Проект");
    project.threadId = QStringLiteral("th1");
    controller.projects.push_back(project);
    controller.selectedId = project.id;
    // An upload would succeed if one were made, so the empty request list at the end shows that
    // none was tried.
    answer(QStringLiteral("POST"), QStringLiteral("/api/conversations/archive"), test::RelayReply::json({{"id", "a1"}}));
    // The archive's reads of the thread with its turns; a title refresh reads it without them.
    const auto threadReads = [&] {
        int count = 0;
        std::istringstream lines(test::readText(agentLog));
        // A line counts only if it holds both texts, so each matching log line adds 1 and the
        // reads made for a title add 0.
        for (std::string line; std::getline(lines, line);)
            count += line.find("\"thread/read\"") != std::string::npos && line.find("\"includeTurns\":true") != std::string::npos;
        return count;
    };

    // The failed read does not come out of the pass as an exception; the tick returns normally and
    // leaves the retry to a later one.
    test::runTask(link.tickConversationArchive());
    EXPECT_EQ(threadReads(), 1);
    // Nothing was recorded: the next pass reads the conversation again.
    clock.advance(std::chrono::seconds(15));
    test::runTask(link.tickConversationArchive());
    EXPECT_EQ(threadReads(), 2);
    EXPECT_TRUE(requestsTo(QStringLiteral("/api/conversations/archive")).isEmpty());

    controller.dispose();
    test::waitForChildProcessesToEnd();
}

// A computer that is not signed in reads the chat from its own agent.
TEST_F(LinkHistory, AComputerNotSignedInReadsTheChatLocally)
{
    link.setStateForTest({.signedIn = false});
    const QString folder = controller.directory;
    controller.vscodeChats = {Json{{"id", "t1"}, {"directory", folder.toStdString()}}};
    controller.codexBinary = test::fakeAppServerExecutable();
    // One finished turn and one still in progress. The finished one must give a message without a
    // pending mark, the other a message with it.
    const Json turns{{{"id", "u1"}, {"status", "completed"}, {"items", {{{"type", "agentMessage"}, {"id", "a1"}, {"text", "Готово"}}}}},
                     {{"id", "u2"}, {"status", "inProgress"}, {"items", {{{"type", "agentMessage"}, {"id", "a2"}, {"text", "Пишу"}}}}}};
    // The reader also checks the agent's own session log of the thread.
    const std::filesystem::path log = data / "codex" / "sessions" / "rollout-t1.jsonl";
    test::writeWithFolders(log, R"({"type":"event_msg","payload":{"type":"task_complete"}})" "\n");
    test::ScopedEnvironment environment;
    environment.set("CODEX_HOME", (data / "codex").string());
    // The thread names the chat's own folder and the session log written above, so the reply, the
    // controller's entry and the files on disk agree.
    const Json thread{{"id", "t1"}, {"cwd", folder.toStdString()}, {"path", log.string()}, {"turns", turns}};
    environment.set("FAKE_APP_SERVER_SCRIPT", plainJson({{"thread/read", {{{"reply", {{"thread", thread}}}}}}}));

    const VscodeHistorySource source = test::runTask(link.vscodeHistory(Json{{"id", "t1"}}), std::chrono::seconds(20));
    // The agent has ended before a page is asked for, so the page comes from the copy that the
    // source already holds.
    test::waitForChildProcessesToEnd();
    EXPECT_EQ(source.id, QStringLiteral("local:t1"));
    const JsonObject page = test::runTask(source.page(QStringLiteral("/api/conversations/t1/messages?before=0")));
    ASSERT_EQ(page.at("items").size(), 2u);
    EXPECT_EQ(page.at("items")[0].at("text"), "Готово");
    EXPECT_FALSE(page.at("items")[0].contains("pending"));
    EXPECT_EQ(page.at("items")[1].at("pending"), true);
    EXPECT_TRUE(relay.requests().isEmpty());
    link.setStateForTest({.networkId = QStringLiteral("net-2")});
    EXPECT_FALSE(source.valid()) << "another network makes the local copy stale";

    // The network changes on the first pass of the event loop, while the agent still reads the chat.
    QTimer::singleShot(0, &link, [this] { link.setStateForTest({.networkId = QStringLiteral("net-3")}); });
    // Here no source is handed out at all: the account is compared again after the agent's answer,
    // and the change made by the timer turns the read into a failure.
    EXPECT_EQ(test::failureMessage([&] { test::runTask(link.vscodeHistory(Json{{"id", "t1"}}), std::chrono::seconds(20)); }),
              QStringLiteral("Изменился аккаунт"));
    test::waitForChildProcessesToEnd();

    // So does a link that goes while the agent reads the chat.
    auto going = std::make_unique<NetworkLink>(linkHostFor(controller), relay.baseUrl(), false, clock);
    going->setStateForTest({.signedIn = false});
    // QCoro tasks start running when called, so the read is under way before the timer below can
    // fire. The task is kept apart from the link because it has to outlive it.
    QCoro::Task<VscodeHistorySource> reading = going->vscodeHistory(Json{{"id", "t1"}});
    // The relay is the timer's context, since the callback destroys the link and must not depend
    // on it. The waiting read then has to notice that its link is gone and fail without using it.
    QTimer::singleShot(0, &relay, [&] {
        going->dispose();
        going.reset();
    });
    EXPECT_EQ(test::failureMessage([&] { test::runTask(std::move(reading), std::chrono::seconds(20)); }),
              QStringLiteral("Изменился аккаунт"));
    test::waitForChildProcessesToEnd();
}

} // namespace
} // namespace brevanta
