#include "tests/app/network/relayed_commands_fixture.h"

namespace brevanta::test {
namespace {

// A job whose task the controller does not take, and says nothing of, must not stay running.
TEST_F(RelayedCommandsTest, ATaskThatStartsNothingEndsFailed)
{
    connectAgent();
    deliver(frame("command", 21, {{"text", "   "}}));
    ASSERT_EQ(states().size(), 2u);
    EXPECT_EQ(states()[0], Json({"accepted", nullptr}));
    EXPECT_EQ(states()[1], Json({"failed", "Задача не запущена"}));
    EXPECT_EQ(link.relayedJob().id(), std::nullopt);
    EXPECT_TRUE(requestsFor("turn/start").empty());
    EXPECT_FALSE(controller.busy);
}

// keystead refuses to sign such a command; the computer does not rely on that alone.
TEST_F(RelayedCommandsTest, ATaskWhoseAccessModeIsNoFlagEndsFailedEvenWhenTheBrokerAdmitsIt)
{
    broker.stop();
    serving = false;
    QLocalServer::removeServer(qpath(broker.security() / "broker.sock"));
    connectAgent();
    const Json modes[] = {"true", 1, Json::object()};
    int job = 30;
    for (const Json &mode : modes) {
        SCOPED_TRACE(mode.dump());
        frames.clear();
        ScriptedBroker admitting(qpath(broker.security()), {R"({"admitted":true,"code":"durable_dispatch_admitted"})" "\n",
                                                          R"({"terminal":true,"receipt":{"body":"e30=","signature":"AA=="}})" "\n"});
        deliver(frame("command", ++job, {{"full_access", mode}}, Json("{}")));
        ASSERT_EQ(states().size(), 2u);
        EXPECT_EQ(states()[0], Json({"accepted", nullptr}));
        EXPECT_EQ(states()[1].at(0), "failed");
        EXPECT_TRUE(states()[1].at(1).get<std::string>().ends_with("Некорректный режим доступа")) << states()[1];
        EXPECT_EQ(link.relayedJob().id(), std::nullopt);
    }
    EXPECT_TRUE(requestsFor("turn/start").empty());
}

// The broker is told how each command ended: one that failed before the controller got it started nothing.
TEST_F(RelayedCommandsTest, TheBrokerRecordsACommandThatFailedBeforeReachingTheControllerAsFailed)
{
    broker.stop();
    serving = false;
    QLocalServer::removeServer(qpath(broker.security() / "broker.sock"));
    connectAgent();
    const struct
    {
        const char *name;
        Json extra;
        const char *recorded;
    } cases[] = {
        {"no folder", {{"project_id", nullptr}}, "failed"},
        {"account command with a blank text",
         {{"action", "account_cancel"}, {"project_id", "account-control-v1"}, {"text", " "}},
         "failed"},
        {"access mode that is no flag, refused after the hand-over", {{"full_access", "true"}}, "dispatched"},
    };
    int job = 50;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        frames.clear();
        ScriptedBroker admitting(qpath(broker.security()), {R"({"admitted":true,"code":"durable_dispatch_admitted"})" "\n",
                                                          R"({"terminal":true,"receipt":{"body":"e30=","signature":"AA=="}})" "\n"});
        deliver(frame("command", ++job, c.extra, Json("{}")));
        ASSERT_EQ(states().size(), 2u);
        EXPECT_EQ(states()[1].at(0), "failed");
        ASSERT_EQ(admitting.lines().size(), 2u);
        EXPECT_EQ(Json::parse(admitting.lines()[1].toStdString()).at("state"), c.recorded);
        EXPECT_EQ(link.relayedJob().id(), std::nullopt);
    }
    EXPECT_TRUE(requestsFor("turn/start").empty());
}

// The computer's commands went while the broker admitted one of them: nothing of it runs.
TEST_F(RelayedCommandsTest, ACommandAdmittedAfterItsReceiverWentRunsNothingAndIsRecordedFailed)
{
    broker.stop();
    serving = false;
    QLocalServer::removeServer(qpath(broker.security() / "broker.sock"));
    connectAgent();
    ScriptedBroker admitting(qpath(broker.security()), {R"({"admitted":true,"code":"durable_dispatch_admitted"})" "\n",
                                                      R"({"terminal":true,"receipt":{"body":"e30=","signature":"AA=="}})" "\n"});
    auto receiver = std::make_unique<RelayedCommands>(link, *host, link.relayedJob(), bridge());
    admitting.onLine([&receiver](const QByteArray &) { receiver.reset(); });
    runTask(receiver->secureEvent(frame("command", 12, Json::object(), Json("{}"))), std::chrono::seconds(20));
    ASSERT_EQ(admitting.lines().size(), 2u);
    EXPECT_EQ(Json::parse(admitting.lines()[1].toStdString()).at("state"), "failed");
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(journal(), Json());
    EXPECT_TRUE(requestsFor("turn/start").empty());
}

// A remote control's link has no broker to sign with: a command it is handed runs nothing and holds no job.
TEST_F(RelayedCommandsTest, ACommandOnALinkWithNoSignerEndsRefusedAndHoldsNoJob)
{
    RelayedCommands::Bridge signerless = bridge();
    signerless.signer = [] { return std::unique_ptr<SecurityIngress>(); };
    RelayedCommands through{link, *host, link.relayedJob(), std::move(signerless)};
    deliver(frame("command", 12), &through);
    EXPECT_EQ(states(), (std::vector<Json>{{"failed", RelayedCommands::securityRefusal.toStdString()}}));
    EXPECT_EQ(link.detail(), RelayedCommands::securityRefusal);
    EXPECT_FALSE(link.relayedJob().active());
    EXPECT_EQ(journal(), Json());
}

// The studio's own turn runs and no relayed job is held: a command is refused as busy before the broker is asked.
TEST_F(RelayedCommandsTest, ACommandWhileTheStudiosOwnTurnRunsIsRefusedAsBusy)
{
    connectAgent({{"turn/start", runningTurn("turn-1")}});
    runTask(controller.selectProject(QStringLiteral("p1")));
    ASSERT_TRUE(runTask(controller.send(QStringLiteral("Студийная задача"))));
    ASSERT_TRUE(controller.busy);
    deliver(frame("command", 12));
    EXPECT_EQ(states(), (std::vector<Json>{{"failed", "Компьютер занят"}}));
    EXPECT_EQ(journal(), Json());
    EXPECT_EQ(requestsFor("turn/start").size(), 1u);
}

// No relayed job is held: a stop that names none must not reach the studio's own turn.
TEST_F(RelayedCommandsTest, AStopNamingNoJobStopsNothing)
{
    connectAgent({{"turn/start", runningTurn("turn-1")}, {"turn/interrupt", interruptedTurn("turn-1")}});
    runTask(controller.selectProject(QStringLiteral("p1")));
    ASSERT_TRUE(runTask(controller.send(QStringLiteral("Студийная задача"))));
    deliver(frame("stop", nullptr));
    EXPECT_EQ(link.detail(), RelayedCommands::securityRefusal);
    EXPECT_TRUE(requestsFor("turn/interrupt").empty());
    EXPECT_TRUE(controller.busy);
}

// A controller whose browser sign-in was let go by the time its address is asked for.
class BrowserSignInGone : public LinkHostAdapter
{
public:
    using LinkHostAdapter::LinkHostAdapter;

    QCoro::Task<> accountAction(QString, std::optional<QString>) override { co_return; }
    std::optional<QString> browserLoginAddress() const override { return std::nullopt; }
    QCoro::Task<> openUrl(QString address) override
    {
        opened.append(address);
        co_return;
    }

    QStringList opened;
};

TEST_F(RelayedCommandsTest, ABrowserSignInWithoutAnAddressOpensNothing)
{
    BrowserSignInGone gone(controller);
    RelayedCommands through{link, gone, link.relayedJob(), bridge()};
    deliver(frame("command", 41, {{"action", "account_browser"}, {"project_id", "account-control-v1"}, {"text", ""}}), &through);
    ASSERT_EQ(states().size(), 2u);
    EXPECT_EQ(states()[0], Json({"accepted", nullptr}));
    EXPECT_EQ(states()[1].at(0), "failed");
    EXPECT_TRUE(states()[1].at(1).get<std::string>().ends_with("Вход в браузере не подготовлен")) << states()[1];
    EXPECT_TRUE(gone.opened.isEmpty());
}

} // namespace
} // namespace brevanta::test
