/*
 * Drives PhoneControlsModel pass by pass and checks which computer, folder and conversation it
 * settles on, what it writes to the profile folder and which requests it sends. A typical test
 * starts the model, changes the relay's scripted answers, runs a pass and compares. Tests of
 * overlapping work hold an answer back on the manual clock, act while the model waits and then let
 * the time pass. Request counts matter as much as the model's values, because they show that
 * nothing was sent twice or too early. The last part adds a conversation with archived pages and
 * checks when scrolling asks for an older one.
 */
#include "tests/app/studio/remote_control/phone_controls_fixture.h"

#include "app/control/conversation_scrollback.h"
#include "tests/support/app/history_pages.h"

#include <array>

namespace brevanta::test {
namespace {

TEST_F(PhoneControlsTest, FollowsTheSharedConversationAndRemembersTheChoiceOnce)
{
    PhoneControlsModel &model = started();

    EXPECT_EQ(model.host(), "pc1");
    EXPECT_EQ(model.project(), "p1");
    EXPECT_EQ(model.conversation(), "c1");
    EXPECT_EQ(model.connectionError(), std::nullopt);
    EXPECT_EQ(countOf("/api/hosts/pc1/view"), 0) << "the shared conversation is the view";
    EXPECT_EQ(countOf("/api/jobs"), 1);
    EXPECT_EQ(readProfileJson("phone-selection.json"),
              (Json{{"host", "pc1"}, {"project", "p1"}, {"conversation_id", "c1"}}));

    // An unchanged choice is not written again.
    QFile::remove(profileFile("phone-selection.json"));
    // With the file removed, a second write would show itself by bringing the file back.
    pass();
    EXPECT_FALSE(QFile::exists(profileFile("phone-selection.json")));

    // Another device opens another chat: this one follows, with the text typed for each chat kept.
    model.setComposerText(QStringLiteral("для c1"));
    current = folderView("c2", "pc1", "p2");
    pass();
    EXPECT_EQ(model.conversation(), "c2");
    EXPECT_EQ(model.project(), "p2");
    // Nothing has been typed for c2 yet, so its text is empty; the text of c1 has to survive until
    // the return below.
    EXPECT_EQ(model.composerText(), "");
    current = folderView("c1", "pc1", "p1");
    pass();
    EXPECT_EQ(model.composerText(), "для c1");
    EXPECT_EQ(readProfileJson("phone-selection.json")["conversation_id"], "c1");
}

TEST_F(PhoneControlsTest, AChangeElsewhereWhileSendingWaitsUntilTheSendEnded)
{
    PhoneControlsModel &model = started();
    model.setComposerText(QStringLiteral("Собери проект"));
    // During a send the model reads its own conversation by id, and without this entry that read
    // would get a 404.
    conversations[QStringLiteral("c1")] = folderView("c1", "pc1", "p1");
    // Keeps the send open until the clock is advanced below, so the change on the other device
    // falls in the middle of it.
    commandDelay = std::chrono::seconds(1);
    Running<void> sending = launch(model.send());
    ASSERT_TRUE(waitUntil([&] { return countOf("/api/conversations/c1/commands", "POST") == 1; }));

    current = folderView("c2", "pc1", "p2");
    const int reads = countOf("/api/conversations/c1", "GET");
    pass();
    EXPECT_EQ(model.otherDeviceNote(),
              "На другом устройстве открыт другой чат. Переход после завершения текущей операции.");
    EXPECT_EQ(model.conversation(), "c1") << "its own conversation stays";
    // One pass reads the model's own conversation exactly once.
    EXPECT_EQ(countOf("/api/conversations/c1", "GET"), reads + 1);

    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return sending.done(); }));
    EXPECT_FALSE(model.sending());
    EXPECT_EQ(model.commandId(), std::nullopt);
    pass();
    EXPECT_EQ(model.conversation(), "c2") << "followed once the send ended";
    EXPECT_EQ(model.otherDeviceNote(), std::nullopt);
}

TEST_F(PhoneControlsTest, ALocalChoiceIsAnnouncedUntilItIsTakenOrOvertaken)
{
    PhoneControlsModel &model = started();
    // The model learns revision 7 from the shared conversation in this pass and has to send it
    // back later as expected_revision.
    current["selection_revision"] = 7;
    pass();
    // The computer's view gives folder p5, for which the resolver answers c5, so the announcement
    // goes to the path of c5.
    views[QStringLiteral("pc2")] = Json{{"online", true}, {"selected_id", "p5"}, {"projects", Json::array({{{"id", "p5"}}})}};
    resolved = folderView("c5", "pc2", "p5");
    resolveStatus = 200;
    // A 503 leaves the choice pending, so the next pass announces it again. The 409 set further
    // down ends the announcing instead.
    selectStatus = 503;

    model.changeHost(QStringLiteral("pc2"));
    // changeHost starts a pass of its own. Together with the explicit one after it, that makes the
    // two announcements counted below.
    idle();
    pass();
    const QList<RelayRequest> announced = requestsTo("/api/conversations/c5/select", "POST");
    ASSERT_EQ(announced.size(), 2);
    // The comparison covers request_id too: a retry must carry the id of the first attempt, not a
    // fresh one.
    EXPECT_EQ(announced[0].json(), announced[1].json()) << "a failed announcement repeats the same request";
    EXPECT_EQ(announced[0].json()["expected_revision"], 7);
    EXPECT_TRUE(announced[0].json()["request_id"].get<std::string>().starts_with("selection-"));
    // Both reads come from before the choice, one from started() and one from the pass that
    // brought revision 7.
    EXPECT_EQ(countOf("/api/conversations/current"), 2) << "no shared read while announcing";
    EXPECT_TRUE(model.selectionPending());
    EXPECT_EQ(model.connectionError(), "Не удалось обновить состояние. Повторяем подключение…");

    selectStatus = 409;
    pass();
    EXPECT_FALSE(model.selectionPending());
    EXPECT_EQ(model.status(), "Чат уже переключён на другом устройстве. Обновляем общий выбор.");
    // The refused choice is given up, so this pass reads the shared conversation again, which is
    // still c1 on pc1.
    pass();
    EXPECT_EQ(model.host(), "pc1") << "the other device's choice is taken";
    EXPECT_EQ(model.conversation(), "c1");
    EXPECT_EQ(model.connectionError(), std::nullopt);
}

TEST_F(PhoneControlsTest, AConflictOverAChoiceMadeBeforeTheLatestOneLeavesTheLatestPending)
{
    PhoneControlsModel &model = started();
    views[QStringLiteral("pc2")] = Json{{"online", true}, {"selected_id", "p5"}, {"projects", Json::array({{{"id", "p5"}}})}};
    resolved = folderView("c5", "pc2", "p5");
    resolveStatus = 200;
    selectStatus = 409;
    // Holds the refusal back long enough for a second choice to be made while the first is being
    // announced.
    selectDelay = std::chrono::seconds(5);

    model.changeHost(QStringLiteral("pc2"));
    ASSERT_TRUE(waitUntil([&] { return countOf("/api/conversations/c5/select", "POST") == 1; }));
    model.changeHost(QStringLiteral("pc1"));
    // The 409 arrives now, but it answers the choice of pc2. It must neither clear the newer
    // choice of pc1 nor show the conflict text.
    clock.advance(selectDelay);
    idle();
    EXPECT_TRUE(model.selectionPending()) << "the choice made since is still to be announced";
    EXPECT_EQ(model.status(), std::nullopt);
    EXPECT_EQ(model.host(), "pc1");
    EXPECT_EQ(model.connectionError(), std::nullopt);
}

TEST_F(PhoneControlsTest, WithoutATrustedComputerOnlyTheJobsAreRead)
{
    // Each device fails for a different reason: pc1 is not trusted, pc2 is revoked, and phone2 is
    // a phone and not a host.
    devices = Json::array({computer("pc1", false), computer("pc2", true, true),
                           Json{{"id", "phone2"}, {"kind", "phone"}, {"trusted", true}}});
    // Without this the shared conversation would name pc1 as the computer.
    currentStatus = 404;
    PhoneControlsModel &model = started();

    EXPECT_EQ(model.host(), std::nullopt);
    EXPECT_EQ(model.project(), std::nullopt);
    EXPECT_TRUE(model.view().empty());
    // Goes through all recorded requests instead of counting known paths, so a request with an
    // unexpected id in it is caught as well.
    for (const RelayRequest &request : relay.requests()) {
        EXPECT_FALSE(request.path.contains("/view") || request.path.contains("/resolve") ||
                     request.path.contains("/select"))
            << request.path.toStdString();
    }
    EXPECT_EQ(countOf("/api/jobs"), 1);
}

TEST_F(PhoneControlsTest, ARevokedRememberedComputerIsDroppedForGood)
{
    // pc9 is not among the devices the relay lists, which is how a revoked computer looks to the
    // model.
    writeProfileFile("phone-selection.json", R"({"host": "pc9", "project": "p1", "conversation_id": null})");
    currentStatus = 404;
    PhoneControlsModel &model = make();
    model.start();
    // Read between start() and the end of the first pass, since it is that pass that drops the
    // computer and has to raise the number.
    const quint64 before = model.generation();
    idle();

    EXPECT_EQ(model.host(), std::nullopt);
    EXPECT_TRUE(model.hostCleared());
    EXPECT_GT(model.generation(), before);
    pass();
    EXPECT_EQ(model.host(), std::nullopt) << "no computer is picked on its own";
    // Both counts have to be zero: the dropped computer is not asked, and neither is the first one
    // in the list.
    EXPECT_EQ(countOf("/api/hosts/pc1/view") + countOf("/api/hosts/pc9/view"), 0);

    model.changeHost(QStringLiteral("pc2"));
    EXPECT_FALSE(model.hostCleared());
}

TEST_F(PhoneControlsTest, ASleepingComputerGivesAnOfflineViewUnlessTheFolderIsKnown)
{
    writeProfileFile("phone-selection.json", R"({"host": "pc1", "project": "p1", "conversation_id": null})");
    currentStatus = 404;
    // With no views scripted, the request for pc1's view gets a 404, as for a computer that is
    // asleep.
    views.clear();
    PhoneControlsModel &model = started();
    EXPECT_EQ(model.view(), (Json{{"online", false}, {"projects", Json::array()}}));
    EXPECT_EQ(model.project(), std::nullopt) << "an offline view lists no folder";
    EXPECT_EQ(model.connectionError(), std::nullopt);

    // Without a chosen folder the missing view fails the pass.
    pass();
    // The first pass still had p1 from the file and accepted the 404. The offline view then
    // cleared the folder, so the same 404 is an error this time.
    EXPECT_EQ(model.connectionError(), "Не удалось обновить состояние. Повторяем подключение…");

    // The resolver knows the folder's conversation: its view replaces the offline one.
    model.changeHost(QStringLiteral("pc1"));
    idle();
    // Gives the model a folder again, without which it could not ask the resolver.
    runTask(model.chooseDirectory(QStringLiteral("p1")));
    resolved = folderView("c1", "pc1", "p1");
    resolved["online"] = false;
    resolveStatus = 200;
    pass();
    EXPECT_EQ(model.conversation(), "c1");
    EXPECT_EQ(model.project(), "p1");
    const QList<RelayRequest> resolves = requestsTo("/api/conversations/resolve");
    ASSERT_FALSE(resolves.isEmpty());
    // The last request counts, because earlier passes may have asked the resolver while it still
    // answered 404.
    EXPECT_EQ(resolves.last().query, "host_id=pc1&project_id=p1");
}

TEST_F(PhoneControlsTest, ARefreshAskedDuringOneSendsNothing)
{
    PhoneControlsModel &model = started();
    // Replaces the fixture's route with one that holds its answer, so that the first refresh stays
    // open.
    relay.route("GET", "/api/me", [](const RelayRequest &) {
        RelayReply slow = RelayReply::json({{"id", "phone1"}, {"network_id", "net1"}, {"trusted", true}});
        slow.delay = std::chrono::seconds(1);
        return slow;
    });
    const auto linkReads = [&] {
        return std::array{countOf("/api/me"), countOf("/api/devices"), countOf("/api/network/profile")};
    };
    const std::array<int, 3> readBefore = linkReads();
    Running<void> first = launch(model.refresh());
    // The link asks for the account first; its answer is held, so nothing further is asked yet.
    ASSERT_TRUE(waitUntil([&] { return linkReads() == std::array{readBefore[0] + 1, readBefore[1], readBefore[2]}; }));
    // Counts requests to all paths, so whatever the second refresh might send would show.
    const qsizetype during = relay.requests().size();
    runTask(model.refresh());
    EXPECT_EQ(relay.requests().size(), during);
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return first.done(); }));
    // The second refresh was neither sent nor queued: one account read serves both calls.
    EXPECT_EQ(countOf("/api/me"), readBefore[0] + 1);
}

TEST_F(PhoneControlsTest, FullAccessComesOnlyFromAnExplicitTrue)
{
    const struct
    {
        const char *name;
        // Empty means that the file does not exist, which differs from a file that cannot be
        // parsed.
        std::optional<QByteArray> file;
        bool expected;
    } cases[] = {
        {"missing", std::nullopt, false},
        {"false", R"({"full_access": false})", false},
        {"true", R"({"full_access": true})", true},
        {"text", R"({"full_access": "no"})", false},
        {"unreadable", "{full", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round ended with setFullAccess, which wrote this file, so the "missing"
        // case needs it gone.
        QFile::remove(profileFile("phone-access.json"));
        if (c.file)
            writeProfileFile("phone-access.json", *c.file);
        PhoneControlsModel &model = make();
        model.start();
        // Checked right after start(), before the first pass is waited for, so the value has to
        // come from the file and not from the relay's views, whose full_access is true.
        EXPECT_EQ(model.fullAccess(), c.expected);
        idle();
        // Writing the opposite value covers both directions over the cases: false becomes true and
        // true becomes false.
        model.setFullAccess(!c.expected);
        EXPECT_EQ(readProfileJson("phone-access.json"), (Json{{"full_access", !c.expected}}));
        model.dispose();
    }
}

TEST_F(PhoneControlsTest, ARememberedIdThatCannotNameAPathIsIgnored)
{
    // The computer is the first field read. As it is wrong, nothing after it is kept either,
    // though p1 and c1 are well formed. The next test shows a later field failing.
    writeProfileFile("phone-selection.json", R"({"host": "../pc1", "project": "p1", "conversation_id": "c1"})");
    currentStatus = 404;
    views.clear();
    PhoneControlsModel &model = started();
    EXPECT_EQ(model.host(), "pc1") << "the first computer, as without a file";
    EXPECT_EQ(model.conversation(), std::nullopt);
    // An id such as "../pc1" placed in a request path would lead to another path, so no request
    // may contain it.
    for (const RelayRequest &request : relay.requests())
        EXPECT_FALSE(request.path.contains("..")) << request.path.toStdString();
}

TEST_F(PhoneControlsTest, ARememberedSelectionKeepsTheFieldsReadBeforeAWrongOne)
{
    // The computer and the folder come before the wrong conversation id, so both stay, and the
    // resolver query below must carry pc2 and p7.
    writeProfileFile("phone-selection.json", R"({"host": "pc2", "project": "p7", "conversation_id": "../c1"})");
    currentStatus = 404;
    PhoneControlsModel &model = started();
    EXPECT_EQ(model.host(), "pc2") << "the remembered computer, not the first one";
    EXPECT_EQ(model.conversation(), std::nullopt);
    EXPECT_EQ(countOf("/api/hosts/pc2/view"), 1);
    ASSERT_EQ(countOf("/api/conversations/resolve"), 1);
    EXPECT_EQ(requestsTo("/api/conversations/resolve").first().query, "host_id=pc2&project_id=p7");
}

TEST_F(PhoneControlsTest, ASharedConversationWithAWrongComputerIdChangesNothing)
{
    PhoneControlsModel &model = started();
    ASSERT_EQ(model.conversation(), "c1");
    // Only the computer id is wrong here. The conversation is taken whole or not at all, so c2 and
    // p2 must not appear either.
    current = folderView("c2", "../pc1", "p2");
    pass();
    EXPECT_EQ(model.conversation(), "c1");
    EXPECT_EQ(model.host(), "pc1");
    EXPECT_EQ(model.connectionError(), "Не удалось обновить состояние. Повторяем подключение…");
}

TEST_F(PhoneControlsTest, AFinishedFolderCommandEndsTheSwitch)
{
    PhoneControlsModel &model = started();
    const struct
    {
        const char *name;
        const char *state;
        // A null value stands for a job without the field: it is left out of the job below.
        Json detail;
        // The text expected after the job ends: none when completed, otherwise the job's detail or
        // a general text. A detail of 1000 characters is cut to 500 plus an ellipsis.
        std::optional<QString> status;
    } cases[] = {
        {"completed", "completed", Json(), std::nullopt},
        {"failed with its detail", "failed", "Папка недоступна", QStringLiteral("Папка недоступна")},
        {"interrupted without one", "interrupted", Json(), QStringLiteral("Не удалось открыть папку")},
        {"failed with a detail longer than a line shows", "failed", std::string(1000, 'x'),
         QString(500, QLatin1Char('x')) + QStringLiteral("…")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The model is reused for all cases, so each starts again from folder p1 without jobs;
        // otherwise p2 might already be selected.
        current = folderView("c1", "pc1", "p1");
        jobs = Json::array();
        pass();
        Running<void> choosing = launch(model.chooseDirectory(QStringLiteral("p2")));
        // The task ends once the command is accepted, while the switch goes on until a job reports
        // the outcome.
        ASSERT_TRUE(waitUntil([&] { return choosing.done(); }));
        ASSERT_TRUE(model.switching());
        // The job is matched by this id. The relay's own job id, "j" here, differs from the "job1"
        // the command was answered with.
        const QString id = *model.pendingCommandId();
        EXPECT_TRUE(id.startsWith("select-"));
        EXPECT_EQ(requestsTo("/api/commands", "POST").last().json(),
                  (Json{{"command_id", id}, {"host_id", "pc1"}, {"project_id", "p2"}, {"action", "select_project"}}));
        // While a switch is pending the link refuses an account change; the block must be lifted
        // when the job ends, as checked at the end of the round.
        EXPECT_TRUE(link.accountChangeBlocked());

        jobs = Json::array({{{"id", "j"}, {"command_id", id}, {"state", "running"}}});
        pass();
        EXPECT_TRUE(model.switching()) << "a running job changes nothing";
        Json job{{"id", "j"}, {"command_id", id}, {"state", c.state}};
        if (!c.detail.is_null())
            job["detail"] = c.detail;
        jobs = Json::array({job});
        pass();
        EXPECT_FALSE(model.switching());
        EXPECT_EQ(model.pendingCommandId(), std::nullopt);
        EXPECT_EQ(model.status(), c.status);
        EXPECT_FALSE(link.accountChangeBlocked());
    }
}

TEST_F(PhoneControlsTest, ChoosingTheSelectedFolderOrOneTheComputerCannotSwitchSendsNothing)
{
    PhoneControlsModel &model = started();
    // p1 is already the computer's folder, so there is nothing to switch, but the choice still
    // counts as made here and waits to be announced.
    runTask(model.chooseDirectory(QStringLiteral("p1")));
    EXPECT_EQ(countOf("/api/commands", "POST"), 0);
    EXPECT_TRUE(model.selectionPending());
    EXPECT_FALSE(model.switching());

    // The flag says that the computer cannot change folders on a command.
    current["project_selection"] = false;
    model.changeHost(QStringLiteral("pc1"));
    idle();
    // The computer's view and the shared conversation now say the same, so it does not matter
    // which of the two the pass reads.
    views[QStringLiteral("pc1")] = current;
    pass();
    runTask(model.chooseDirectory(QStringLiteral("p2")));
    EXPECT_EQ(countOf("/api/commands", "POST"), 0);
    EXPECT_EQ(model.status(), "Обновите компьютерный хост: пока папка переключается только при отправке поручения.");
    EXPECT_EQ(model.project(), "p2") << "the task carries the folder";
}

} // namespace
} // namespace brevanta::test

namespace brevanta::test {
namespace {

// A conversation whose history pages the relay serves from 100 archived messages.
class PhoneHistoryTest : public PhoneControlsTest
{
protected:
    PhoneHistoryTest()
    {
        // The same number as archive_total below, so the newest page ends where the conversation
        // ends.
        pages.addMessages(100);
        relay.route("GET", "/api/conversations/*/messages", [this](const RelayRequest &request) {
            return RelayReply::json(
                pages.reply(QStringLiteral("/api/conversations/%1/messages?%2").arg(request.captures.value(0), request.query)));
        });
        // The thread, the paging kind and the total are what the plain folderView lacks; with them
        // the model has an archive to load.
        current["thread_id"] = "t1";
        current["history_paging"] = "before-v1";
        current["archive_total"] = 100;
        current["cached_history"] = true;
    }

    int pageRequests() const
    {
        // The query is kept apart from the path, so requests for different pages all end alike and
        // can be counted together.
        int count = 0;
        for (const RelayRequest &request : relay.requests())
            count += request.path.endsWith(QStringLiteral("/messages"));
        return count;
    }

    HistoryPages pages{QStringLiteral("c1")};
};

TEST_F(PhoneHistoryTest, ScrollingNearTheOldestEndAsksForOneOlderPage)
{
    PhoneControlsModel &model = started();
    const ConversationScrollback &history = model.scrollback();
    ASSERT_TRUE(waitUntil([&] { return history.loaded() && !history.loading(); }));
    EXPECT_EQ(history.scope(), model.historyScope());
    ASSERT_TRUE(history.hasOlder());
    const int before = pageRequests();

    // Here 1000 - 800 = 200 remain to the oldest end, which is too far. The next call is near
    // enough with 50, but its third argument of 2 rules it out.
    model.historyScrolled(800, 1000);
    model.historyScrolled(950, 1000, 2);
    EXPECT_EQ(pageRequests(), before) << "too far from the oldest end, or not one list";

    // Now 1000 - 901 = 99 remain, which is near enough to ask for a page.
    model.historyScrolled(901, 1000);
    // Comes while that page is still loading, so it must not ask for another: the count below
    // grows by one, not two.
    model.historyScrolled(990, 1000);
    ASSERT_TRUE(waitUntil([&] { return !history.loading(); }));
    EXPECT_EQ(pageRequests(), before + 1);
    EXPECT_GT(history.messages().size(), 40u);
}

} // namespace
} // namespace brevanta::test
