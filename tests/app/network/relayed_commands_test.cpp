/*
 * Feeds relayed command, stop and approval frames to RelayedCommands and checks what comes out:
 * job_state frames, the journal of admitted job ids, the link's detail text and the state of its
 * relayed job. A command refused early sends a single failed and leaves the journal alone; an
 * admitted one sends accepted first and then either its result or running. A running job stays
 * open until its turn is over and reportJobEnd() is called, which the tests do by hand. The agent,
 * broker and relay answer from scripts or routes wherever a test needs an exact order of events.
 */
#include "tests/app/network/relayed_commands_fixture.h"

namespace brevanta::test {
namespace {

namespace fs = std::filesystem;

TEST_F(RelayedCommandsTest, ATaskRunsThroughTheBrokerAndEndsWhenItsTurnIsStopped)
{
    // The start reply leaves turn-1 in progress, so the job stays open until the stop brings the
    // interrupt, whose scripted reply ends the same turn.
    connectAgent({{"turn/start", runningTurn("turn-1")}, {"turn/interrupt", interruptedTurn("turn-1")}});

    deliver(frame("command", 12, {{"full_access", false}}));

    // The detail is null for accepted but an empty text for running, and the comparison tells the
    // two apart.
    EXPECT_EQ(states(), (std::vector<Json>{{"accepted", nullptr}, {"running", ""}}));
    EXPECT_EQ(frames.at(0).at("job_id"), "12");
    EXPECT_EQ(journal(), Json({"12"}));
    EXPECT_EQ(link.relayedJob().id(), QStringLiteral("12"));
    EXPECT_EQ(link.relayedJob().state(), RelayedJob::State::TurnRunning);
    EXPECT_TRUE(controller.busy);
    EXPECT_GE(publishes, 1);

    // While it runs, another command is refused and nothing else changes.
    deliver(frame("command", 13));
    EXPECT_EQ(states().back(), Json({"failed", "Компьютер занят"}));
    EXPECT_EQ(journal(), Json({"12"}));

    // The end-of-job report waits for the turn.
    commands.reportJobEnd();
    // The three frames are accepted, running and the refusal of job 13; a fourth would be an end
    // reported while the turn still ran.
    EXPECT_EQ(frames.size(), 3u);
    // A stop names the job in any JSON form; ids compare as text.
    deliver(frame("stop", "12"));
    // reportJobEnd() sends nothing for a turn in progress, as checked above, so the test waits for
    // the controller to be free before calling it again.
    ASSERT_TRUE(waitUntil([&] { return !controller.busy; }));
    commands.reportJobEnd();
    EXPECT_EQ(states().back(), Json({"interrupted", "Задача остановлена. Файлы могли измениться"}));
    EXPECT_EQ(link.relayedJob().id(), std::nullopt);
}

TEST_F(RelayedCommandsTest, ATaskWhoseFolderGotBusyWhileItsFilesCameFailsAndLeavesTheOtherTurnAlone)
{
    connectAgent({{"turn/start", runningTurn("turn-1")}});
    const std::string id(40, 'a');
    const QByteArray bytes("заметки");
    // Size and hash are computed from the same bytes the content route serves, so the download
    // itself gives no reason to fail and the busy folder is left as the cause.
    const Json transfer{{"id", id},           {"host_id", "dev1"}, {"sender", "dev1"},         {"direction", "to_host"},
                        {"state", "ready"},   {"kind", "file"},    {"name", "notes.txt"},      {"size", bytes.size()},
                        {"sha256", sha256Hex(bytes).toStdString()}};
    // The listing is held until the clock moves on.
    relay.route("GET", "/api/transfers", [&](const RelayRequest &) {
        RelayReply reply = RelayReply::json({{"items", {transfer}}});
        reply.delay = std::chrono::seconds(1);
        return reply;
    });
    relay.route("GET", "/api/transfers/*/content",
                [&](const RelayRequest &) { return RelayReply::raw(200, bytes, "application/octet-stream"); });
    relay.route("POST", "/api/transfers/*/receipt", [](const RelayRequest &) { return RelayReply::json(Json::object()); });

    // The coroutine is kept in a variable instead of being run to its end, so the test can act
    // while it is suspended on the transfer listing; runTask() finishes it further down.
    QCoro::Task<> delivering = commands.secureEvent(frame("command", 12, {{"attachments", {id}}}));
    // Once the listing is asked for, the command is past its first checks. The studio's turn
    // therefore collides with it midway, not before it was accepted.
    ASSERT_TRUE(waitUntil([&] { return !relay.requestsTo("/api/transfers").isEmpty(); }));
    // The studio starts a turn of its own in the selected folder meanwhile.
    EXPECT_TRUE(runTask(controller.send(QStringLiteral("Студийная задача"))));
    ASSERT_TRUE(controller.busy);
    // Moves the clock by exactly the delay of the listing reply, which lets the command go on into
    // a folder that is now taken.
    clock.advance(std::chrono::seconds(1));
    runTask(std::move(delivering), std::chrono::seconds(20));

    const std::string refusal = "Сейчас недоступно: " + RelayedCommands::busyFolder.toStdString();
    EXPECT_EQ(states(), (std::vector<Json>{{"accepted", nullptr}, {"failed", refusal}}));
    EXPECT_EQ(link.relayedJob().id(), std::nullopt);
    EXPECT_EQ(link.relayedJob().state(), RelayedJob::State::Idle);
    // The one turn/start is the studio's own; a second would mean the job had started a turn
    // beside it.
    EXPECT_EQ(requestsFor("turn/start").size(), 1u);
    // The phone's stop no longer reaches the studio's turn.
    deliver(frame("stop", "12"));
    // The failed job was released, so "12" no longer names a running job and the stop is refused
    // without touching the controller.
    EXPECT_EQ(link.detail(), RelayedCommands::securityRefusal);
    EXPECT_TRUE(requestsFor("turn/interrupt").empty());
    EXPECT_TRUE(controller.busy);
    commands.reportJobEnd();
    EXPECT_EQ(frames.size(), 2u);
}

TEST_F(RelayedCommandsTest, ATurnThatEndedBeforeItsStartWasAnsweredIsReportedAtTheEndOfItsJob)
{
    // The agent runs the whole turn before it answers turn/start.
    connectAgent({{"turn/start",
                   Json::array({notification("turn/started", {{"threadId", "th-1"}, {"turn", {{"id", "turn-1"}}}}),
                                notification("turn/completed",
                                             {{"threadId", "th-1"}, {"turn", {{"id", "turn-1"}, {"status", "completed"}}}}),
                                Json{{"reply", {{"turn", {{"id", "turn-1"}, {"status", "inProgress"}, {"items", Json::array()}}}}}}})}});

    deliver(frame("command", 12));
    // The turn has already ended here, although the job has only just reached running. The early
    // completion must be neither lost nor sent ahead of running, so it is held until
    // reportJobEnd() and the order stays accepted, running, completed.
    ASSERT_FALSE(controller.busy);
    EXPECT_EQ(states(), (std::vector<Json>{{"accepted", nullptr}, {"running", ""}}));
    EXPECT_EQ(link.relayedJob().state(), RelayedJob::State::TurnRunning);
    commands.reportJobEnd();
    ASSERT_EQ(states().size(), 3u);
    EXPECT_EQ(states().back().at(0), "completed");
    EXPECT_EQ(link.relayedJob().state(), RelayedJob::State::Idle);
}

TEST_F(RelayedCommandsTest, ARedeliveredJobIsRefusedAlsoAfterARestart)
{
    connectAgent();
    deliver(frame("command", 12, {{"action", "select_project"}}));
    EXPECT_EQ(states(), (std::vector<Json>{{"accepted", nullptr}, {"completed", "Открыта папка: " + controller.projectDirectory().toStdString()}}));
    // With no job held any more, the refusals that follow cannot come from a busy computer, only
    // from the id having been used.
    EXPECT_EQ(link.relayedJob().id(), std::nullopt);

    const std::string redelivered = RelayedCommands::redeliveryRefusal.toStdString();
    // This frame is built anew and the one after the restart even asks for another action, so it
    // is the job id that is recognised, not a repeated frame.
    deliver(frame("command", "12", {{"action", "select_project"}}));
    EXPECT_EQ(states().back(), Json({"failed", redelivered}));

    // A second RelayedCommands over the same link stands in for the restarted program: it took no
    // job itself, yet must know that 12 was used.
    RelayedCommands restarted(link, *host, link.relayedJob(), bridge());
    deliver(frame("command", 12, {{"action", "set_model"}}), &restarted);
    EXPECT_EQ(states().back(), Json({"failed", redelivered}));
    EXPECT_EQ(journal(), Json({"12"}));
    EXPECT_EQ(frames.size(), 4u);
}

TEST_F(RelayedCommandsTest, ARefusedCommandNeverReachesTheBroker)
{
    // These three calls bring the job to where a started command leaves it, so "7" occupies the
    // computer without an agent or a turn.
    link.relayedJob().admit();
    link.relayedJob().accept(QStringLiteral("7"));
    link.relayedJob().finishCommand();
    const Json command = frame("command", 12, {{"action", "select_project"}});
    deliver(command);
    EXPECT_EQ(states(), (std::vector<Json>{{"failed", "Компьютер занят"}}));
    EXPECT_EQ(journal(), Json());

    // The broker never saw it, so the very same signed command is still admitted once free.
    connectAgent();
    link.relayedJob().release();
    deliver(command);
    // Index 0 still holds the earlier refusal, since the frames are not cleared between the two
    // deliveries.
    EXPECT_EQ(states().at(1), Json({"accepted", nullptr}));
    EXPECT_EQ(journal(), Json({"12"}));
}

TEST_F(RelayedCommandsTest, SecurityRefusalsReportTheFixedTextAndRunNothing)
{
    const std::string refusal = RelayedCommands::securityRefusal.toStdString();
    Json foreign = frame("command", 1);
    // An envelope signed over another text and job id: its form is right, so the case that uses it
    // fails for not matching its command.
    const Json otherSignature = frame("command", 1, {{"text", "другое"}}).at("security");
    const struct
    {
        const char *name;
        Json frame;
        // Runs after all frames of the table were built and signed, so a missing network or device
        // is met at delivery and does not disturb the signing.
        std::function<void()> before;
    } cases[] = {
        {"logout running", frame("command", 1), [this] { link.setStateForTest({.loggingOut = true}); }},
        {"no network", frame("command", 2), [this] { link.setStateForTest({.networkId = std::optional<QString>()}); }},
        {"no device", frame("command", 7), [this] { link.setStateForTest({.deviceId = std::optional<QString>()}); }},
        {"no sender", [&] { Json f = frame("command", 3); f.erase("sender_id"); return f; }(), {}},
        // Refused for what it is before the computer's state is weighed, as every other unbound command.
        {"no sender, the computer busy", [&] { Json f = frame("command", 8); f.erase("sender_id"); return f; }(),
         [this] { controller.busy = true; }},
        {"no envelope", frame("command", 4, Json::object(), Json()), {}},
        {"envelope not an object", frame("command", 5, Json::object(), Json("[1]")), {}},
        {"signature of another command", frame("command", 6, Json::object(), otherSignature), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        frames.clear();
        // An empty optional clears the field, while fields left out keep their value. Without this
        // the detail of the previous case would satisfy the check below.
        link.setStateForTest({.detail = std::optional<QString>()});
        if (c.before)
            c.before();
        deliver(c.frame);
        // A lone failed with no accepted before it shows that the refusal came ahead of admission.
        EXPECT_EQ(states(), (std::vector<Json>{{"failed", refusal}}));
        EXPECT_EQ(link.detail(), RelayedCommands::securityRefusal);
        EXPECT_EQ(link.relayedJob().state(), RelayedJob::State::Idle);
        // Undoes whatever the case's before step changed, so that each case differs from a working
        // link in its own point only.
        link.setStateForTest({.deviceId = QStringLiteral("dev1"), .networkId = QStringLiteral("net1"), .loggingOut = false});
        controller.busy = false;
    }
    EXPECT_EQ(journal(), Json());
    EXPECT_EQ(link.relayedJob().id(), std::nullopt);
}

TEST_F(RelayedCommandsTest, AFinishTheBrokerNeverConfirmsEndsUnknown)
{
    broker.stop();
    serving = false;
    // An empty object is envelope enough, because the scripted broker replies from its script
    // whatever it is asked.
    const Json command = frame("command", 12, {{"action", "select_project"}}, Json("{}"));
    // Admits, then closes the connection at the finish line.
    QLocalServer::removeServer(qpath(broker.security() / "broker.sock"));
    ScriptedBroker scripted(qpath(broker.security()), {R"({"admitted":true,"code":"durable_dispatch_admitted"})" "\n"});
    connectAgent();
    deliver(command);
    ASSERT_EQ(states().size(), 3u);
    EXPECT_EQ(states()[0], Json({"accepted", nullptr}));
    EXPECT_EQ(states()[1].at(0), "completed");
    // The completed state goes out before the broker confirms the finish, so the lost confirmation
    // has to be followed by unknown as a correction.
    EXPECT_EQ(states()[2], Json({"unknown", RelayedCommands::securityRefusal.toStdString()}));
    // The id stays journaled although the outcome is unknown; a redelivery is thus refused and
    // cannot run the job twice.
    EXPECT_EQ(journal(), Json({"12"}));
}

TEST_F(RelayedCommandsTest, ACommandThatFailsItsChecksEndsFailedWithItsReason)
{
    connectAgent();
    const struct
    {
        const char *name;
        // Members that override the default command, chosen to break one rule at a time: the
        // account command with full access has an empty text, so its text is not what is refused.
        Json extra;
        const char *reason;
    } cases[] = {
        {"account command with a blank text",
         {{"action", "account_cancel"}, {"project_id", "account-control-v1"}, {"text", " "}},
         "Некорректная команда аккаунта"},
        {"account command with full access",
         {{"action", "account_cancel"}, {"project_id", "account-control-v1"}, {"text", ""}, {"full_access", true}},
         "Некорректная команда аккаунта"},
        {"unknown folder", {{"project_id", "gone"}}, "Папка больше не доступна"},
        {"no folder", {{"project_id", nullptr}}, "Не указана папка для задачи"},
        {"another conversation's thread",
         {{"conversation_id", "c1"}, {"native_thread_id", "th-2"}},
         "Изменился исходный разговор; поручение не запущено"},
        {"bad attachments", {{"attachments", {"x"}}}, "Некорректные вложения"},
    };
    // Each case takes a fresh id, from 101 on, because a repeated one would be refused as a
    // redelivery before reaching the check under test.
    int job = 100;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        frames.clear();
        deliver(frame("command", ++job, c.extra));
        ASSERT_EQ(states().size(), 2u);
        EXPECT_EQ(states()[0], Json({"accepted", nullptr}));
        // Only the ending is compared, which leaves room for a prefix before the reason; the
        // link's detail must still equal the whole text.
        EXPECT_TRUE(states()[1].at(1).get<std::string>().ends_with(c.reason)) << states()[1];
        EXPECT_EQ(states()[1].at(0), "failed");
        EXPECT_EQ(link.detail(), QString::fromStdString(states()[1].at(1).get<std::string>()));
        EXPECT_EQ(link.relayedJob().id(), std::nullopt);
    }
    EXPECT_TRUE(requestsFor("turn/start").empty());
}

TEST_F(RelayedCommandsTest, AnAgentThatIsNotConnectedFailsTheCommandAfterTheSelection)
{
    // Starting with no folder selected makes the final check meaningful: p1 can only have been
    // selected by the command, before it failed for want of an agent.
    controller.selectedId.reset();
    deliver(frame("command", 12));
    EXPECT_EQ(states(), (std::vector<Json>{{"accepted", nullptr}, {"failed", "Сейчас недоступно: Codex отключён"}}));
    EXPECT_EQ(link.detail(), QStringLiteral("Сейчас недоступно: Codex отключён"));
    EXPECT_EQ(controller.selectedId, QStringLiteral("p1"));
}

TEST_F(RelayedCommandsTest, ApprovalsAnswerOnlyARequestOfTheRunningJob)
{
    connectAgent();
    link.relayedJob().admit();
    link.relayedJob().accept(QStringLiteral("12"));
    link.relayedJob().finishCommand();
    // Request 5 is an approval and 6 a question. Their ids are numbers here while the frames carry
    // them as text, so matching has to bridge the two forms.
    controller.pendingRequests = {Json{{"id", 5}, {"method", "item/commandExecution/requestApproval"}},
                                  Json{{"id", 6}, {"method", "item/tool/requestUserInput"}}};
    const struct
    {
        const char *name;
        Json frame;
    } refused[] = {
        {"another job", frame("approval", "13", {{"request_id", "5"}, {"decision", "accept"}})},
        {"a question", frame("approval", "12", {{"request_id", "6"}, {"decision", "accept"}})},
        {"no such request", frame("approval", "12", {{"request_id", "9"}, {"decision", "accept"}})},
        {"another decision", frame("approval", "12", {{"request_id", "5"}, {"decision", "acceptForSession"}})},
        {"no decision", frame("approval", "12", {{"request_id", "5"}})},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        link.setStateForTest({.detail = std::optional<QString>()});
        deliver(c.frame);
        EXPECT_EQ(link.detail(), RelayedCommands::securityRefusal);
        // Both requests must still be pending: a refused approval may not answer or drop either of
        // them.
        EXPECT_EQ(controller.pendingRequests.size(), 2u);
    }

    link.setStateForTest({.detail = std::optional<QString>()});
    // Declining is as valid an answer as accepting; it removes request 5 alone and leaves the
    // detail empty.
    deliver(frame("approval", "12", {{"request_id", "5"}, {"decision", "decline"}}));
    EXPECT_EQ(link.detail(), std::nullopt);
    ASSERT_EQ(controller.pendingRequests.size(), 1u);
    EXPECT_EQ(controller.pendingRequests.front().at("id"), 6);
    // Approvals and stops send no job_state.
    EXPECT_TRUE(frames.empty());
}

TEST_F(RelayedCommandsTest, AFrameOnTheBridgeIsAnsweredOnTheBridge)
{
    serveTrustedComputer(relay);
    relay.route("GET", "/api/transfers", [](const RelayRequest &) { return RelayReply::json({{"items", Json::array()}}); });
    connectAgent();
    // The link must count as unconnected first, so that enable() opens a real bridge for the frame
    // to travel on.
    link.setStateForTest({.connected = false});
    runTask(link.enable());
    ASSERT_TRUE(link.connected()) << link.connectionStatus().toStdString();

    RelayBridge *bridge = relay.bridges().last();
    bridge->send(frame("command", 41, {{"action", "select_project"}}));
    // The bridge also receives other messages, so only job_state frames are picked out, reduced to
    // job id and state.
    const auto jobStates = [bridge] {
        std::vector<Json> found;
        for (qsizetype index = 0; index < bridge->received().size(); ++index) {
            const Json sent = bridge->receivedJson(index);
            if (sent.value("type", "") == "job_state")
                found.push_back(Json::array({sent.at("job_id"), sent.at("state")}));
        }
        return found;
    };
    // The answers cross the bridge asynchronously, so they are waited for, unlike the frames that
    // deliver() leaves ready to read.
    ASSERT_TRUE(waitUntil([&] { return jobStates().size() == 2; }));
    EXPECT_EQ(jobStates(), (std::vector<Json>{{"41", "accepted"}, {"41", "completed"}}));
    link.dispose();
}

} // namespace
} // namespace brevanta::test
