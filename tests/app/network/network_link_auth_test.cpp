/*
 * Tests signing in, restoring, renewing and signing out, and moving a link to another relay
 * address. Three fixtures cover a profile without a broker, which keeps a plain token, a computer
 * whose remembered session lives in the broker's vault, and a control-only link. A restart is
 * played by building another link on the same profile, so what passes between links goes through
 * the vault and the profile's files. Access times follow the manual clock, and the relay's request
 * record shows what was or was not sent.
 */
#include "app/network/network_link.h"

#include "app/host/kelvaro_controller.h"
#include "app/host/link_host_adapter.h"
#include "app/network/auto_host_runtime.h"
#include "app/network/conversation_archive_sync.h"
#include "app/network/remembered_session.h"
#include "app/network/vscode_history_sync.h"
#include "tests/app/network/link_fixture.h"
#include "tests/app/network/remembered_fixture.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/pending_work.h"
#include "tests/support/app/tampering_broker.h"
#include "tests/support/app/wait_until.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>

#include <sys/stat.h>

namespace brevanta {
namespace {

using test::failureMessage;
using test::runTask;
using test::thrownBy;

// The relay's view of this device. Whether it is trusted decides if a sign-in also turns the
// bridge on, so the tests choose it to keep that extra work in or out.
Json meReply(bool trusted)
{
    return Json{{"id", "dev1"}, {"trusted", trusted}, {"network_id", "net1"}, {"username", "anna"}};
}

// A login reply for an untrusted device. It names no network, which the tests add where the
// network matters.
Json loginResult(const std::string &token)
{
    return Json{{"token", token}, {"device", {{"id", "dev1"}, {"trusted", false}}}, {"username", "anna"}};
}

// --- A profile without a broker: plain token logins ---------------------------------------

class NetworkLinkAdoptTest : public test::LinkTest
{
protected:
    NetworkLinkAdoptTest()
    {
        // The device stays untrusted, so adopting a login sets no bridge going in these tests.
        answer("GET", "/api/me", test::RelayReply::json(meReply(false)));
        answer("GET", "/api/devices", test::RelayReply::json(Json::array()));
    }
};

TEST_F(NetworkLinkAdoptTest, ChecksTheShapeOfALoginResult)
{
    const QString refused = QStringLiteral("Некорректная сессия входа");
    struct Row
    {
        const char *name;
        Json result;
        QString failure;
    };
    // This token has exactly 20 characters, the shortest that is accepted; the row with 19 is
    // refused. The records built from it are wrong in one field each.
    Json trustedText = loginResult("t0123456789012345678");
    trustedText["device"]["trusted"] = "true";
    Json trustedMissing = loginResult("t0123456789012345678");
    trustedMissing["device"].erase("trusted");
    Json idNumber = loginResult("t0123456789012345678");
    idNumber["device"]["id"] = 1;
    const Row rows[] = {
        {"token of 19", loginResult("t012345678901234567"), refused},
        {"trusted as text", trustedText, refused},
        {"trusted missing", trustedMissing, refused},
        {"device id a number", idNumber, refused},
        {"device not an object", Json{{"token", "t0123456789012345678"}, {"device", "dev1"}}, refused},
        {"token of 20", loginResult("t0123456789012345678"), QString()},
    };
    // The accepted login comes last, because a signed-in link would refuse another token for a
    // different reason.
    for (const Row &row : rows) {
        // No failure gives an empty message, so one comparison covers both the refused rows and
        // the accepted one.
        EXPECT_EQ(failureMessage([&] { runTask(link.adoptIdentity(row.result)); }), row.failure) << row.name;
        EXPECT_EQ(link.signedIn(), row.failure.isEmpty()) << row.name;
    }
}

TEST_F(NetworkLinkAdoptTest, StoresThePlainLoginPrivatelyAndRefreshes)
{
    Json result = loginResult("t0123456789012345678");
    result["step_up"] = "step";
    result["step_up_expires"] = 1700000300;
    // What an interrupted earlier write left behind does not block the sign-in.
    writeProfileFile("network-session.json.tmp", "{\"tok");
    runTask(link.adoptIdentity(result));
    EXPECT_FALSE(QFile::exists(profileFile("network-session.json.tmp")));
    struct stat info {};
    ASSERT_EQ(::stat(profileFile("network-session.json").toLocal8Bit().constData(), &info), 0);
    // Only the owner may read and write the file, as it holds the token.
    EXPECT_EQ(info.st_mode & 0777, 0600);
    const Json stored = Json::parse(readProfileFile("network-session.json").toStdString());
    // Compared as a whole, so the file must hold nothing else: the step-up token stays in memory
    // and is not written.
    EXPECT_EQ(stored, (Json{{"base", relay.baseUrl().toString()}, {"token", "t0123456789012345678"},
                            {"device_id", "dev1"}, {"username", "anna"}}));
    EXPECT_EQ(requestsTo("/api/me").size(), 1);
    EXPECT_EQ(link.stepUpToken(), QStringLiteral("step"));
    EXPECT_EQ(link.stepUpExpires(), 1700000300.0);
    EXPECT_FALSE(link.rememberedSignIn());
    // An untrusted device leaves the bridge and the agent alone.
    EXPECT_FALSE(link.relayEnabled());
    EXPECT_FALSE(controller.connectionWanted);

    // The same login again changes nothing and tells nobody.
    QFile::remove(profileFile("network-session.json"));
    QSignalSpy changes(&link, &NetworkLink::changed);
    runTask(link.adoptIdentity(result));
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(QFile::exists(profileFile("network-session.json")));
    // A different token counts as another account while one is signed in, and needs a logout
    // first.
    EXPECT_EQ(failureMessage([&] { runTask(link.adoptIdentity(loginResult("other-token-0123456789"))); }),
              "Сначала выйдите из текущего аккаунта");
}

TEST_F(NetworkLinkAdoptTest, RefusesALoginIntoAnotherNetworkOfThisHistory)
{
    // The scope joins the relay address and the network with a bar, here ending in net1. The login
    // below brings net2 for the same relay, so it does not match.
    writeProfileFile("conversation-source-owner.json",
                     QByteArray::fromStdString(R"({"scope":")" + relay.baseUrl().toString().toStdString() + R"(|net1"})"));
    Json other = loginResult("t0123456789012345678");
    other["network_id"] = "net2";
    EXPECT_EQ(failureMessage([&] { runTask(link.adoptIdentity(other)); }),
              "Для другого аккаунта нужен отдельный локальный профиль. Старые чаты и ключи не перенесены.");
    EXPECT_FALSE(link.signedIn());
    // A network id that is not text skips the check.
    other["network_id"] = 2;
    EXPECT_EQ(failureMessage([&] { runTask(link.adoptIdentity(other)); }), QString());
}

TEST_F(NetworkLinkAdoptTest, ABusyLinkRefusesAccountChanges)
{
    int key = 0;
    // The guard is registered under the address of key and reports that work is running. Adopting
    // and logging in both refuse, each with its own message.
    link.registerAccountGuard(&key, [] { return true; });
    EXPECT_EQ(failureMessage([&] { runTask(link.adoptIdentity(loginResult("t0123456789012345678"))); }),
              "Сначала завершите задачу");
    EXPECT_EQ(failureMessage([&] { runTask(link.login("anna", "secret", "Рабочий")); }),
              "Дождитесь завершения текущей операции");
}

TEST_F(NetworkLinkAdoptTest, ASignInWhilePairingOrOwnerRecoveryRunsSendsNothing)
{
    // Each pass sets one of the two flags, so either alone has to block the sign-in.
    for (const auto &state : {NetworkLink::TestState{.completingPairing = true}, NetworkLink::TestState{.recoveringOwner = true}}) {
        // Clears what the pass before left and sets a known detail. The next call gives one flag
        // only and leaves the detail as it is.
        link.setStateForTest({.detail = QStringLiteral("прежнее"), .completingPairing = false, .recoveringOwner = false});
        link.setStateForTest(state);
        const qsizetype requests = relay.requests().size();
        EXPECT_EQ(failureMessage([&] { runTask(link.login("anna", "secret", "Рабочий")); }),
                  "Дождитесь завершения текущей операции");
        EXPECT_EQ(relay.requests().size(), requests);
        // The refusal comes before the sign-in touches the link, so the earlier detail is still
        // shown.
        EXPECT_EQ(link.detail(), QStringLiteral("прежнее"));
    }
}

TEST_F(NetworkLinkAdoptTest, ASessionFileThatCannotBeRemovedFailsTheLogout)
{
    runTask(link.adoptIdentity(loginResult("t0123456789012345678")));
    // A folder under the file's name cannot be removed as a file, which makes the cleanup fail
    // whatever the user's rights.
    QDir().mkpath(profileFile("phone-access.json"));
    answer("POST", "/api/logout", test::RelayReply::json(Json::object()));
    EXPECT_EQ(thrownBy(link.logout()).message, QStringLiteral("Не удалось удалить файл phone-access.json"));
    EXPECT_TRUE(QFileInfo(profileFile("phone-access.json")).isDir());
}

TEST_F(NetworkLinkAdoptTest, RegisterPostsTheAccountAndSignsNothingIn)
{
    answer("POST", "/api/register", test::RelayReply::json(Json{{"ok", true}}));
    runTask(link.registerAccount("anna", "secret"));
    ASSERT_EQ(requestsTo("/api/register").size(), 1);
    EXPECT_EQ(requestsTo("/api/register").first().json(), (Json{{"username", "anna"}, {"password", "secret"}}));
    EXPECT_FALSE(link.signedIn());
    answer("POST", "/api/register", test::RelayReply::json(Json{{"detail", "Имя занято"}}, 409));
    const test::Thrown thrown = thrownBy(link.registerAccount("anna", "secret"));
    // A refusal from the relay keeps its HTTP status beside the text, so callers can tell it from
    // a local failure.
    EXPECT_TRUE(thrown.relay);
    EXPECT_EQ(thrown.status, 409);
    EXPECT_EQ(thrown.message, "Имя занято");
}

TEST_F(NetworkLinkAdoptTest, LogoutToleratesAnInvalidTokenButNotAFailingRelay)
{
    runTask(link.adoptIdentity(loginResult("t0123456789012345678")));
    writeProfileFile("phone-access.json", "{}");

    answer("POST", "/api/logout", test::RelayReply::json(Json{{"detail", "сбой"}}, 500));
    const test::Thrown failed = thrownBy(link.logout());
    EXPECT_EQ(failed.status, 500);
    EXPECT_TRUE(link.signedIn());
    // The mark is taken back after the failure, so the logout can be tried again, as happens
    // below.
    EXPECT_FALSE(link.loggingOut());
    EXPECT_TRUE(QFile::exists(profileFile("network-session.json")));

    // With 401 the relay no longer accepts the token and there is no session left to end there, so
    // the local sign-out goes through. A 500 leaves that open and keeps the login.
    answer("POST", "/api/logout", test::RelayReply::json(Json{{"detail", "expired"}}, 401));
    runTask(link.logout());
    EXPECT_EQ(requestsTo("/api/logout").last().json(), Json::object());
    EXPECT_FALSE(link.signedIn());
    EXPECT_FALSE(link.token());
    EXPECT_FALSE(link.loggingOut());
    EXPECT_EQ(link.connectionStatus(), "Вы вышли из аккаунта ORVENDAL");
    EXPECT_FALSE(QFile::exists(profileFile("network-session.json")));
    EXPECT_FALSE(QFile::exists(profileFile("phone-access.json")));
}

TEST_F(NetworkLinkAdoptTest, SigningInAgainNoLongerSaysSignedOut)
{
    runTask(link.adoptIdentity(loginResult("t0123456789012345678")));
    answer("POST", "/api/logout", test::RelayReply::json(Json::object()));
    runTask(link.logout());
    ASSERT_EQ(link.connectionStatus(), "Вы вышли из аккаунта ORVENDAL");

    // Another token, so this is a new sign-in and not a repeat of the old one. The signed-out text
    // must give way to the bridge's own state.
    runTask(link.adoptIdentity(loginResult("t1123456789012345678")));
    ASSERT_TRUE(link.signedIn());
    EXPECT_EQ(link.connectionStatus(), "Пульт выключен") << "an untrusted device's bridge stays off";
}

TEST_F(NetworkLinkAdoptTest, LogoutWaitsForWorkOfUnknownOutcome)
{
    runTask(link.adoptIdentity(loginResult("t0123456789012345678")));
    struct Row
    {
        const char *name;
        std::function<void()> arrange;
        QString failure;
    };
    int key = 0;
    // Each row puts one obstacle in the way: a running task, a recovery file or a turn still
    // marked as pending. Each has its own message.
    const Row rows[] = {
        {"a guard", [&] { link.registerAccountGuard(&key, [] { return true; }); },
         "Дождитесь завершения задачи. Неопределённый результат требует проверки."},
        {"a binding under way", [&] { writeProfileFile("session-recovery.private.json", "{}"); },
         "Восстановление сессии ещё не подтверждено. Сначала проверьте его результат."},
        {"a turn of unknown outcome", [&] { writeProfileFile("node-turn.json", R"({"pending":true})"); },
         "Предыдущая задача требует проверки; выход отложен."},
    };
    for (const Row &row : rows) {
        // Takes away what the earlier rows set up, so that a row meets its own obstacle alone. The
        // first pass finds nothing to clear.
        link.unregisterAccountGuard(&key);
        QFile::remove(profileFile("session-recovery.private.json"));
        QFile::remove(profileFile("node-turn.json"));
        row.arrange();
        EXPECT_EQ(failureMessage([&] { runTask(link.logout()); }), row.failure) << row.name;
        EXPECT_TRUE(link.signedIn()) << row.name;
    }
    // The three checks are local and come before the relay is asked to end the session.
    EXPECT_TRUE(requestsTo("/api/logout").isEmpty());
}

// --- A computer with its broker: remembered sessions --------------------------------------

class NetworkLinkRememberedTest : public test::RememberedFixture
{
protected:
    NetworkLinkRememberedTest()
    {
        // A trusted device, so a sign-in here also turns the relay connection on and starts the
        // work that goes with it.
        answer("GET", "/api/me", meReply(true));
        answer("GET", "/api/devices", Json::array());
        answer("POST", "/api/logout", Json::object());
        answer("POST", "/api/auto-host/pulse", Json::object());
        // The relay accepts each bridge's token, so that the connection a sign-in turns on comes up.
        QObject::connect(&relay, &test::RelayDouble::bridgeConnected, &relay, [](test::RelayBridge *bridge) {
            QObject::connect(bridge, &test::RelayBridge::textReceived, bridge, [bridge] {
                // Ready is sent once, after the first frame, which carries the token. Later frames
                // get no answer from this handler.
                if (bridge->frameCount() == 1)
                    bridge->send(Json{{"type", "ready"}});
            });
        });
    }

    void TearDown() override
    {
        if (link.autoHost().running())
            runTask(link.autoHost().tick());
        test::settlePairingPoll(link);
        endLinkWork(link);
    }

    void answer(const QString &method, const QString &path, const Json &reply)
    {
        relay.route(method, path, [reply](const test::RelayRequest &) { return test::RelayReply::json(reply); });
    }

    // Counts the requests with exactly this path below the relay's /kelvaro prefix, whatever their
    // method.
    int asked(const QString &path) const
    {
        int count = 0;
        for (const test::RelayRequest &request : relay.requests())
            count += request.path == QStringLiteral("/kelvaro") + path;
        return count;
    }

    void login() { runTask(link.login("anna", "secret-password", "Рабочий")); }

    // Signs in and lets the work the sign-in set going end: the relay connection is up, the passes
    // its first publish started are over and every request sent meanwhile is answered, so none of
    // it lands in what the test checks next.
    void signInSettled()
    {
        login();
        // A sign-in returns before the work it started is over. Waiting for the flags alone is not
        // enough, as requests may still be on their way, so pending work is settled last.
        ASSERT_TRUE(test::waitUntil([this] {
            return !link.recovering() && !link.pollingPairings() && !link.conversationArchive().running()
                   && !link.vscodeArchive().running();
        }));
        ASSERT_TRUE(link.connected()) << link.connectionStatus().toStdString();
        ASSERT_TRUE(test::settlePendingWork());
    }

    test::ControllerHarness controller{profile, clock};
    // Built after the controller it uses, and so destroyed before it.
    NetworkLink link{linkHostFor(controller), relay.baseUrl(), false, clock};
};

TEST_F(NetworkLinkRememberedTest, LoginAdoptsTheRememberedSessionAndTurnsTheRelayOn)
{
    login();
    EXPECT_TRUE(link.signedIn());
    EXPECT_TRUE(link.rememberedSignIn());
    EXPECT_TRUE(link.trusted());
    EXPECT_EQ(link.token(), QStringLiteral("token-1-abcdefghijklmnop"));
    EXPECT_EQ(link.networkId(), QStringLiteral("net1"));
    ASSERT_TRUE(link.accessExpires());
    // The expiry is in seconds while the clock counts milliseconds. The access was given for 3600
    // seconds and the clock has not moved since.
    EXPECT_EQ(*link.accessExpires(), double(clock.wallMs() / 1000 + 3600));
    EXPECT_EQ(relay.requests().first().json().at("device_kind"), "host");

    struct stat info {};
    const QString sessionFile = profile + QStringLiteral("/network-session.json");
    ASSERT_EQ(::stat(sessionFile.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    const Json stored = Json::parse(test::readText(std::filesystem::path(sessionFile.toStdString())));
    // The mark tells a later start that the session belongs to the vault, unlike the plain login
    // file, which has no such field.
    EXPECT_EQ(stored.at("remembered"), true);
    EXPECT_EQ(stored.at("token"), "token-1-abcdefghijklmnop");

    EXPECT_EQ(asked("/api/me"), 1);
    EXPECT_TRUE(link.relayEnabled());
    EXPECT_TRUE(controller.connectionWanted);
    EXPECT_EQ(Json::parse(test::readText(std::filesystem::path(profile.toStdString()) / "relay-enabled.json")),
              (Json{{"enabled", true}}));
}

TEST_F(NetworkLinkRememberedTest, RestoreTakesTheRememberedSessionOrShowsWhyItCannot)
{
    answer("GET", "/api/me", meReply(false));
    // The sign-in fails at its first step and leaves an unconfirmed start behind, which the next
    // link finds in the vault.
    remote.fail("begin", 500);
    EXPECT_EQ(failureMessage([&] { login(); }), "отказ");
    NetworkLink interrupted{linkHostFor(controller), relay.baseUrl(), false, clock};
    runTask(interrupted.restore());
    EXPECT_FALSE(interrupted.signedIn());
    EXPECT_EQ(interrupted.detail(), QStringLiteral("Не удалось восстановить сохранённый вход: Начальный вход не "
                                                 "подтверждён. Повторите вход с паролем"));

    // Zero takes the failure away, so the relay answers this step normally again.
    remote.fail("begin", 0);
    login();
    NetworkLink restored{linkHostFor(controller), relay.baseUrl(), false, clock};
    runTask(restored.restore());
    EXPECT_TRUE(restored.signedIn());
    EXPECT_TRUE(restored.rememberedSignIn());
    EXPECT_EQ(restored.token(), link.token());
    EXPECT_EQ(restored.networkId(), QStringLiteral("net1"));

    // A profile whose history belongs to another network takes no session of this one.
    test::writeText(std::filesystem::path(profile.toStdString()) / "conversation-source-owner.json",
                    R"({"schema":1,"scope":")" + relay.baseUrl().toString().toStdString() + R"(|net2"})");
    NetworkLink elsewhere{linkHostFor(controller), relay.baseUrl(), false, clock};
    runTask(elsewhere.restore());
    // The session is refused as a whole: neither its network nor its token reaches the link,
    // though both are still stored.
    EXPECT_EQ(elsewhere.networkId(), std::nullopt);
    EXPECT_FALSE(elsewhere.signedIn()) << "a refused session is not used through its stored token";
    EXPECT_EQ(elsewhere.token(), std::nullopt);
    EXPECT_EQ(Json::parse(test::readText(std::filesystem::path(profile.toStdString()) / "network-session.json")).at("token"),
              link.token()->toStdString())
        << "the stored session stays";
    EXPECT_EQ(elsewhere.detail(), QStringLiteral("Не удалось восстановить сохранённый вход: Для другого аккаунта нужен отдельный "
                                                 "локальный профиль"));
    // The fixture ends the work of its own link alone, so the links made here are ended before
    // they go out of scope.
    endLinkWork(interrupted);
    endLinkWork(restored);
    endLinkWork(elsewhere);
}

TEST_F(NetworkLinkRememberedTest, LogoutEndsTheRememberedSessionUnlessARenewalWasSent)
{
    ASSERT_NO_FATAL_FAILURE(signInSettled());
    Json kept = state();
    // Writes an open renewal straight into the vault's state. In the phase "prepared" its result
    // has to be checked first, so the logout is refused; in the phase "begin", set further down,
    // it goes ahead.
    kept["pending"] = Json{{"purpose", "refresh"}, {"phase", "prepared"}};
    saveState(kept);
    // Refused before any change: nobody is told of one.
    QSignalSpy notified(&link, &NetworkLink::changed);
    EXPECT_EQ(failureMessage([&] { runTask(link.logout()); }), "Сначала проверьте результат обновления входа");
    EXPECT_EQ(notified.count(), 0);
    EXPECT_TRUE(link.signedIn());
    EXPECT_FALSE(link.loggingOut());

    kept["pending"]["phase"] = "begin";
    saveState(kept);
    runTask(link.logout());
    EXPECT_FALSE(link.signedIn());
    EXPECT_FALSE(link.rememberedSignIn());
    // The logout clears the open renewal together with the session, so neither is left for a later
    // start.
    EXPECT_FALSE(state().contains("pending"));
    EXPECT_FALSE(state().contains("session"));
}

TEST_F(NetworkLinkRememberedTest, AProfileSignedOutStartsSignedOutWithoutAskingTheRelay)
{
    ASSERT_NO_FATAL_FAILURE(signInSettled());
    runTask(link.logout());
    // Every request of the signed-out link is on the record before the count is taken.
    ASSERT_TRUE(test::settlePendingWork());
    // The profile keeps its installation record after a logout. This shows that the new link
    // starts on a used profile and not on an empty one.
    ASSERT_TRUE(QFile::exists(profile + QStringLiteral("/installation-profile.json")));
    // As the relay answers a request without a token.
    relay.route("GET", "/api/me", [](const test::RelayRequest &) {
        return test::RelayReply::json({{"detail", "Not authenticated"}}, 401);
    });
    const qsizetype before = relay.requests().size();

    NetworkLink restarted{linkHostFor(controller), relay.baseUrl(), false, clock};
    runTask(restarted.restore());
    // A request the restore left running would reach the record only once answered.
    ASSERT_TRUE(test::settlePendingWork());

    EXPECT_EQ(relay.requests().size(), before);
    EXPECT_FALSE(restarted.signedIn());
    EXPECT_FALSE(restarted.accessRefused());
    EXPECT_EQ(restarted.connectionStatus(), QStringLiteral("Пульт выключен"));
    EXPECT_EQ(restarted.detail(), std::nullopt);
    endLinkWork(restarted);
}

// Work that would start while logout reads the vault is refused: the logout is marked before it waits.
TEST_F(NetworkLinkRememberedTest, ALogoutHoldsOffOtherWorkFromItsFirstWait)
{
    login();
    QCoro::Task<> leaving = link.logout();
    // The task has run up to its first wait and no further. What is checked next was therefore set
    // before that wait.
    ASSERT_FALSE(leaving.isReady());
    EXPECT_TRUE(link.loggingOut());
    EXPECT_TRUE(link.accountChangeBlocked());
    EXPECT_EQ(failureMessage([&] { login(); }), "Дождитесь завершения текущей операции");
    runTask(std::move(leaving));
    EXPECT_FALSE(link.signedIn());
    EXPECT_FALSE(link.loggingOut());
}

TEST_F(NetworkLinkRememberedTest, ASignInFailedAtAWrongAddressLeavesTheCorrectedOneFreeToSignIn)
{
    // Two kinds of wrong address: a path the relay does not serve, and a port on which nothing
    // listens.
    QUrl unserved = relay.baseUrl();
    unserved.setPath(QStringLiteral("/elsewhere/"));
    QUrl unreachable = relay.baseUrl();
    {
        // The system picks a free port, and leaving the block closes it again, so connections to
        // that port are refused.
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
        unreachable.setPort(closed.serverPort());
    }
    for (const QUrl &wrong : {unserved, unreachable}) {
        SCOPED_TRACE(wrong.toString().toStdString());
        runTask(link.replaceBase(wrong));
        EXPECT_NE(failureMessage([&] { login(); }), QString());
        EXPECT_FALSE(link.signedIn());

        runTask(link.replaceBase(relay.baseUrl()));
        EXPECT_EQ(failureMessage([&] { login(); }).toStdString(), "");
        EXPECT_TRUE(link.signedIn());
        // The failed attempt has not tied the vault to the wrong address: it holds the right relay
        // after the sign-in.
        EXPECT_EQ(link.deviceVault().relayBase(), base);
        // A signed-in link keeps its address, so the next pass needs this logout before it can
        // move the link.
        runTask(link.logout());
    }
}

TEST_F(NetworkLinkRememberedTest, TheAddressStaysWhileASignInHoldsIt)
{
    const QString separateProfile = QStringLiteral("Для другого сервера нужен отдельный профиль");
    QUrl other = relay.baseUrl();
    other.setPath(QStringLiteral("/other/"));
    remote.fail("finish", 500);
    EXPECT_EQ(failureMessage([&] { login(); }), "отказ");
    // The sign-in was sent and its outcome is unknown, which is enough to hold the address even
    // though nobody is signed in.
    ASSERT_EQ(state().at("pending").at("phase"), "sent");
    EXPECT_EQ(failureMessage([&] { runTask(link.replaceBase(other)); }), separateProfile);
    EXPECT_EQ(link.base(), relay.baseUrl());

    remote.fail("finish", 0);
    login();
    ASSERT_TRUE(link.signedIn());
    EXPECT_EQ(failureMessage([&] { runTask(link.replaceBase(other)); }), separateProfile);
    EXPECT_EQ(link.base(), relay.baseUrl());
    EXPECT_EQ(failureMessage([&] { runTask(link.replaceBase(relay.baseUrl())); }), QString()) << "the same address";

    // So does a sign-in that comes while the vault is read for the move.
    NetworkLink moving(linkHostFor(controller), relay.baseUrl(), false, clock);
    // Makes the link open its vault now, so the move below has to read it. The returned vault is
    // not needed here.
    moving.deviceVault();
    // Leaves no session in the vault, so that the one set during the read is what stops the move.
    runTask(link.logout());
    {
        test::TamperingBroker tampering{broker.security()};
        // Runs while the vault's answer is on its way and signs the link in at that moment. The
        // answer itself passes on unchanged.
        tampering.tamper("vault.read", [&moving](const Json &reply) {
            moving.setStateForTest({.token = QStringLiteral("token-abcdefghijklmnopqrst"), .signedIn = true});
            return reply.dump();
        });
        EXPECT_EQ(failureMessage([&] { runTask(moving.replaceBase(other)); }), separateProfile);
        // Shows that the hook really ran and the refusal did not come before the vault was read.
        EXPECT_GT(tampering.changed(), 0);
        tampering.tamper(std::nullopt);
    }
    EXPECT_EQ(moving.base(), relay.baseUrl());
    EXPECT_TRUE(test::disposeAndSettle(moving));

    // So does a session on a link that has read no device vault yet.
    NetworkLink fresh(linkHostFor(controller), relay.baseUrl(), false, clock);
    fresh.setStateForTest({.token = QStringLiteral("tok"), .signedIn = true});
    EXPECT_EQ(failureMessage([&] { runTask(fresh.replaceBase(other)); }), separateProfile);
    EXPECT_EQ(fresh.base(), relay.baseUrl());
    EXPECT_TRUE(test::disposeAndSettle(fresh));
}

TEST_F(NetworkLinkRememberedTest, RenewsTheAccess210SecondsBeforeItEndsAndSharesOneRenewal)
{
    answer("GET", "/api/me", meReply(false));
    // Renewal falls due 210 seconds before the end, so 90 seconds after the sign-in. At 89 seconds
    // 211 are left and the old access is still used; one second later it is renewed.
    remote.accessSeconds = 300;
    login();
    const QString first = *link.token();

    clock.advance(std::chrono::seconds(89));
    runTask(link.call("/api/me"));
    EXPECT_EQ(asked("/api/auth/remembered/refresh/begin"), 0);

    // The renewed access lasts an hour. With 300 seconds again, it would come due after another
    // 90.
    remote.accessSeconds = 3600;
    clock.advance(std::chrono::seconds(1));
    // Both calls are started before either is run to its end, so the second meets the renewal the
    // first began.
    QCoro::Task<JsonObject> one = link.call("/api/me");
    QCoro::Task<JsonObject> two = link.call("/api/devices");
    runTask(std::move(one));
    runTask(std::move(two));
    EXPECT_EQ(asked("/api/auth/remembered/refresh/begin"), 1);
    EXPECT_NE(*link.token(), first);
    EXPECT_EQ(relay.requests().last().header("Authorization"), "Bearer " + link.token()->toUtf8());
    const Json pointer = Json::parse(test::readText(std::filesystem::path(profile.toStdString()) / "network-session.json"));
    // The profile's file follows the renewal; otherwise a restart would find the old token there.
    EXPECT_EQ(pointer.at("token"), link.token()->toStdString());
}

TEST_F(NetworkLinkRememberedTest, ARefusedRenewalSignsTheDeviceOutAndSendsNothing)
{
    answer("GET", "/api/me", meReply(false));
    // Fewer than the 210 seconds before the end, so the access is due for renewal on the very next
    // call.
    remote.accessSeconds = 100;
    login();
    const int before = asked("/api/me");
    remote.fail("begin", 500);
    EXPECT_EQ(thrownBy(link.call("/api/me")).message, "отказ");
    EXPECT_TRUE(link.signedIn()) << "a failure that is no refusal keeps the sign-in";
    EXPECT_FALSE(link.accessRefused());
    remote.fail("begin", 401);
    const test::Thrown thrown = thrownBy(link.call("/api/me"));
    EXPECT_EQ(thrown.message, "отказ");
    // Neither failed renewal let its call go out with the old token: the count is the one taken
    // after the sign-in.
    EXPECT_EQ(asked("/api/me"), before);
    EXPECT_FALSE(link.signedIn());
    EXPECT_TRUE(link.accessRefused());
    EXPECT_EQ(link.connectionStatus(), "Войдите снова на этом устройстве");
    EXPECT_EQ(link.detail(), QStringLiteral("отказ"));
}

// A link that goes while its renewal reads the device vault sends nothing with the old access.
TEST_F(NetworkLinkRememberedTest, ALinkThatGoesDuringItsRenewalSendsNothing)
{
    auto going = std::make_unique<NetworkLink>(linkHostFor(controller), relay.baseUrl(), false, clock);
    runTask(going->login("anna", "secret-password", "Рабочий"));
    ASSERT_TRUE(going->rememberedSignIn());
    // Moves the clock to the moment the link itself takes the access as due, with 210 seconds
    // left.
    clock.advance(std::chrono::seconds(remote.accessSeconds - 210));
    // The vault's session is not due yet: the renewal ends on its read, with no relay request.
    Json kept = state();
    kept["session"]["access_expires"] = clock.wallMs() / 1000 + 3600;
    saveState(kept);
    const int reads = asked("/api/devices");
    test::TamperingBroker tampering{broker.security()};
    // Destroys the link while its own call waits for the vault. The check keeps a later read from
    // touching a link already gone.
    tampering.tamper("vault.read", [&going](const Json &reply) {
        if (going) {
            going->dispose();
            going.reset();
        }
        return reply.dump();
    });

    EXPECT_EQ(thrownBy(going->call("/api/devices")).message, QStringLiteral("Связь с сервером закрыта"));

    EXPECT_FALSE(going);
    // The call ended with an error and its request was never sent with the old token.
    EXPECT_EQ(asked("/api/devices"), reads);
}

// A link that goes while its sign-in reads the device vault: the sign-in's session, which the
// link no longer holds, ends its steps on its own (the sanitizers see any read of what went).
TEST_F(NetworkLinkRememberedTest, ALinkThatGoesDuringItsSignInLeavesTheSignInToEndAlone)
{
    auto going = std::make_unique<NetworkLink>(linkHostFor(controller), relay.baseUrl(), false, clock);
    // Opens the vault beforehand, so that the hook meets the sign-in's own reading of it.
    going->deviceVault();
    test::TamperingBroker tampering{broker.security()};
    tampering.tamper("vault.read", [&going](const Json &reply) {
        if (going) {
            going->dispose();
            going.reset();
        }
        return reply.dump();
    });
    // The task is held here and not by the link, so it outlives the link that the hook destroys.
    QCoro::Task<> signingIn = going->login("anna", "secret-password", "Рабочий");
    try {
        runTask(std::move(signingIn), std::chrono::seconds(20));
    } catch (const std::exception &) {
        // A sign-in whose link went may end refused; what matters is that it ends.
    }

    EXPECT_FALSE(going);
    EXPECT_GT(tampering.changed(), 0);
}

// --- A remote control: its key is the application's, kept in the broker's vault ------------

// A control's profile beside the broker, signed in through the control-only link the remote
// control's window makes. The relay answers /api/me only with a session.
class NetworkLinkControlTest : public test::RememberedFixture
{
protected:
    NetworkLinkControlTest() { serveAccount(relay); }

    // Takes the relay as a parameter because one test serves the same account on a second relay.
    static void serveAccount(test::RelayDouble &on)
    {
        on.route("GET", "/api/me", [](const test::RelayRequest &request) {
            // A header with nothing after "Bearer " counts as no session, and so does a missing
            // one, whose size is zero. Just checking that the header is there would let an empty
            // token pass.
            return request.header("Authorization").size() > QByteArrayLiteral("Bearer ").size()
                       ? test::RelayReply::json(meReply(true))
                       : test::RelayReply::json(Json{{"detail", "Нужен вход"}}, 401);
        });
        on.route("GET", "/api/devices", [](const test::RelayRequest &) { return test::RelayReply::json(Json::array()); });
        on.route("POST", "/api/logout", [](const test::RelayRequest &) { return test::RelayReply::json(Json::object()); });
        on.route("POST", "/api/auto-host/pulse", [](const test::RelayRequest &) { return test::RelayReply::json(Json::object()); });
    }

    // A start of the remote control on the profile: a new control-only link on the relay.
    std::unique_ptr<NetworkLink> started(test::ControllerHarness &on)
    {
        return std::make_unique<NetworkLink>(linkHostFor(on), relay.baseUrl(), true, clock);
    }

    // Plays the end of the program: running work is brought to an end first, then the link is
    // destroyed. The caller's pointer is null afterwards and can take the next start.
    void stopped(std::unique_ptr<NetworkLink> &link)
    {
        if (link->autoHost().running())
            runTask(link->autoHost().tick());
        test::settlePairingPoll(*link);
        endLinkWork(*link);
        link.reset();
    }

    // Returns an empty text when the sign-in succeeds, so tests compare with an empty string for
    // success.
    static QString signInFailure(NetworkLink &link)
    {
        return failureMessage([&] { runTask(link.login("anna", "secret-password", "Телефон")); });
    }
};

// One sign-in at a wrong address does not lock the control out: corrected at once or after a
// restart, it signs in, and again after a further restart.
TEST_F(NetworkLinkControlTest, ASignInAtAWrongAddressLeavesTheCorrectedOneFreeAlsoAfterARestart)
{
    QUrl unserved = relay.baseUrl();
    unserved.setPath(QStringLiteral("/elsewhere/"));
    QUrl unreachable = relay.baseUrl();
    {
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
        unreachable.setPort(closed.serverPort());
    }
    // Each case has a profile of its own, so the second does not start from the session the first
    // one left.
    const struct
    {
        const char *name;
        std::string profile;
        QUrl wrong;
        bool restartBeforeCorrecting;
    } cases[] = {{"corrected at once", "control", unserved, false},
                 {"corrected after a restart", "control-restarted", unreachable, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Outlives the links started on it, which is what lets one profile go through several
        // restarts.
        test::ControllerHarness profileOwner{broker.profile(c.profile), clock};
        std::unique_ptr<NetworkLink> link = started(profileOwner);
        runTask(link->restore());
        runTask(link->replaceBase(c.wrong));
        EXPECT_NE(signInFailure(*link), QString());
        EXPECT_FALSE(link->signedIn());
        if (c.restartBeforeCorrecting) {
            stopped(link);
            link = started(profileOwner);
            // The new link has to restore what the failed sign-in left behind before the address
            // is corrected.
            runTask(link->restore());
        }
        runTask(link->replaceBase(relay.baseUrl()));
        EXPECT_EQ(signInFailure(*link), QString());
        EXPECT_TRUE(link->signedIn());
        EXPECT_TRUE(link->rememberedSignIn());

        // The second restart checks that the sign-in at the corrected address was really stored.
        // The new link gets in by restoring, without a password.
        stopped(link);
        link = started(profileOwner);
        runTask(link->restore());
        EXPECT_TRUE(link->signedIn()) << link->detail().value_or(QString()).toStdString();
        // Signing out and in again on the same profile shows that the key still works after the
        // restart.
        runTask(link->logout());
        EXPECT_EQ(signInFailure(*link), QString());
        EXPECT_TRUE(link->signedIn());
        stopped(link);
    }
}

// Signed in once and out again, the control moves to another relay: it signs in there with a key
// of its own, and back at the first relay with the key that relay accepted.
TEST_F(NetworkLinkControlTest, ASignedOutControlMovedToAnotherRelaySignsInThereAndBack)
{
    // A second relay with an account of its own. It is declared before the link, so it is still
    // there when the link stops.
    test::RelayDouble other{clock};
    other.authority().trustInThisProcess();
    test::RememberedRelay otherRemote{other, clock};
    serveAccount(other);
    test::ControllerHarness profileOwner{broker.profile("control"), clock};
    std::unique_ptr<NetworkLink> link = started(profileOwner);
    runTask(link->restore());
    ASSERT_EQ(signInFailure(*link), QString());
    // The address stays while a session holds it, so each move in this test comes after a logout.
    runTask(link->logout());

    runTask(link->replaceBase(other.baseUrl()));
    EXPECT_EQ(signInFailure(*link), QString());
    EXPECT_TRUE(link->signedIn());
    runTask(link->logout());

    runTask(link->replaceBase(relay.baseUrl()));
    // Coming back has to find the first relay's key unchanged: the sign-in at the other relay must
    // not have replaced it.
    EXPECT_EQ(signInFailure(*link), QString());
    EXPECT_TRUE(link->signedIn());
    stopped(link);
}

} // namespace
} // namespace brevanta
