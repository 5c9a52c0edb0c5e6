/*
 * Checks who may reach what on a relay shared by two accounts: a request without a live token gets
 * 401, an object of another account gets 404, and an untrusted device approving another gets 403.
 * TwoAccounts signs in a computer and a phone for either account and sends requests through call;
 * annaActs then fills one account with objects over the web socket and HTTPS, and must run before
 * a test that reads them. The remaining tests cover body size limits, sign-in requests that share
 * an id, and refusals that name the bad field.
 */
#include "local_relay/relay_world.h"
#include "tests/support/app/local_relay_names.h"

#include "tests/support/app/https_probe.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/wait_until.h"

#include "app/common/base64.h"

#include <QSet>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QWebSocket>

#include <gtest/gtest.h>

namespace brevanta::test {
namespace {

// Two accounts on one relay: anna's computer, connected and in a thread, and her untrusted phone
// with a task, an action, audio, a pairing, a wake permission, a power membership, a network name
// and a current conversation of theirs; boris's computer and phone, with nothing of their own.
struct TwoAccounts
{
    // Accounts are assigned after the sign-ins by editing the state and restoring it. The token
    // table is left alone, so the tokens kept in the fields stay valid.
    TwoAccounts()
        : world(relay, clock)
    {
        relay.authority().trustInThisProcess();
        world.openAccounts([](const QString &) { return QString(); });
        annaComputer = world.signIn("host-a", "Компьютер Анны", true).toUtf8();
        // Signed in as untrusted, unlike the other three devices; the approval test starts from
        // this.
        annaPhone = world.signIn("phone-a", "Телефон Анны", false).toUtf8();
        borisComputer = world.signIn("host-b", "Компьютер Бориса", true).toUtf8();
        borisPhone = world.signIn("phone-b", "Телефон Бориса", true).toUtf8();
        Json kept = world.state();
        // host-a and phone-a get no entry, which is enough to keep them apart from the two devices
        // listed here.
        kept["device_accounts"] = {{"host-b", "boris"}, {"phone-b", "boris"}};
        world.restore(kept);
    }

    // An empty token leaves the Authorization header out altogether, and a null body leaves out
    // both the content type and the bytes. Pass Json::object() where a route wants a body without
    // fields: it is sent as {}.
    ProbeReply call(const QByteArray &method, const QString &path, const QByteArray &token, const Json &body = nullptr)
    {
        RelayHeaders headers;
        if (!token.isEmpty())
            headers.append({"Authorization", "Bearer " + token});
        QByteArray sent;
        if (!body.is_null()) {
            headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
            sent = QByteArray::fromStdString(body.dump());
        }
        return probe(relay.baseUrl().resolved(QUrl(path)), method, sent, headers);
    }

    // What anna's devices make: the ids of her conversation, job and audio.
    void annaActs()
    {
        // Taken after the constructor has made the relay's authority trusted in this process, so
        // the socket can accept its certificate.
        bridge.setSslConfiguration(QSslConfiguration::defaultConfiguration());
        // Connected before open, so that no early frame is missed.
        QObject::connect(&bridge, &QWebSocket::textMessageReceived, [this](const QString &text) { frames.append(text); });
        bridge.open(relay.bridgeUrl());
        // A failed ASSERT leaves just this method, not the test, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(waitUntil([this] { return bridge.state() == QAbstractSocket::ConnectedState; }));
        // The token goes in the first frame, and the relay must answer ready before the snapshot
        // is sent. The wait compares the whole text of a frame, so an added field or space in the
        // answer would let it time out.
        bridge.sendTextMessage(QString::fromStdString(Json{{"token", annaComputer.toStdString()}}.dump()));
        ASSERT_TRUE(waitUntil([this] { return frames.contains(R"({"type":"ready"})"); }));
        const Json snapshot{{"type", "snapshot"}, {"selected_id", "p1"}, {"thread_id", "t1"}};
        bridge.sendTextMessage(QString::fromStdString(snapshot.dump()));
        // Sending returns before the relay has handled the frame. Waiting on the relay's own copy
        // ensures project p1 and its thread are known when the conversation is resolved below.
        ASSERT_TRUE(waitUntil([this] { return !world.snapshot("host-a").empty(); }));

        // Uses EXPECT because a fatal assertion cannot return a value. After a failure it hands
        // back an empty object, jsonText turns that into an empty id, and the remaining steps
        // still run.
        const auto answer = [this](const QByteArray &method, const QString &path, const QByteArray &token, const Json &body) {
            const ProbeReply reply = call(method, path, token, body);
            EXPECT_EQ(reply.status, 200) << path.toStdString() << " " << reply.body.toStdString();
            return reply.status == 200 ? Json::parse(reply.body.toStdString()) : Json::object();
        };
        conversation = jsonText(answer("GET", "api/conversations/resolve?host_id=host-a&project_id=p1", annaPhone, nullptr),
                                "conversation_id");
        // Selecting makes this the account's current conversation, which the list test reads back.
        answer("POST", "api/conversations/" + conversation + "/select", annaPhone, Json::object());
        job = jsonText(answer("POST", "api/commands", annaPhone, {{"host_id", "host-a"}, {"command_id", "cmd-a"}}), "job_id");
        answer("POST", "api/resource-actions", annaPhone, {{"host_id", "host-a"}, {"command_id", "act-a"}, {"intent", "volume"}});
        // Goes around answer, so the status is not checked here; a reply without an id leaves
        // audio empty, and the test that needs it asserts that it is not.
        audio = QString::fromStdString(
            Json::parse(call("POST", "api/resource-audio", annaPhone, {{"size", 5}}).body.toStdString()).value("id", ""));
        // The packet body is base64 over JSON, and the peer in it is the phone that posts the
        // pairing; the target is the computer that later finds it pending.
        const QString peer = base64Encode(R"({"peer":"phone-a"})");
        answer("POST", "api/security/pairings/pair-a", annaPhone, {{"target", "host-a"}, {"packet", {{"body", peer}}}});
        // The sender inside is the computer that posts it, and the permission is later read back
        // under host-a.
        const QString permission = base64Encode(R"({"sender":"host-a","result":{"generation":1}})");
        answer("POST", "api/wake-permission", annaComputer, {{"body", permission}, {"signature", "s"}});
        answer("POST", "api/power-membership/root-a", annaComputer, {{"body", "members"}});
        answer("POST", "api/network/profile", annaComputer, {{"name", "Сеть Анны"}});
    }

    // A missing key gives an empty string, but a value that is not a string throws.
    static QString jsonText(const Json &object, const char *key)
    {
        return QString::fromStdString(object.value(key, std::string()));
    }

    // The relay and the world both take the clock, so it has to be declared ahead of them.
    ManualClock clock;
    RelayDouble relay{clock};
    RelayWorld world;
    QByteArray annaComputer;
    QByteArray annaPhone;
    QByteArray borisComputer;
    QByteArray borisPhone;
    // A member and not a local of annaActs, so the computer stays connected while the test goes
    // on.
    QWebSocket bridge;
    QStringList frames;
    QString conversation;
    QString job;
    QString audio;
};

// Parses without exceptions: a body that is not JSON, or is JSON but no object, gives an empty
// string instead of ending the test.
QString detailOf(const ProbeReply &reply)
{
    const Json body = Json::parse(reply.body.toStdString(), nullptr, false);
    return body.is_object() ? QString::fromStdString(body.value("detail", std::string())) : QString();
}

// Walks the routes the relay itself reports, so a new route is covered without touching this test,
// and one meant to be open fails until it is added to the set.
TEST(RelayWorldAccess, EveryRouteButRegistrationAndTheSignInStepsNeedsALiveToken)
{
    TwoAccounts relay;
    // What a person reaches before signing in; each proves itself otherwise or holds nothing of an account.
    const QSet<QString> open{"POST /api/register",
                             "POST /api/auth/remembered/*/begin",
                             "POST /api/auth/remembered/finish",
                             "POST /api/auth/remembered/result",
                             "POST /api/auth/remembered/recover",
                             "POST /api/auth/remembered/ack",
                             "GET /api/auth/methods",
                             "POST /api/auth/flows",
                             "POST /api/auth/flows/*/result",
                             "POST /api/auth/flows/*/ack",
                             "POST /api/auth/flows/*/cancel",
                             "GET /api/auth/browser/*",
                             "GET /api/desktop-updates/linux/*/latest.json",
                             "GET /api/desktop-updates/artifacts/*"};
    // A token that was valid and then signed out, as opposed to one the relay never issued. The
    // logout must succeed, or this case would prove nothing.
    const QByteArray signedOut = relay.world.signIn("phone-old", "Старый телефон", true).toUtf8();
    ASSERT_EQ(relay.call("POST", "api/logout", signedOut, Json::object()).status, 200);

    QSet<QString> closed;
    for (const auto &[method, pattern] : relay.relay.routePatterns()) {
        if (open.contains(method + u' ' + pattern))
            continue;
        closed.insert(method + u' ' + pattern);
        const QString path = pattern.mid(1).replace(QStringLiteral("*"), QStringLiteral("x1"));
        const Json body = method == u"GET" ? Json() : Json::object();
        // The empty token stands for a request with no Authorization header.
        for (const QByteArray &token : {QByteArray(), QByteArray("no-such-token"), signedOut}) {
            const ProbeReply reply = relay.call(method.toUtf8(), path, token, body);
            SCOPED_TRACE((method + u' ' + path + u' ' + QString::fromUtf8(token)).toStdString());
            EXPECT_EQ(reply.status, 401) << reply.body.toStdString();
            EXPECT_EQ(detailOf(reply), relayNotSignedIn);
        }
    }
    // The loop above would also pass if the relay reported few routes or none, so these must be
    // among those it met.
    for (const char *route : {"GET /api/devices", "POST /api/devices/*/approve", "GET /api/hosts/*/view",
                              "POST /api/wake-permission", "POST /api/power-membership/*", "GET /api/security/pairings/pending",
                              "GET /api/jobs", "GET /api/transfers", "GET /api/vscode-history/work", "GET /api/usage/access"})
        EXPECT_TRUE(closed.contains(route)) << route << " was not among the routes met";
    EXPECT_EQ(relay.world.devices().device("phone-a").at("trusted"), false) << "a refused approval changed nothing";
}

// The head alone decides: the client sends no byte of the body it declares. A route open without
// a sign-in takes small bodies whoever sends them.
TEST(RelayWorldAccess, ALargeBodyWithoutASignInOrToAnOpenRouteIsRefusedFromItsDeclaredLength)
{
    TwoAccounts relay;
    struct Case
    {
        const char *head;
        QByteArray token;
        const char *answer;
    };
    // 32 << 20 is 33554432 bytes.
    const QByteArray megabytes32 = QByteArray::number(32 << 20);
    // The first four go to open routes, where even a valid token does not raise the limit, so they
    // get 413. The last two go to a closed route, where a missing or unknown token is answered
    // with 401 ahead of the size.
    for (const Case &each : {Case{"POST /kelvaro/api/register", {}, "HTTP/1.1 413 Content Too Large"},
                             Case{"POST /kelvaro/api/auth/remembered/login/begin", {}, "HTTP/1.1 413 Content Too Large"},
                             Case{"POST /kelvaro/api/register", relay.annaPhone, "HTTP/1.1 413 Content Too Large"},
                             Case{"POST /kelvaro/api/auth/remembered/refresh/begin", relay.borisPhone, "HTTP/1.1 413 Content Too Large"},
                             Case{"POST /kelvaro/api/conversations/archive", {}, "HTTP/1.1 401 Unauthorized"},
                             Case{"POST /kelvaro/api/conversations/archive", "no-such-token", "HTTP/1.1 401 Unauthorized"}}) {
        SCOPED_TRACE(each.head);
        // A bare socket lets the head declare a length that its body never reaches.
        QSslSocket socket;
        socket.setSslConfiguration(QSslConfiguration::defaultConfiguration());
        socket.connectToHostEncrypted("127.0.0.1", quint16(relay.relay.baseUrl().port()));
        ASSERT_TRUE(waitUntil([&socket] { return socket.isEncrypted(); }));
        QByteArray head = QByteArray(each.head) + " HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " + megabytes32 + "\r\n";
        if (!each.token.isEmpty())
            head += "Authorization: Bearer " + each.token + "\r\n";
        // The blank line ends the head and a single byte follows it. A relay that waited for the
        // rest of the body would not answer, and the wait below would fail.
        socket.write(head + "\r\n[");
        ASSERT_TRUE(waitUntil([&socket] { return socket.canReadLine(); }));
        // Trimming takes off the line ending, so the complete status line is compared, reason
        // phrase included.
        EXPECT_EQ(socket.readLine().trimmed(), each.answer);
    }
    // The same open route without a token takes a small body, so the 413 above came from the
    // length and not from the route.
    const Json small{{"username", "vera"}, {"password", "секрет-1"}};
    EXPECT_EQ(relay.call("POST", "api/register", {}, small).status, 200) << "a body of the fields' size is read";
}

// Both accounts use the request id req-a, which shows that a pending request is kept per account
// and not by its id alone.
TEST(RelayWorldAccess, AnInstallationRequestIsReplacedOrLetGoOnlyByItsOwnAccount)
{
    TwoAccounts relay;
    const Json challenge{{"purpose", "bind"}, {"device_id", "phone-a"}, {"public_key", "phone-key"},
                         {"request_id", "req-a"}, {"result_key_hash", std::string(64, 'h')}};
    ASSERT_EQ(relay.call("POST", "api/auth/installations/challenge", relay.annaPhone, challenge).status, 200);
    // Serves as a probe for whether the request still exists: 403 means it was found and the empty
    // proof rejected, 404 means it is gone. A rejected proof leaves the request in place, so the
    // probe can be repeated.
    const auto bound = [&] {
        return relay.call("POST", "api/auth/installations/bind", relay.annaPhone, {{"request_id", "req-a"}, {"proof", Json::object()}}).status;
    };
    ASSERT_EQ(bound(), 403) << "begun, and refused only for its proof";
    // Keeps the request id and changes the device and key, so it would overwrite the first request
    // if the id were the sole key.
    Json borisChallenge = challenge;
    borisChallenge["device_id"] = "phone-b";
    borisChallenge["public_key"] = "boris-key";
    ASSERT_EQ(relay.call("POST", "api/auth/installations/challenge", relay.borisPhone, borisChallenge).status, 200);
    EXPECT_EQ(bound(), 403) << "another account's request of the same id took its place";

    EXPECT_EQ(relay.call("POST", "api/auth/installations/ack", relay.borisPhone, {{"request_id", "req-a"}}).status, 200);
    EXPECT_EQ(bound(), 403) << "another account's acknowledgement let go of it";
    // Sent by the computer although the phone began the request: letting go is up to the account,
    // not to the device.
    EXPECT_EQ(relay.call("POST", "api/auth/installations/ack", relay.annaComputer, {{"request_id", "req-a"}}).status, 200);
    EXPECT_EQ(bound(), 404) << "its own account lets go of it";
}

// Each body breaks a rule for one field: a name that climbs out of its folder, an action the route
// does not know, and a network name of 65 characters. The status alone would not tell which field
// was at fault, so the detail has to contain it.
TEST(RelayWorldAccess, EveryRefusalOfAFieldNamesIt)
{
    TwoAccounts relay;
    struct Case
    {
        const char *path;
        Json body;
        const char *field;
    };
    for (const Case &each : {Case{"api/transfers", {{"name", "../x"}, {"size", 1}, {"sha256", std::string(64, 'a')}, {"host_id", "host-a"}}, "«name»"},
                             Case{"api/devices/phone-a/lifecycle", {{"action", "explode"}}, "«action»"},
                             Case{"api/network/profile", {{"name", std::string(65, 'n')}}, "«name»"}}) {
        SCOPED_TRACE(each.path);
        const ProbeReply refused = relay.call("POST", each.path, relay.annaComputer, each.body);
        EXPECT_EQ(refused.status, 400);
        EXPECT_TRUE(detailOf(refused).contains(QString::fromUtf8(each.field))) << detailOf(refused).toStdString();
    }
}

// A 404 could also mean that the object was never there, so each row is repeated by its own
// account and must then succeed.
TEST(RelayWorldAccess, AnotherAccountsObjectIsNotFoundWhileItsOwnAccountReachesIt)
{
    TwoAccounts relay;
    ASSERT_NO_FATAL_FAILURE(relay.annaActs());
    ASSERT_FALSE(relay.conversation.isEmpty());
    ASSERT_FALSE(relay.audio.isEmpty());
    const QString conversation = "api/conversations/" + relay.conversation;
    const QString job = "api/jobs/" + relay.job;
    // The rows run in order against one relay, so later ones see what earlier ones did. New
    // commands, actions and pairings get ids that annaActs has not used, such as cmd-b and pair-b,
    // and blocking phone-a comes last, after the rows in which that phone makes the call.
    const struct
    {
        QByteArray method;
        QString path;
        Json body;
        // Whether anna's own call is by her computer, else by her phone.
        bool byComputer = false;
    } rows[] = {
        {"GET", "api/hosts/host-a/view", nullptr},
        {"GET", "api/resource-capabilities/host-a", nullptr},
        {"POST", "api/commands", {{"host_id", "host-a"}, {"command_id", "cmd-b"}}},
        {"POST", "api/resource-actions", {{"host_id", "host-a"}, {"command_id", "act-b"}}},
        {"GET", "api/resource-actions/act-a", nullptr},
        {"GET", "api/wake-task-status/cmd-a", nullptr},
        {"POST", job + "/stop", Json::object()},
        {"POST", job + "/reply", {{"decision", "deny"}}},
        {"GET", conversation, nullptr},
        {"GET", conversation + "/messages?before=0", nullptr},
        {"POST", conversation + "/select", Json::object()},
        {"POST", conversation + "/commands", {{"command_id", "cmd-c"}}},
        {"GET", "api/conversations/resolve?host_id=host-a&project_id=p1", nullptr},
        {"GET", "api/resource-audio/" + relay.audio, nullptr},
        {"PUT", "api/resource-audio/" + relay.audio, "audio"},
        {"GET", "api/security/pairings/pair-a/result", nullptr},
        {"POST", "api/security/pairings/pair-b", {{"target", "host-a"}, {"packet", {{"body", "x"}}}}},
        {"GET", "api/wake-permission/host-a", nullptr},
        {"GET", "api/power-membership/root-a", nullptr},
        {"POST", "api/security/pairings/pair-a/response", {{"packet", {{"body", "answer"}}}}, true},
        {"POST", "api/devices/phone-a/approve", Json::object(), true},
        {"POST", "api/devices/phone-a/lifecycle", {{"action", "block"}}, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE((row.method + ' ' + row.path.toUtf8()).toStdString());
        // Both devices of the other account are trusted, so the refusal comes from the account and
        // not from a lack of trust. They go first, which also shows that a refused stop, reply or
        // approval leaves the object usable for its owner.
        for (const QByteArray &boris : {relay.borisComputer, relay.borisPhone}) {
            const ProbeReply refused = relay.call(row.method, row.path, boris, row.body);
            EXPECT_EQ(refused.status, 404) << refused.body.toStdString();
            EXPECT_FALSE(detailOf(refused).isEmpty());
        }
        const ProbeReply own = relay.call(row.method, row.path, row.byComputer ? relay.annaComputer : relay.annaPhone, row.body);
        // Integer division keeps just the class of the status, so 200 and 204 both pass and 302
        // does not.
        EXPECT_EQ(own.status / 100, 2) << own.body.toStdString();
    }
}

TEST(RelayWorldAccess, AnAccountsListsHoldNothingOfAnother)
{
    TwoAccounts relay;
    ASSERT_NO_FATAL_FAILURE(relay.annaActs());
    // Returns the status beside the parsed body, since some checks below need one and some the
    // other. A body that is not JSON becomes a discarded value instead of throwing.
    const auto read = [&relay](const char *path, const QByteArray &token) {
        const ProbeReply reply = relay.call("GET", path, token);
        return std::pair{reply.status, Json::parse(reply.body.toStdString(), nullptr, false)};
    };
    // Keeps the order of the answer, so the comparisons below also fix the order of the list. An
    // item without an id adds an empty string and still counts.
    const auto ids = [](const Json &items) {
        QStringList listed;
        for (const Json &item : items)
            listed.append(QString::fromStdString(item.value("id", std::string())));
        return listed;
    };

    for (const QByteArray &token : {relay.borisComputer, relay.borisPhone}) {
        EXPECT_EQ(ids(read("api/devices", token).second), QStringList({"host-b", "phone-b"}));
        EXPECT_EQ(read("api/jobs", token).second, Json::array());
        EXPECT_EQ(read("api/conversations/current", token).first, 404) << "anna's current conversation is not boris's";
        EXPECT_EQ(read("api/security/pairings/pending", token).second.at("items"), Json::array());
        EXPECT_FALSE(read("api/network/profile", token).second.contains("name"));
    }

    // Anna's own lists still hold what her devices made.
    EXPECT_EQ(ids(read("api/devices", relay.annaPhone).second), QStringList({"host-a", "phone-a"}));
    EXPECT_EQ(ids(read("api/jobs", relay.annaPhone).second).size(), 2) << "her task and her device action";
    EXPECT_EQ(read("api/conversations/current", relay.annaPhone).second.value("conversation_id", ""),
              relay.conversation.toStdString());
    // Asked as the computer, because the pairing was addressed to host-a.
    EXPECT_EQ(ids(read("api/security/pairings/pending", relay.annaComputer).second.at("items")), QStringList({"pair-a"}));
    EXPECT_EQ(read("api/network/profile", relay.annaPhone).second.value("name", ""), "Сеть Анны");
}

// Separates the two reasons for refusal: an untrusted device of the same account gets 403, while a
// trusted one of another account gets 404 and does not learn that the device exists.
TEST(RelayWorldAccess, OnlyATrustedDeviceOfTheSameAccountApprovesOne)
{
    TwoAccounts relay;
    EXPECT_EQ(relay.call("POST", "api/devices/host-a/approve", relay.annaPhone, Json::object()).status, 403)
        << "an untrusted phone approved a device";
    EXPECT_EQ(relay.call("POST", "api/devices/phone-a/approve", relay.borisComputer, Json::object()).status, 404);
    // Read before the valid approval, as afterwards the flag could no longer show whether a
    // refused call had set it.
    EXPECT_EQ(relay.world.devices().device("phone-a").at("trusted"), false);
    EXPECT_EQ(relay.call("POST", "api/devices/phone-a/approve", relay.annaComputer, Json::object()).status, 200);
    EXPECT_EQ(relay.world.devices().device("phone-a").at("trusted"), true);
}

} // namespace
} // namespace brevanta::test
