/*
 * Follows whole logins through the session recovery: one already bound, one that gets bound to the
 * broker's key, and one of another device that is traded for the restored identity. The request
 * list shows the path taken, and the files in the profile show what was kept. A parameterised test
 * interrupts a login at a chosen request and checks where the next attempt picks up. The remaining
 * tests cover journals that block a login and inputs that must be refused without storing a
 * session.
 */
#include "app/network/session_recovery.h"

#include "app/common/base64.h"
#include "app/common/private_files.h"
#include "app/trust/linux_security_ingress.h"
#include "tests/app/network/installation_relay.h"
#include "tests/app/network/session_recovery_fixture.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/without_permission_override.h"

#include <QFile>

#include <sys/stat.h>

#include <filesystem>

namespace brevanta {
namespace {

using test::failureMessage;
using test::runTask;

using test::loginFor;
using test::recoveryFreshToken;
using test::SessionRecoveryTest;

TEST_F(SessionRecoveryTest, ALoginAlreadyBoundToTheBrokerKeyIsReturnedWithoutAJournal)
{
    // Device, bound state and key all agree with the broker, so one look at the relay settles the
    // login.
    installations.logins[recoveryFreshToken] = {QStringLiteral("dev1"), true, brokerKey};
    EXPECT_EQ(adopt(loginFor("dev1")), loginFor("dev1"));
    EXPECT_EQ(asked(), QStringList{"current fresh"});
    EXPECT_FALSE(pathExists(recovery.journal()));
    EXPECT_FALSE(pathExists(recovery.completed()));
}

TEST_F(SessionRecoveryTest, AFreshLoginOfThisDeviceIsBoundWithTheBrokerProof)
{
    installations.logins[recoveryFreshToken] = {QStringLiteral("dev1")};
    EXPECT_EQ(adopt(loginFor("dev1")), loginFor("dev1"));
    // The relay is asked for the current state twice: first to learn that the login is unbound,
    // then to confirm the bind before the journal is removed.
    EXPECT_EQ(asked(), (QStringList{"current fresh", "challenge fresh", "bind fresh", "current fresh"}));
    EXPECT_TRUE(installations.logins[recoveryFreshToken].bound);
    EXPECT_FALSE(pathExists(recovery.journal()));
    EXPECT_FALSE(pathExists(recovery.completed()));
    // Index 1 is the challenge, because the first question about the current state took index 0.
    const Json challenge = relay.requests()[1].json();
    EXPECT_EQ(challenge.at("purpose"), "bind");
    EXPECT_EQ(challenge.at("public_key"), brokerKey.toStdString());
}

TEST_F(SessionRecoveryTest, ALoginOfAnotherDeviceIsTradedForTheRestoredIdentityOnce)
{
    const Json restored = adopt(loginFor("dev9"));
    EXPECT_EQ(restored, installations.restoredLogin);
    // The acknowledgement already bears the restored token, while the two requests before it bear
    // the fresh one.
    EXPECT_EQ(asked(), (QStringList{"challenge fresh", "restore fresh", "ack resto"}));
    EXPECT_FALSE(pathExists(recovery.journal()));

    const Json session = Json::parse(readFile(profile + "/network-session.json").toStdString());
    EXPECT_EQ(session, (Json{{"base", relay.baseUrl().toString()}, {"token", "restored-token-abcdefghijkl"},
                             {"device_id", "dev1"}, {"username", "anna"}}));
    struct stat info {};
    for (const QString &file : {recovery.completed(), profile + "/network-session.json"}) {
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
        // The mask drops the file type bits; 0600 leaves reading and writing to the owner and
        // nothing to anyone else.
        EXPECT_EQ(info.st_mode & 0777, 0600);
    }
    const Json record = Json::parse(readFile(recovery.completed()).toStdString());
    // The record names the traded login by the hash of its token, not by the token itself.
    EXPECT_EQ(record.at("login_token_hash"), sha256Hex(recoveryFreshToken.toUtf8()).toStdString());
    EXPECT_TRUE(recovery.canResume(loginFor("dev9")));

    // The same login again: the stored identity after one check, no second exchange.
    const Json again = adopt(loginFor("dev9"));
    // One check with the restored token is enough here; a challenge or restore in this list would
    // mean a second trade.
    EXPECT_EQ(asked(), QStringList{"current resto"});
    EXPECT_EQ(again.at("token"), "restored-token-abcdefghijkl");
    EXPECT_EQ(again.at("identity_restored"), true);
    EXPECT_EQ(installations.restores, 1);

    // A network-session.json that no longer holds the restore is not trusted.
    writePrivateFile(profile + "/network-session.json", R"({"base":"x","token":"other","device_id":"dev1"})", ".test");
    EXPECT_EQ(adoptFailure(loginFor("dev9")), QStringLiteral("Сохранённый результат входа изменился"));
}

// Where the first run lost its way, where the journal was left, and what the next run asks.
struct CrashCase
{
    const char *name;
    // Selects the path: dev9 makes the login a restore, dev1 makes it a bind.
    const char *purposeDevice;
    // The endpoint whose exchange fails in the first attempt.
    const char *losing;
    // Put the journal back to this phase, as if the process died before its next write.
    const char *rewindTo;
    // The phase the journal must show before the second attempt, after any rewinding.
    const char *leftPhase;
    QStringList resumed;
};

class SessionRecoveryCrashTest : public SessionRecoveryTest, public ::testing::WithParamInterface<CrashCase>
{
};

// The first attempt fails at the chosen endpoint, the second runs undisturbed. Whatever the phase,
// the second must end with device dev1 and no journal, asking only what was still open.
TEST_P(SessionRecoveryCrashTest, TheNextAttemptResumesFromTheLastWrittenPhase)
{
    const CrashCase &crash = GetParam();
    installations.logins[recoveryFreshToken] = {QString::fromLatin1(crash.purposeDevice)};
    installations.losing.insert(QString::fromLatin1(crash.losing));
    EXPECT_FALSE(adoptFailure(loginFor(crash.purposeDevice)).isEmpty());
    // Tests for a first character, so a case without a rewind keeps the journal as the failure
    // left it.
    if (*crash.rewindTo)
        rewriteJournal([&crash](Json &stored) { stored["phase"] = crash.rewindTo; });
    EXPECT_EQ(journal().at("phase"), crash.leftPhase);
    // Discards the requests of the first attempt, so that the next list holds those of the resumed
    // one.
    asked();

    installations.losing.clear();
    const Json adopted = adopt(loginFor(crash.purposeDevice));
    EXPECT_EQ(asked(), crash.resumed);
    EXPECT_EQ(adopted.at("device").at("id"), "dev1");
    EXPECT_FALSE(pathExists(recovery.journal()));
}

// The two restore cases lose the same exchange and differ in the journal. Left at sent, the next
// attempt asks for the result, since the relay may have acted already; rewound to prepared, it
// sends the restore itself. After a lost acknowledgement both requests bear the restored token,
// because that identity is already adopted.
INSTANTIATE_TEST_SUITE_P(
    Phases, SessionRecoveryCrashTest,
    ::testing::Values(
        CrashCase{"ChallengeLost", "dev9", "challenge", "", "challenge",
                  {"challenge fresh", "restore fresh", "ack resto"}},
        CrashCase{"ProofSignedButRestoreNotSent", "dev9", "restore", "prepared", "prepared",
                  {"restore fresh", "ack resto"}},
        CrashCase{"RestoreReplyLost", "dev9", "restore", "", "sent", {"result fresh", "ack resto"}},
        CrashCase{"AckLost", "dev9", "ack", "", "adopted", {"result resto", "ack resto"}},
        CrashCase{"BindReplyLost", "dev1", "bind", "", "sent", {"current fresh"}}),
    [](const ::testing::TestParamInfo<CrashCase> &info) { return std::string(info.param.name); });

TEST_F(SessionRecoveryTest, AJournalOfAnotherRelayBlocksEveryLoginWhileItExists)
{
    // Leaves a journal behind, which is then made to name another relay.
    installations.losing.insert("challenge");
    adoptFailure(loginFor("dev9"));
    rewriteJournal([](Json &stored) { stored["base"] = "https://other.example/kelvaro/"; });
    installations.losing.clear();
    const QString refused = QStringLiteral("Предыдущий вход требует проверки в прежнем профиле");
    EXPECT_EQ(adoptFailure(loginFor("dev9")), refused);
    // The device plays no part: a login that would only need a bind is refused like one that needs
    // a restore.
    EXPECT_EQ(adoptFailure(loginFor("dev1")), refused);
    EXPECT_TRUE(pathExists(recovery.journal()));
}

TEST_F(SessionRecoveryTest, AJournalThatCannotBeCreatedStopsBeforeAnyRequestAndSaysSo)
{
    // Mode 0500 lets the owner list and enter the directory but not create a file in it.
    std::filesystem::permissions(profile.toStdString(), std::filesystem::perms(0500));
    QString failure;
    {
        // A process running as root passes over permission bits, so the override is given up for
        // this scope; otherwise the create could succeed.
        test::WithoutPermissionOverride asOrdinaryUser;
        failure = adoptFailure(loginFor("dev9"));
    }
    // Given back before the checks, so that the profile can be written and cleaned up whatever
    // they find.
    std::filesystem::permissions(profile.toStdString(), std::filesystem::perms(0700));
    // Nothing failed to be made private: the failed create names itself.
    EXPECT_TRUE(failure.startsWith(QStringLiteral("Не удалось создать ") + recovery.journal() + QStringLiteral(".new-")))
        << failure.toStdString();
    // The journal has to exist before the relay hears of the login, or a crash in between would
    // leave no trace to resume from.
    EXPECT_EQ(asked(), QStringList());
    EXPECT_FALSE(pathExists(recovery.journal()));
}

// Each row spoils one thing and expects its own message, no stored session and a recovery that is
// free again. The refusals range from the login itself, through the state of the running task, to
// the challenge, the signed body and the restored login.
TEST_F(SessionRecoveryTest, RefusesWhatDoesNotMatchAndKeepsTheFiles)
{
    const struct
    {
        const char *name;
        std::function<void()> arrange;
        Json login;
        QString failure;
    } cases[] = {
        {"untrusted own device", nullptr, loginFor("dev1", false), "Установка не подтверждена владельцем"},
        {"network the broker lacks", nullptr, loginFor("dev9", true, "net2"),
         "Для другого аккаунта нужен отдельный профиль. Ключи не перенесены"},
        {"login without a device id", nullptr, Json{{"token", recoveryFreshToken}, {"device", Json::object()}, {"network_id", "net1"}},
         "Некорректный ответ входа"},
        {"busy link", [this] { idle = false; }, loginFor("dev9"),
         "Сессия сохранена. Дождитесь завершения задачи"},
        {"turn of unknown outcome",
         [this] { writePrivateFile(profile + "/node-turn.json", R"({"pending":true})", ".test"); },
         loginFor("dev9"), "Предыдущая задача требует проверки. Вход отложен"},
        {"unreadable turn journal", [this] { writePrivateFile(profile + "/node-turn.json", "[1]", ".test"); },
         loginFor("dev9"), "Предыдущая задача требует проверки. Вход отложен"},
        {"challenge for another audience",
         [this] { installations.editContext = [](Json &c) { c["audience"] = "https://x.example/"; }; },
         loginFor("dev9"), "Сервер вернул другой запрос. Подпись не выдана"},
        {"challenge for another key", [this] { installations.editChallenge = [](Json &c) { c["public_key"] = "AAAA"; }; },
         loginFor("dev9"), "Сервер вернул другой запрос. Подпись не выдана"},
        {"signed body with an extra key",
         [this] {
             // Copied before signer is replaced: calling the member from the new lambda would call
             // that lambda again without end.
             auto real = signer;
             signer = [real](Json request) -> QCoro::Task<Json> {
                 const bool proof = request.at("op") == "session.proof";
                 QCoro::Task<Json> asking = real(std::move(request));
                 Json reply = co_await std::move(asking);
                 if (proof) {
                     Json body = Json::parse(base64Decode(QString::fromStdString(reply["proof"]["body"])).toStdString());
                     // The members asked for stay intact, so the refusal shows that the body must
                     // match the context exactly and not merely contain it.
                     body["extra"] = 1;
                     reply["proof"]["body"] = base64Encode(QByteArray::fromStdString(body.dump())).toStdString();
                 }
                 co_return reply;
             };
         },
         loginFor("dev9"), "Подписан другой контекст"},
        {"restored token of 19 characters",
         [this] { installations.restoredLogin["token"] = std::string(19, 'r'); },
         loginFor("dev9"), "Прежняя установка не восстановлена"},
        {"restored login of another device",
         [this] { installations.restoredLogin["device"]["id"] = "dev9"; }, loginFor("dev9"),
         "Прежняя установка не восстановлена"},
        {"link at the journal path",
         [this] {
             // The link has a target that can be opened, so the refusal comes from the link itself
             // and not from a missing file.
             std::filesystem::create_symlink("/dev/null", recovery.journal().toStdString());
         },
         loginFor("dev9"), "Файл сессии требует проверки"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a symbolic link deletes the link and leaves its target alone, so this also
        // clears a link at the journal path.
        std::filesystem::remove(recovery.journal().toStdString());
        std::filesystem::remove((profile + "/node-turn.json").toStdString());
        idle = true;
        // Undoes what a row may have changed; without these resets one row's edit would decide the
        // outcome of the next.
        signer = linuxSessionSigner(security);
        installations.editContext = nullptr;
        installations.editChallenge = nullptr;
        installations.restoredLogin["token"] = "restored-token-abcdefghijkl";
        installations.restoredLogin["device"]["id"] = "dev1";
        // The relay ties the fresh token to the device the row's login names, so the two differ
        // only where a row arranges it.
        installations.logins[recoveryFreshToken] = {jsonField<QString>(c.login.value("device", Json::object()), "id").value};
        // Runs after the resets, which would otherwise wipe out the row's change.
        if (c.arrange)
            c.arrange();
        EXPECT_EQ(adoptFailure(c.login), c.failure);
        EXPECT_FALSE(pathExists(profile + "/network-session.json"));
        EXPECT_FALSE(recovery.busy());
    }
}

} // namespace
} // namespace brevanta
