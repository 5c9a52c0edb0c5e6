#include "tests/app/network/link_fixture.h"

#include "tests/support/app/scripted_broker.h"

#include <filesystem>
#include <memory>

namespace brevanta::test {
namespace {

const QByteArray envelopeLine = R"({"allowed":true,"envelope":{"request":{"grant":"g"},"payload":"e30="}})" "\n";
const char *const envelopeText = R"({"request":{"grant":"g"},"payload":"e30="})";
const QString noTarget = QStringLiteral("Не определено устройство для подписи");

// A computer "d1" in network "n1" whose broker (a scripted one in "security-v1" beside the
// profile) signs every prepare it is asked for.
class NetworkLinkSigningTest : public LinkTest
{
protected:
    NetworkLinkSigningTest()
    {
        link.setStateForTest({
            .token = QStringLiteral("token-0123456789abcdef"),
            .deviceId = QStringLiteral("d1"),
            .networkId = QStringLiteral("n1")
        });
        std::filesystem::create_directories(data / "security-v1");
        relay.route("GET", "/api/hosts/*/view", [this](const RelayRequest &request) {
            const bool required = request.captures.at(0) == QLatin1String("h3");
            return RelayReply::json(required ? Json{{"security_core_required", true}} : Json{{"online", true}});
        });
        answer("GET", "/api/jobs", RelayReply::json(Json::array({"junk", {{"id", 7}, {"host_id", "d1"}}, {{"id", "8"}, {"host_id", "h2"}}, {{"id", "9"}, {"host_id", "../me"}}})));
        answer("GET", "/api/conversations/c1", RelayReply::json({{"host_id", "d1"}, {"selected_id", "p1"}, {"thread_id", "t1"}}));
        for (const QString pattern : {"/api/*", "/api/commands/*", "/api/jobs/*/*", "/api/conversations/*/commands"})
            answer("POST", pattern, RelayReply::json({{"accepted", true}}));
    }

    // Serves the broker with `reply` to every prepare.
    void serveBroker(const QByteArray &reply = envelopeLine)
    {
        // The earlier broker leaves the socket first.
        broker.reset();
        broker = std::make_unique<ScriptedBroker>(qpath(data / "security-v1"), std::vector<std::optional<QByteArray>>{reply});
    }

    // The intent of the last prepare the broker was asked for.
    Json preparedIntent() const
    {
        const Json request = Json::parse(broker->lines().at(0).toStdString());
        EXPECT_EQ(request.at("op"), "prepare");
        return request.at("intent");
    }

    // The body the relay received at `path`.
    Json sentBody(const QString &path) const
    {
        const QList<RelayRequest> sent = requestsTo(path);
        return sent.isEmpty() ? Json() : sent.last().json();
    }

    std::unique_ptr<ScriptedBroker> broker;
};

TEST_F(NetworkLinkSigningTest, CommandsToThisDeviceOrToAComputerThatAsksForItAreSigned)
{
    const struct
    {
        const char *name;
        QString path;
        JsonObject body;
        bool signedByBroker;
    } cases[] = {
        {"to this device", "/api/commands", {{"host_id", "d1"}, {"text", "Привет"}}, true},
        {"to a computer that asks for signing", "/api/commands", {{"host_id", "h3"}, {"text", "Привет"}}, true},
        {"to a computer that does not", "/api/commands", {{"host_id", "h2"}, {"text", "Привет"}}, false},
        {"already carrying its envelope", "/api/commands", {{"host_id", "d1"}, {"security", "{}"}}, false},
        {"not a command route", "/api/commands/extra", {{"host_id", "d1"}}, false},
        {"without the leading slash", "api/commands", {{"host_id", "d1"}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        serveBroker();

        EXPECT_EQ(runTask(link.call(c.path, c.body)), (JsonObject{{"accepted", true}}));

        const QString sentPath = c.path.startsWith(QLatin1Char('/')) ? c.path : QLatin1Char('/') + c.path;
        Json expected(c.body);
        if (c.signedByBroker)
            expected["security"] = envelopeText;
        EXPECT_EQ(sentBody(sentPath), expected);
        EXPECT_EQ(broker->connections(), c.signedByBroker ? 1 : 0);
        if (c.signedByBroker) {
            const Json intent = preparedIntent();
            EXPECT_EQ(intent.at("network"), "n1");
            EXPECT_EQ(intent.at("sender"), "d1");
            EXPECT_EQ(intent.at("target"), c.body.at("host_id"));
            EXPECT_EQ(intent.at("text"), "Привет");
        }
    }
}

TEST_F(NetworkLinkSigningTest, StopAndReplyCarryTheCommandIdTheyWereSignedWith)
{
    // Within one microsecond of the clock, each generated id still differs from the one before.
    const QString generated = QStringLiteral("security-%1").arg(clock.wallMs() * 1000);
    const QString next = QStringLiteral("security-%1").arg(clock.wallMs() * 1000 + 1);
    const struct
    {
        const char *name;
        QString path;
        JsonObject body;
        const char *type;
        QString commandId;
    } cases[] = {
        {"stop", "/api/jobs/7/stop", {}, "stop", generated},
        {"reply", "/api/jobs/7/reply", {{"request_id", "r1"}, {"decision", "accept"}}, "approval", next},
        {"own command id", "/api/jobs/7/stop", {{"command_id", "c-42"}}, "stop", "c-42"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        serveBroker();

        runTask(link.call(c.path, c.body));

        Json expected(c.body);
        expected["security"] = envelopeText;
        expected["command_id"] = c.commandId.toStdString();
        EXPECT_EQ(sentBody(c.path), expected);
        const Json intent = preparedIntent();
        EXPECT_EQ(intent.at("type"), c.type);
        EXPECT_EQ(intent.at("id"), c.commandId.toStdString());
        EXPECT_EQ(intent.at("job_id"), "7");
        EXPECT_EQ(intent.at("target"), "d1");
    }
    // The job's computer was looked up in the list and its view asked for.
    EXPECT_EQ(requestsTo("/api/jobs").size(), std::size(cases));
    EXPECT_EQ(requestsTo("/api/hosts/d1/view").size(), std::size(cases));
}

TEST_F(NetworkLinkSigningTest, AConversationCommandIsSignedForTheConversationsComputer)
{
    serveBroker();

    runTask(link.call(QStringLiteral("/api/conversations/c1/commands"), JsonObject{{"text", "Дальше"}, {"project_id", "old"}}));

    const Json intent = preparedIntent();
    EXPECT_EQ(intent.at("conversation_id"), "c1");
    EXPECT_EQ(intent.at("project_id"), "p1");
    EXPECT_EQ(intent.at("native_thread_id"), "t1");
    EXPECT_EQ(intent.at("target"), "d1");
    // Only the envelope is added to what the caller sent.
    EXPECT_EQ(sentBody("/api/conversations/c1/commands"), Json({{"text", "Дальше"}, {"project_id", "old"}, {"security", envelopeText}}));
}

TEST_F(NetworkLinkSigningTest, CommandsThatCannotBeSignedAreNotSent)
{
    const struct
    {
        const char *name;
        QString path;
        JsonObject body;
        std::function<void()> prepare;
        QString failure;
    } cases[] = {
        {"job not listed", "/api/jobs/99/stop", {}, [] {}, noTarget},
        {"no target named", "/api/commands", {{"text", "x"}}, [] {}, noTarget},
        {"target id of a foreign shape", "/api/jobs/9/stop", {}, [] {}, noTarget},
        {"target named by the caller differs", "/api/jobs/8/stop", {{"host_id", "d1"}}, [] {},
         "Команда адресована другому устройству"},
        {"conversation of another computer", "/api/conversations/c1/commands", {{"host_id", "h2"}}, [] {},
         "Команда адресована другому устройству"},
        {"no network", "/api/commands", {{"host_id", "d1"}}, [this] { link.setStateForTest({.networkId = std::optional<QString>()}); },
         "Нет привязки локального ключа"},
        {"no device", "/api/commands", {{"host_id", "h3"}}, [this] { link.setStateForTest({.deviceId = std::optional<QString>()}); },
         "Нет привязки локального ключа"},
        {"broker refuses", "/api/commands", {{"host_id", "d1"}},
         [this] { serveBroker(R"({"allowed":false,"code":"policy_missing"})" "\n"); },
         "Подпись не подготовлена: policy_missing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        link.setStateForTest({.deviceId = QStringLiteral("d1"), .networkId = QStringLiteral("n1")});
        broker.reset();
        c.prepare();
        const qsizetype posts = requestsTo(c.path).size();

        EXPECT_EQ(thrownBy(link.call(c.path, c.body)).message, c.failure);

        EXPECT_EQ(requestsTo(c.path).size(), posts);
    }
}

// A link that goes while the broker prepares its command's envelope sends nothing.
TEST_F(NetworkLinkSigningTest, ALinkThatGoesWhileItsCommandIsSignedSendsNothing)
{
    serveBroker();
    auto going = std::make_unique<NetworkLink>(linkHostFor(controller), relay.baseUrl(), false, clock);
    going->setStateForTest({.token = QStringLiteral("token-0123456789abcdef"), .deviceId = QStringLiteral("d1"),
                            .networkId = QStringLiteral("n1")});
    broker->onLine([&](const QByteArray &) {
        if (going) {
            going->dispose();
            going.reset();
        }
    });
    QCoro::Task<JsonObject> sending = going->call(QStringLiteral("/api/commands"), JsonObject{{"host_id", "d1"}});
    EXPECT_EQ(thrownBy(std::move(sending)).message, QStringLiteral("Связь с сервером закрыта"));
    EXPECT_FALSE(going);
    EXPECT_TRUE(requestsTo("/api/commands").isEmpty());
}

TEST_F(NetworkLinkSigningTest, ARemoteControlKeepsItsVaultOnItsServer)
{
    NetworkLink control(linkHostFor(controller), relay.baseUrl(), true, clock);
    control.setStateForTest({.deviceId = QStringLiteral("d1"), .networkId = QStringLiteral("n1")});

    EXPECT_EQ(runTask(control.call(QStringLiteral("/api/commands"), JsonObject{{"host_id", "h2"}})), (JsonObject{{"accepted", true}}));
    // Its signer reads the pairing grants from its vault, which no broker serves here: nothing goes out.
    const qsizetype posts = requestsTo("/api/commands").size();
    EXPECT_TRUE(thrownBy(control.call(QStringLiteral("/api/commands"), JsonObject{{"host_id", "h3"}})).thrown);
    EXPECT_EQ(requestsTo("/api/commands").size(), posts);

    control.setStateForTest({.base = QUrl(QStringLiteral("https://127.0.0.1:1/kelvaro/"))});
    EXPECT_EQ(thrownBy(control.call(QStringLiteral("/api/register"), JsonObject())).message,
              "Для другого сервера нужен отдельный профиль");
    // A GET takes no signer: it goes out and finds no relay there.
    const Thrown unanswered = thrownBy(control.call(QStringLiteral("/api/me")));
    EXPECT_TRUE(unanswered.thrown);
    EXPECT_NE(unanswered.message, "Для другого сервера нужен отдельный профиль");
}

} // namespace
} // namespace brevanta::test
