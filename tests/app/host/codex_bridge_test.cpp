#include "app/host/codex_bridge.h"

#include "tests/support/app/bridge_event_log.h"
#include "tests/support/app/codex_agent_home.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace brevanta {
namespace {

using namespace std::chrono_literals;

// The bridge against the scripted stand-in for the agent's app-server.
class CodexBridgeTest : public ::testing::Test
{
protected:
    void script(const Json &actionsByMethod)
    {
        m_environment.set("FAKE_APP_SERVER_SCRIPT", plainJson(actionsByMethod));
    }

    QCoro::Task<> startFake()
    {
        return bridge.start(test::fakeAppServerExecutable(), QString::fromStdString(folder.path().string()));
    }

    void start() { test::runTask(startFake(), 20s); }

    JsonObject call(const QString &method, JsonObject params = {})
    {
        return test::runTask(bridge.request(method, std::move(params)), 20s);
    }

    // The text of the RpcFailure that `task` ends with.
    template <typename T>
    static QString rpcFailureOf(QCoro::Task<T> task)
    {
        try {
            test::runTask(std::move(task), 20s);
        } catch (const RpcFailure &failure) {
            return failure.message();
        }
        ADD_FAILURE() << "the task did not fail with an RpcFailure";
        return {};
    }

    // Lets the real event loop deliver what is already queued, without advancing the clock.
    static void processEvents() { QCoreApplication::processEvents(); }

    test::ScopedEnvironment m_environment;
    test::TempDir folder;
    test::ManualClock clock;
    CodexBridge bridge{clock};
    test::BridgeEventLog events{bridge};
};

TEST_F(CodexBridgeTest, IdsKeepCountingAcrossFailedSendsCloseAndStart)
{
    EXPECT_EQ(rpcFailureOf(bridge.request(QStringLiteral("early"))), QStringLiteral("Codex не подключён"));
    start(); // initialize takes 2
    EXPECT_EQ(call(QStringLiteral("first")).at("id"), 3);
    EXPECT_EQ(call(QStringLiteral("second")).at("id"), 4);
    bridge.close();
    bridge.close();
    start(); // initialize takes 5
    EXPECT_EQ(call(QStringLiteral("third")).at("id"), 6);
    EXPECT_TRUE(events.withMethod(QStringLiteral("bridge/disconnected")).empty());
}

TEST_F(CodexBridgeTest, HandshakeAndAnswersGoOutAsCompactLines)
{
    script({{"report", Json::array({Json::object({{"report", true}})})}});
    start();
    bridge.respond(Json(0), JsonObject{{"decision", "accept"}});
    bridge.respond(Json("req-7"), JsonObject{});
    bridge.unsupported(Json(5));
    const JsonObject report = call(QStringLiteral("report"), JsonObject{{"x", 1}});
    EXPECT_EQ(report.at("received"),
              Json::array({R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"ai_kelvaro","title":"Kelvaro","version":"0.2.0"}}})",
                           R"({"method":"initialized","params":{}})",
                           R"({"id":0,"result":{"decision":"accept"}})",
                           R"({"id":"req-7","result":{}})",
                           R"({"id":5,"error":{"code":-32601,"message":"This client does not support this request. No permission granted."}})",
                           R"({"id":2,"method":"report","params":{"x":1}})"}));
}

TEST_F(CodexBridgeTest, ChildGetsTheArgumentsFolderAndEnvironmentLessTheThreadId)
{
    m_environment.set("CODEX_THREAD_ID", "thread-of-the-parent");
    m_environment.set("BREVANTA_PASSED_THROUGH", "kept");
    script({{"report", Json::array({Json::object({{"report", true}})})}});
    start();
    const JsonObject report = call(QStringLiteral("report"));
    EXPECT_EQ(report.at("argv"), Json::array({"app-server", "--listen", "stdio://"}));
    EXPECT_EQ(report.at("cwd"), folder.path().string());
    EXPECT_FALSE(report.at("environment").contains("CODEX_THREAD_ID"));
    EXPECT_EQ(report.at("environment").value("BREVANTA_PASSED_THROUGH", ""), "kept");
}

TEST_F(CodexBridgeTest, ChildFindsItsSandboxHelperFirstOnItsPath)
{
    m_environment.set("PATH", "/usr/bin:/bin");
    script({{"report", Json::array({Json::object({{"report", true}})})}});
    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch);
        start();
        const QStringList path = QString::fromStdString(call(QStringLiteral("report")).at("environment").at("PATH"))
                                     .split(QLatin1Char(':'));
        ASSERT_EQ(path.size(), 3);
        EXPECT_EQ(path.mid(1), QStringList({QStringLiteral("/usr/bin"), QStringLiteral("/bin")}));
        EXPECT_EQ(QFileInfo(path.first() + QStringLiteral("/codex-linux-sandbox")).canonicalFilePath(),
                  QFileInfo(test::fakeAppServerExecutable()).canonicalFilePath());
        EXPECT_EQ(QFileInfo(path.first()).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::WriteGroup),
                  QFileDevice::Permissions()) << "no other user can change what the agent runs";
        bridge.close();
    }
}

TEST_F(CodexBridgeTest, RepliesWithUnknownIdsOrAfterTheLimitChangeNothing)
{
    script({{"slow", Json::array({Json::object({{"silent", true}})})},
            {"late", Json::array({Json::object({{"write", Json::object({{"id", 999}, {"result", Json::object()}})}}),
                                  Json::object({{"late", true}}),
                                  Json::object({{"reply", Json::object({{"ok", true}})}})})}});
    start();
    QCoro::Task<JsonObject> slow = bridge.request(QStringLiteral("slow"));
    clock.advance(CodexBridge::replyLimit - 1ms);
    processEvents();
    EXPECT_FALSE(slow.isReady());
    clock.advance(1ms);
    EXPECT_THROW(test::runTask(std::move(slow), 20s), TimeoutFailure);

    EXPECT_EQ(call(QStringLiteral("late")), (JsonObject{{"ok", true}}));
    EXPECT_TRUE(events.events().empty()) << plainJson(events.events());
}

TEST_F(CodexBridgeTest, SigkilledChildFailsPendingRequestsAndDisconnects)
{
    script({{"hang", Json::array({Json::object({{"silent", true}})})},
            {"die", Json::array({Json::object({{"kill", 9}})})}});
    start();
    QCoro::Task<JsonObject> hang = bridge.request(QStringLiteral("hang"));
    QCoro::Task<JsonObject> die = bridge.request(QStringLiteral("die"));
    EXPECT_EQ(rpcFailureOf(std::move(hang)), QStringLiteral("Связь с Codex закрылась (-9)"));
    EXPECT_EQ(rpcFailureOf(std::move(die)), QStringLiteral("Связь с Codex закрылась (-9)"));
    EXPECT_EQ(events.waitFor(QStringLiteral("bridge/disconnected")),
              Json::parse(R"({"method":"bridge/disconnected","params":{"code":-9}})"));
    EXPECT_EQ(rpcFailureOf(bridge.request(QStringLiteral("after"))), QStringLiteral("Codex не подключён"));
    EXPECT_THROW(bridge.respond(Json(1), {}), RpcFailure);
}

TEST_F(CodexBridgeTest, LastLineWithoutEndingIsReadBeforeTheExit)
{
    script({{"finish", Json::array({Json::object({{"write", R"({"method":"fake/last"})"}}), Json::object({{"exit", 0}})})}});
    start();
    EXPECT_EQ(rpcFailureOf(bridge.request(QStringLiteral("finish"))), QStringLiteral("Связь с Codex закрылась (0)"));
    events.waitFor(QStringLiteral("bridge/disconnected"));
    ASSERT_EQ(events.events().size(), 2u);
    EXPECT_EQ(events.events()[0], Json::parse(R"({"method":"fake/last"})"));
    EXPECT_EQ(events.events()[1], Json::parse(R"({"method":"bridge/disconnected","params":{"code":0}})"));
}

TEST_F(CodexBridgeTest, UnreadableLinesGiveProtocolErrorsAndReadingGoesOn)
{
    // A blank line, an array, a text, no JSON, a cut object, a byte that is not UTF-8, a reply
    // whose error is a text: each is one protocol error; the reply after them still arrives.
    // The script is written out by hand: the stand-in writes the lone surrogate \udcff as the
    // raw byte FF.
    m_environment.set("FAKE_APP_SERVER_SCRIPT", R"({"bad":[)"
                                                R"({"write":"\n[1,2]\n\"text\"\nnot json\r\n{\"id\":\r\udcff\n"},)"
                                                R"({"write":{"id":"$id","error":"boom"}},)"
                                                R"({"write":{"id":"$id","result":{"ok":true}}}]})");
    start();
    QCoro::Task<JsonObject> bad = bridge.request(QStringLiteral("bad"));
    events.waitFor(QStringLiteral("bridge/protocolError"));
    for (const Json &event : events.events())
        EXPECT_EQ(event, Json::parse(R"({"method":"bridge/protocolError"})"));
    // The reply with a text error was taken out, so the later good reply is dropped too and
    // the request ends at its limit.
    test::runTask(bridge.request(QStringLiteral("echo")), 20s);
    EXPECT_EQ(events.events().size(), 7u);
    clock.advance(CodexBridge::replyLimit);
    EXPECT_THROW(test::runTask(std::move(bad), 20s), TimeoutFailure);
}

// A line of the longest length is read; one a byte longer is dropped as it arrives and reads as an
// unreadable line, and the line after it is still read.
TEST_F(CodexBridgeTest, ALineOverThirtyTwoMebibytesIsUnreadableAndReadingGoesOn)
{
    const std::string head = R"({"method":"fake/long","params":{"pad":")";
    const std::string tail = "\"}}\n";
    Json actions = Json::array();
    for (const qsizetype length : {CodexBridge::longestLine, CodexBridge::longestLine + 1}) {
        const qsizetype padding = length - qsizetype(head.size() + tail.size() - 1);
        actions.push_back(Json{{"write", head}});
        actions.push_back(Json{{"write", "a"}, {"repeat", padding}});
        actions.push_back(Json{{"write", tail}});
    }
    actions.push_back(Json{{"write", Json{{"method", "fake/after"}}}});
    actions.push_back(Json{{"reply", Json::object()}});
    script({{"long", actions}});
    start();
    // Lines of 32 MiB take a while under the sanitizers.
    test::runTask(bridge.request(QStringLiteral("long")), 120s);
    events.waitFor(QStringLiteral("fake/after"), {}, 120s);
    ASSERT_EQ(events.events().size(), 3u);
    EXPECT_EQ(events.events()[0]["params"]["pad"].get<std::string>().size(),
              std::size_t(CodexBridge::longestLine) - head.size() - tail.size() + 1);
    EXPECT_EQ(events.events()[1], Json::parse(R"({"method":"bridge/protocolError"})"));
    EXPECT_EQ(events.events()[2], Json::parse(R"({"method":"fake/after"})"));
}

TEST_F(CodexBridgeTest, RoutesRepliesByIntegerIdAndEverythingElseAsEvents)
{
    const Json agentRequest = Json::parse(R"({"id":7,"method":"item/commandExecution/requestApproval","params":{"itemId":"a"}})");
    const Json stringId = Json::parse(R"({"id":"s1","result":{}})");
    const Json decimalId = Json::parse(R"({"id":2.5,"result":{}})");
    const Json notification = Json::parse(R"({"method":"turn/started","params":{"turn":{"id":"t"}}})");
    script({{"mixed", Json::array({Json::object({{"write", agentRequest}}), Json::object({{"write", stringId}}),
                                   Json::object({{"write", decimalId}}), Json::object({{"write", notification}}),
                                   Json::object({{"reply", Json::object()}})})}});
    start();
    call(QStringLiteral("mixed"));
    EXPECT_EQ(events.events(), (std::vector<Json>{agentRequest, stringId, decimalId, notification}));
}

TEST_F(CodexBridgeTest, ReplyShapesGiveResultsEmptyObjectsOrTheAgentsError)
{
    const auto writeReply = [](Json reply) { return Json::array({Json::object({{"write", std::move(reply)}})}); };
    script({{"nullError", writeReply(Json::parse(R"({"id":"$id","error":null,"result":{"a":1}})"))},
            {"bare", writeReply(Json::parse(R"({"id":"$id"})"))},
            {"nullResult", writeReply(Json::parse(R"({"id":"$id","result":null})"))},
            {"refused", writeReply(Json::parse(R"({"id":"$id","error":{"code":-32600,"message":"Not initialized"}})"))}});
    start();
    EXPECT_EQ(call(QStringLiteral("nullError")), (JsonObject{{"a", 1}}));
    EXPECT_EQ(call(QStringLiteral("bare")), JsonObject{});
    EXPECT_EQ(call(QStringLiteral("nullResult")), JsonObject{});
    EXPECT_EQ(rpcFailureOf(bridge.request(QStringLiteral("refused"))), QStringLiteral("Not initialized"));
    EXPECT_TRUE(events.events().empty());
}

TEST_F(CodexBridgeTest, ReplyWithAResultThatIsNotAnObjectEndsAtTheLimit)
{
    script({{"scalar", Json::array({Json::object({{"write", Json::parse(R"({"id":"$id","result":5})")}})})}});
    start();
    QCoro::Task<JsonObject> scalar = bridge.request(QStringLiteral("scalar"));
    events.waitFor(QStringLiteral("bridge/protocolError"));
    clock.advance(CodexBridge::replyLimit);
    EXPECT_THROW(test::runTask(std::move(scalar), 20s), TimeoutFailure);
}

TEST_F(CodexBridgeTest, StartRefusesAnAttachedBridgeAndReportsLaunchFailures)
{
    start();
    EXPECT_THROW(test::runTask(startFake(), 20s), ValidationFailure);
    bridge.close();
    try {
        test::runTask(bridge.start(QStringLiteral("/nonexistent/codex"), QString::fromStdString(folder.path().string())), 20s);
        ADD_FAILURE() << "a missing program started";
    } catch (const CodexLaunchFailure &failure) {
        EXPECT_EQ(failure.message(), "Не удалось запустить Codex (/nonexistent/codex): программа не найдена");
    }
    EXPECT_EQ(rpcFailureOf(bridge.request(QStringLiteral("after"))), QStringLiteral("Codex не подключён"));
}

TEST_F(CodexBridgeTest, CloseDuringTheLaunchCancelsTheStart)
{
    QCoro::Task<> starting = startFake();
    bridge.close();
    EXPECT_EQ(rpcFailureOf(std::move(starting)), QStringLiteral("Подключение отменено"));
    start();
    call(QStringLiteral("echo"));
}

TEST_F(CodexBridgeTest, HandshakeFailuresFailTheStartAndLeaveTheBridgeIdle)
{
    const Json initializing = Json::object({{"write", Json::object({{"method", "fake/initializing"}})}});
    script({{"initialize", Json::array({initializing, Json::object({{"silent", true}})})}});

    QCoro::Task<> closed = startFake();
    events.waitFor(QStringLiteral("fake/initializing"));
    bridge.close();
    EXPECT_EQ(rpcFailureOf(std::move(closed)), QStringLiteral("Соединение закрыто"));

    QCoro::Task<> silent = startFake();
    events.waitFor(QStringLiteral("fake/initializing"));
    clock.advance(CodexBridge::replyLimit);
    EXPECT_THROW(test::runTask(std::move(silent), 20s), TimeoutFailure);
    EXPECT_EQ(rpcFailureOf(bridge.request(QStringLiteral("after"))), QStringLiteral("Codex не подключён"));

    script({{"initialize", Json::array({Json::object({{"exit", 3}})})}});
    EXPECT_EQ(rpcFailureOf(startFake()), QStringLiteral("Связь с Codex закрылась (3)"));
    EXPECT_EQ(events.waitFor(QStringLiteral("bridge/disconnected")).at("params").at("code"), 3);
    EXPECT_EQ(events.withMethod(QStringLiteral("bridge/disconnected")).size(), 1u);
}

} // namespace
} // namespace brevanta
