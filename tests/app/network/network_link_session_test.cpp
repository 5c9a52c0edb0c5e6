/*
 * Follows a computer's link through a session on a relay double: restoring a stored login,
 * refreshing the account, switching the bridge, signing out and being disposed. Restore works from
 * two profile files, the stored session and the saved bridge intent, and then asks the relay.
 * Refresh reads the account, the devices and the network profile in that order, and a failed read
 * can end it early. The tests prepare files and routes, run one task and compare the link's state
 * with the recorded requests. Delayed replies wait for a clock moved by hand, which lets a
 * sign-out fall between a question and its answer.
 */
#include "tests/app/network/link_fixture.h"

#include "app/network/auto_host_runtime.h"
#include "tests/support/app/wait_until.h"

#include <QSignalSpy>

namespace brevanta::test {
namespace {

const char *const token = "token-0123456789abcdef";

class NetworkLinkSessionTest : public LinkTest
{
protected:
    // A stored token session of device "d1" on the double.
    void storeSession()
    {
        writeProfileFile("network-session.json",
                         QByteArray::fromStdString(plainJson({{"base", relay.baseUrl().toString()},
                                                              {"token", token},
                                                              {"device_id", "d1"},
                                                              {"username", "anna"}})));
    }

    // The relay's view of device "d1" in network "n1".
    void serveAccount(bool trusted, const Json &devices = Json::array({{{"id", "d1"}, {"platform", "linux"}}}))
    {
        answer("GET", "/api/me", RelayReply::json({{"id", "d1"}, {"network_id", "n1"}, {"username", "anna"}, {"trusted", trusted}}));
        answer("GET", "/api/devices", RelayReply::json(devices));
        // A missing profile is not a failure: the refresh ends with an empty one. A test that
        // needs a profile must set its answer after this call, or it is replaced here.
        answer("GET", "/api/network/profile", RelayReply::notFound());
    }
};

TEST_F(NetworkLinkSessionTest, NothingStoredRestoresNothing)
{
    // Counts change notifications, since a restore that finds nothing must not announce a change
    // either.
    QSignalSpy notified(&link, &NetworkLink::changed);

    runTask(link.restore());

    EXPECT_TRUE(relay.requests().isEmpty());
    EXPECT_TRUE(notified.isEmpty());
    EXPECT_FALSE(link.signedIn());
}

TEST_F(NetworkLinkSessionTest, RestoresAStoredTokenSessionAndRefreshes)
{
    storeSession();
    // An untrusted device: a trusted one is first made a remembered session, which needs a broker.
    serveAccount(false);
    // A different address from the stored one, so the check below proves that restore takes the
    // base from the file.
    link.setStateForTest({.base = QUrl(QStringLiteral("https://relay.example/kelvaro/"))});
    QSignalSpy notified(&link, &NetworkLink::changed);

    runTask(link.restore());

    EXPECT_EQ(link.base(), relay.baseUrl());
    EXPECT_TRUE(link.signedIn());
    EXPECT_FALSE(link.trusted());
    EXPECT_EQ(link.token(), token);
    EXPECT_EQ(link.deviceId(), "d1");
    EXPECT_EQ(link.networkId(), "n1");
    EXPECT_EQ(link.username(), "anna");
    EXPECT_EQ(link.devices(), (JsonArray{{{"id", "d1"}, {"platform", "linux"}}}));
    EXPECT_EQ(link.networkProfile(), JsonObject());
    EXPECT_EQ(link.detail(), std::nullopt);
    // No intent saved yet: a computer wants its bridge, and the agent connection with it.
    EXPECT_TRUE(link.relayEnabled());
    EXPECT_TRUE(controller.connectionWanted);
    EXPECT_FALSE(notified.isEmpty());
    // Once to see whether the login is trusted, once by the refresh.
    ASSERT_EQ(requestsTo("/api/me").size(), 2);
    EXPECT_EQ(requestsTo("/api/me")[0].header("Authorization"), QByteArray("Bearer ") + token);
}

// A saved `false` outranks the default of a computer, which is to want the bridge. Signing in
// still succeeds, and the file is left as it was.
TEST_F(NetworkLinkSessionTest, ASavedIntentKeepsTheBridgeOff)
{
    storeSession();
    serveAccount(false);
    writeProfileFile("relay-enabled.json", R"({"enabled":false})");

    runTask(link.restore());

    EXPECT_TRUE(link.signedIn());
    EXPECT_FALSE(link.relayEnabled());
    EXPECT_FALSE(controller.connectionWanted);
    EXPECT_EQ(readProfileFile("relay-enabled.json"), R"({"enabled":false})");
}

// A 401 means that the login is refused, so the link is signed out. A 503 or an unreadable page
// says nothing about the login, so the link stays signed in with a note. The stored file survives
// in all three cases.
TEST_F(NetworkLinkSessionTest, RestoreOutcomesKeepTheStoredSession)
{
    const struct
    {
        const char *name;
        RelayReply me;
        bool signedIn;
        // Expected value of `accessRefused`, which a failing relay must not set.
        bool refused;
        QString status;
        std::optional<QString> detail;
    } cases[] = {
        {"expired", RelayReply::json({{"detail", "expired"}}, 401), false, true, "Сессия истекла — войдите в сеть заново",
         std::nullopt},
        {"relay failing", RelayReply::json({{"detail", "down"}}, 503), true, false, "Пульт выключен",
         "Сеть временно недоступна. Сохранённый вход не удалён."},
        {"unreadable answer", RelayReply::raw(200, "<html>", "text/html"), true, false, "Пульт выключен",
         "Сеть временно недоступна. Сохранённый вход не удалён."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new link for each case, so a refusal in one does not colour the next.
        NetworkLink restored(linkHostFor(controller), relay.baseUrl(), false, clock);
        storeSession();
        // With the bridge on, restore would go on to a reconnection attempt of its own.
        writeProfileFile("relay-enabled.json", R"({"enabled":false})");
        answer("GET", "/api/me", c.me);

        runTask(restored.restore());

        EXPECT_EQ(restored.signedIn(), c.signedIn);
        EXPECT_EQ(restored.accessRefused(), c.refused);
        EXPECT_EQ(restored.connectionStatus(), c.status);
        EXPECT_EQ(restored.detail(), c.detail);
        EXPECT_TRUE(readProfileFile("network-session.json").contains(token));
    }
}

TEST_F(NetworkLinkSessionTest, AnUnreadableStoredSessionIsReported)
{
    // Dumped as JSON to get a quoted and escaped string that can be pasted into the raw texts
    // below.
    const QByteArray base = QByteArray::fromStdString(Json(relay.baseUrl().toString().toStdString()).dump());
    // The fault moves one field further each time: a numeric base, then a good base with a numeric
    // token, then a good token with a list as device id.
    for (const QByteArray &stored : {QByteArray(R"({"base": 7})"), R"({"base": )" + base + R"(, "token": 7})",
                                     R"({"base": )" + base + R"(, "token": "tok", "device_id": ["d1"]})"}) {
        SCOPED_TRACE(stored.toStdString());
        NetworkLink restored(linkHostFor(controller), relay.baseUrl(), false, clock);
        writeProfileFile("network-session.json", stored);

        runTask(restored.restore());

        EXPECT_EQ(restored.detail(), "Не удалось восстановить сохранённый вход: Сохранённый вход повреждён");
        EXPECT_FALSE(restored.signedIn());
        // A damaged record is rejected as a whole, before its valid part is used for a request.
        EXPECT_TRUE(relay.requests().isEmpty());
        EXPECT_TRUE(test::disposeAndSettle(restored));
    }
}

// Both devices have an unknown platform, but only d1 is this computer, so d2 must stay as the
// relay sent it.
TEST_F(NetworkLinkSessionTest, RefreshCompletesThisDevicesUnknownSettings)
{
    link.setStateForTest({.token = token, .deviceId = QStringLiteral("d1")});
    serveAccount(true, Json::array({{{"id", "d2"}, {"platform", "unknown"}},
                                    {{"id", "d1"}, {"name", "Ноутбук"}, {"platform", "unknown"}, {"usage", nullptr}}}));
    // Has to follow serveAccount, which sets a 404 for the profile; the next test shows that the
    // settings are skipped without one.
    answer("GET", "/api/network/profile", RelayReply::json({{"directory_version", 2}}));
    relay.route("POST", "/api/devices/*/settings", [](const RelayRequest &request) {
        // Returns the device id caught by the wildcard, so the merged record shows which device
        // was addressed.
        return RelayReply::json({{"platform", "linux"}, {"seen", request.captures.at(0).toStdString()}});
    });

    runTask(link.refresh());

    ASSERT_EQ(requestsTo("/api/devices/d1/settings").size(), 1);
    // What is known is kept and gaps are filled: the null usage is sent as "personal", the absent
    // form as "unknown", and the platform as the computer's own.
    EXPECT_EQ(requestsTo("/api/devices/d1/settings")[0].json(),
              Json({{"name", "Ноутбук"}, {"usage", "personal"}, {"platform", "linux"}, {"form", "unknown"}}));
    // The relay's reply is laid over the record: the platform changes and `seen` appears, while
    // usage stays null because the reply does not mention it. The values that were sent are not
    // copied in.
    EXPECT_EQ(link.devices()[1],
              Json({{"id", "d1"}, {"name", "Ноутбук"}, {"platform", "linux"}, {"usage", nullptr}, {"seen", "d1"}}));
    EXPECT_EQ(link.devices()[0], Json({{"id", "d2"}, {"platform", "unknown"}}));
    EXPECT_EQ(link.networkProfile(), (JsonObject{{"directory_version", 2}}));
}

TEST_F(NetworkLinkSessionTest, AMissingProfileSkipsTheSettingsAndAnotherDeviceClearsTheNetwork)
{
    // The link holds d9 while the relay answers for d1. The old network n0 is then cleared instead
    // of being replaced by the n1 of another device.
    link.setStateForTest({
        .token = token,
        .deviceId = QStringLiteral("d9"),
        .networkId = QStringLiteral("n0"),
        .networkProfile = JsonObject{{"directory_version", 1}}
    });
    // The own device has an unknown platform, so only the missing profile keeps the settings from
    // being sent.
    serveAccount(false, Json::array({{{"id", "d9"}, {"platform", "unknown"}}}));

    runTask(link.refresh());

    EXPECT_EQ(link.networkId(), std::nullopt);
    EXPECT_EQ(link.networkProfile(), JsonObject());
    EXPECT_TRUE(requestsTo("/api/devices/d9/settings").isEmpty());
    EXPECT_FALSE(link.trusted());
}

TEST_F(NetworkLinkSessionTest, ABadAnswerEndsRefreshButABadDeviceRecordOnlyItself)
{
    link.setStateForTest({.token = token});
    // `trusted` is text where a boolean belongs. An account answer of the wrong shape ends the
    // refresh, as nothing can be decided from it.
    answer("GET", "/api/me", RelayReply::json({{"id", "d1"}, {"trusted", "yes"}}));
    EXPECT_EQ(thrownBy(link.refresh()).message, "Некорректный ответ сервера");

    // A device record that is no object is left out; the others are still read.
    serveAccount(true, Json::array({"d1", {{"id", "d2"}}}));
    runTask(link.refresh());
    EXPECT_EQ(link.devices(), (JsonArray{Json{{"id", "d2"}}}));
    serveAccount(true);
    // Set after serveAccount so that it replaces the 404. A 500 for the profile is passed on as a
    // failure, where a 404 counts as no profile.
    answer("GET", "/api/network/profile", RelayReply::json({{"detail", "down"}}, 500));
    EXPECT_EQ(thrownBy(link.refresh()).status, 500);
}

TEST_F(NetworkLinkSessionTest, RefreshStopsAtTheFirstReadThatFails)
{
    link.setStateForTest({.token = token, .deviceId = QStringLiteral("d1")});
    const struct
    {
        const char *failing;
        int status;
        // The paths expected up to and including the failing one, which also fixes the order of
        // the reads.
        QStringList asked;
    } rows[] = {
        {"/api/me", 401, {"/api/me"}},
        {"/api/devices", 500, {"/api/me", "/api/devices"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.failing);
        serveAccount(true);
        answer("GET", row.failing, RelayReply::json({{"detail", "refused"}}, row.status));
        // The relay keeps the requests of earlier rows, so each row looks only at those from this
        // position on.
        const qsizetype before = relay.requests().size();

        EXPECT_EQ(thrownBy(link.refresh()).status, row.status);

        QStringList asked;
        for (qsizetype at = before; at < relay.requests().size(); ++at)
            asked.append(relay.requests().at(at).path.mid(QStringLiteral("/kelvaro").size()));
        // Joined into plain strings so that a mismatch prints the two lists in readable form.
        EXPECT_EQ(asked.join(QLatin1Char(' ')).toStdString(), row.asked.join(QLatin1Char(' ')).toStdString());
    }
}

// Each row delays one of the refresh's three reads and signs out while it is open, so every point
// at which the refresh can resume is covered.
TEST_F(NetworkLinkSessionTest, RepliesLandingAfterASignOutLeaveItSignedOut)
{
    using namespace std::chrono_literals;
    // The unknown platform gives a refresh that wrongly went on a reason to ask for the settings
    // too.
    const Json own = Json::array({{{"id", "d1"}, {"name", "Ноутбук"}, {"platform", "unknown"}}});
    const struct
    {
        const char *held;
        Json reply;
    } rows[] = {
        {"/api/me", {{"id", "d1"}, {"network_id", "n1"}, {"username", "anna"}, {"trusted", true}}},
        {"/api/devices", own},
        {"/api/network/profile", {{"directory_version", 1}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.held);
        // The previous row ended signed out, so the sign-in is set up again.
        link.setStateForTest({.token = token, .deviceId = QStringLiteral("d1"), .username = QStringLiteral("anna"), .signedIn = true});
        serveAccount(true, own);
        answer("GET", "/api/network/profile", RelayReply::json({{"directory_version", 1}}));
        answer("POST", "/api/logout", RelayReply::json(Json::object()));
        RelayReply late = RelayReply::json(row.reply);
        late.delay = 1s;
        // Replaces the prompt answer for this one path, so it must come after the answers above.
        answer("GET", row.held, late);
        const qsizetype asked = requestsTo(row.held).size();

        QCoro::Task<> refreshing = link.refresh();
        // Without this wait the sign-out could come before the question, and the late reply would
        // not be tested.
        ASSERT_TRUE(waitUntil([&] { return requestsTo(row.held).size() > asked; }));
        runTask(link.logout());
        // Taken after logout has finished, so its own request is included and anything beyond it
        // comes from the refresh.
        const qsizetype afterLogout = relay.requests().size();
        clock.advance(1s);
        // The refresh must end without an exception although its answer no longer applies.
        runTask(std::move(refreshing));

        EXPECT_FALSE(link.signedIn());
        EXPECT_FALSE(link.trusted());
        EXPECT_EQ(link.username(), std::nullopt);
        EXPECT_EQ(link.networkId(), std::nullopt);
        EXPECT_EQ(link.devices(), JsonArray());
        EXPECT_EQ(link.networkProfile(), JsonObject());
        EXPECT_EQ(link.connectionStatus(), QStringLiteral("Вы вышли из аккаунта ORVENDAL"));
        EXPECT_EQ(relay.requests().size(), afterLogout) << "nothing more is asked for the ended sign-in";
        EXPECT_FALSE(link.autoHost().running());
    }
}

// A 401 normally marks the access as refused and reports an expired session. Arriving after the
// user signed out, it must not replace that state or its message.
TEST_F(NetworkLinkSessionTest, ASignOutWhileRestoreAsksTheRelayStaysSignedOut)
{
    using namespace std::chrono_literals;
    storeSession();
    // With the bridge off there is no reconnection attempt to add its own account question, so
    // exactly one is expected at the end.
    writeProfileFile("relay-enabled.json", R"({"enabled":false})");
    serveAccount(false);
    RelayReply late = RelayReply::json({{"detail", "Not authenticated"}}, 401);
    late.delay = 1s;
    answer("GET", "/api/me", late);
    answer("POST", "/api/logout", RelayReply::json(Json::object()));

    QCoro::Task<> restoring = link.restore();
    ASSERT_TRUE(waitUntil([&] { return !requestsTo("/api/me").isEmpty(); }));
    runTask(link.logout());
    clock.advance(1s);
    runTask(std::move(restoring));

    EXPECT_FALSE(link.signedIn());
    EXPECT_FALSE(link.accessRefused());
    EXPECT_EQ(link.username(), std::nullopt);
    EXPECT_EQ(link.detail(), std::nullopt);
    EXPECT_EQ(link.connectionStatus(), QStringLiteral("Вы вышли из аккаунта ORVENDAL"));
    EXPECT_EQ(requestsTo("/api/me").size(), 1);
}

// The first time a computer is found trusted, the intent is switched on and saved. After that the
// saved choice decides.
TEST_F(NetworkLinkSessionTest, BecomingTrustedTurnsTheBridgeIntentOnOnceAndStartsTheLease)
{
    link.setStateForTest({.token = token, .deviceId = QStringLiteral("d1"), .signedIn = true});
    serveAccount(true);
    answer("POST", "/api/auto-host/pulse", RelayReply::json(Json::object()));

    runTask(link.refresh());

    EXPECT_TRUE(link.relayEnabled());
    EXPECT_EQ(readProfileFile("relay-enabled.json"), R"({"enabled":true})");
    EXPECT_TRUE(link.autoHost().running());
    // The pulse is sent by the runtime on its own and not awaited by refresh, so the test has to
    // wait for it.
    ASSERT_TRUE(waitUntil([this] { return requestsTo("/api/auto-host/pulse").size() == 1; }));
    EXPECT_EQ(requestsTo("/api/auto-host/pulse")[0].json()["instance_id"], link.autoHost().instanceId().toStdString());

    // Once the user chose, trust found again changes nothing.
    runTask(link.disable());
    // Lowers trust by hand so that the next refresh gains it again. This time a saved `false`
    // exists and must stay.
    link.setStateForTest({.trusted = false});
    runTask(link.refresh());
    EXPECT_FALSE(link.relayEnabled());
    EXPECT_EQ(readProfileFile("relay-enabled.json"), R"({"enabled":false})");
}

TEST_F(NetworkLinkSessionTest, EnableNeedsATrustedComputer)
{
    EXPECT_EQ(thrownBy(link.enable()).message, "Подтвердите компьютер на доверенном устройстве");
    // The refusal comes before the intent is written, so no file may appear.
    EXPECT_FALSE(QFile::exists(profileFile("relay-enabled.json")));

    // A refused access is set as well, to show that switching on by hand clears it.
    link.setStateForTest({.trusted = true, .accessRefused = true});
    runTask(link.enable());
    EXPECT_TRUE(link.relayEnabled());
    EXPECT_FALSE(link.accessRefused());
    EXPECT_EQ(readProfileFile("relay-enabled.json"), R"({"enabled":true})");

    runTask(link.disable());
    EXPECT_FALSE(link.relayEnabled());
    EXPECT_EQ(link.connectionStatus(), "Пульт выключен вручную");
    EXPECT_EQ(readProfileFile("relay-enabled.json"), R"({"enabled":false})");

    // Trust is not enough for a control: it has no computer of its own to offer and gets a
    // different message.
    NetworkLink control(linkHostFor(controller), relay.baseUrl(), true, clock);
    control.setStateForTest({.trusted = true});
    EXPECT_EQ(thrownBy(control.enable()).message, "Пульт не запускает локальный host");
}

TEST_F(NetworkLinkSessionTest, AccountGuardsBlockChangesUntilUnregistered)
{
    bool busy = true;
    int asked = 0;
    // Guards are told apart by an address, so this value is not read; it only has to be a
    // different object from `busy`.
    const int key = 0;
    link.registerAccountGuard(&key, [&busy] { return busy; });
    // Counts its calls and then returns false, so it does not block anything itself.
    link.registerAccountGuard(&busy, [&asked] { return ++asked, false; });

    EXPECT_TRUE(link.accountChangeBlocked());
    // The second guard was asked although the first already blocked.
    EXPECT_EQ(asked, 1);
    busy = false;
    EXPECT_FALSE(link.accountChangeBlocked());
    link.setStateForTest({.completingPairing = true});
    EXPECT_TRUE(link.accountChangeBlocked());
    // A running completion blocks account changes only; a busy controller blocks changes of
    // execution, as the last check shows.
    EXPECT_FALSE(link.executionChangeBlocked());
    link.setStateForTest({.completingPairing = false});
    // Busy again before the guard is removed, so only the removal can explain why the change is
    // allowed.
    busy = true;
    link.unregisterAccountGuard(&key);
    EXPECT_FALSE(link.accountChangeBlocked());
    controller.busy = true;
    EXPECT_TRUE(link.executionChangeBlocked());
}

TEST_F(NetworkLinkSessionTest, DisposedLinksStayQuiet)
{
    link.setStateForTest({.trusted = true, .relayEnabled = true});
    QSignalSpy notified(&link, &NetworkLink::changed);
    link.notifyListeners();
    // Proves that notifications arrive before disposal; the same count afterwards then shows
    // silence.
    ASSERT_EQ(notified.size(), 1);

    link.dispose();
    link.notifyListeners();
    runTask(link.disable());

    EXPECT_EQ(notified.size(), 1);
    EXPECT_FALSE(link.relayEnabled());
    // After disposal, disable neither notifies nor saves an intent.
    EXPECT_FALSE(QFile::exists(profileFile("relay-enabled.json")));
    // The link was trusted, so enable would otherwise succeed. On a disposed link it returns
    // without an exception and changes nothing.
    runTask(link.enable());
    EXPECT_FALSE(link.relayEnabled());
}

} // namespace
} // namespace brevanta::test
