#include "app/network/remembered_session.h"

#include "tests/app/network/remembered_fixture.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/wait_until.h"

#include <QProcess>

#include <functional>
#include <limits>

namespace brevanta {
namespace {

using test::failureMessage;
using test::runTask;

class RememberedSessionTest : public test::RememberedFixture
{
protected:
    Json login() { return runTask(session.login("anna", "secret-password", "Рабочий", "host", http())); }
    std::optional<Json> restore() { return runTask(session.restore(http())); }
    Json pending() { return state().value("pending", Json()); }

    bool allowed = true;
    RememberedSession session{vault, base, profile, [this] { return allowed; }, clock};
};

TEST_F(RememberedSessionTest, LoginSignsTheChallengeInTheBrokerAndKeepsOnlyTheSession)
{
    const Json record = login();
    EXPECT_EQ(record.at("token"), "token-1-abcdefghijklmnop");
    EXPECT_EQ(endpointsAsked(), (QStringList{"login/begin", "finish", "ack"}));
    const Json begin = relay.requests().first().json();
    EXPECT_EQ(begin.at("username"), "anna");
    EXPECT_EQ(begin.at("device_kind"), "host");
    EXPECT_EQ(begin.at("device_name"), "Рабочий");
    EXPECT_FALSE(begin.contains("device_id"));
    EXPECT_EQ(begin.at("request_id").get<std::string>().size(), std::string("remember-").size() + 32);
    EXPECT_EQ(begin.at("auth_secret").get<std::string>().size(), 64u);

    const Json kept = state();
    EXPECT_FALSE(kept.contains("pending"));
    EXPECT_EQ(kept.at("session"), record);
    EXPECT_EQ(plainJson(kept).find("secret-password"), std::string::npos);
}

// How an earlier run was cut off: which endpoint failed, whether the relay committed a lost
// finish, and the phase the record is put back to as if the process died before its next write.
struct CrashPoint
{
    const char *name;
    const char *failing;
    int status;
    bool committed;
    const char *rewindTo;
    // What the interrupted run left.
    const char *leftPhase;
    // Asked by the next restore, and what it yields: a token or a failure.
    QStringList resumed;
    QString token;
    QString failure;
};

TEST_F(RememberedSessionTest, ResumesAnInterruptedLoginFromItsLastSavedPhase)
{
    const CrashPoint rows[] = {
        {"stopped after begin", "begin", 500, true, nullptr, "begin", {}, {},
         "Начальный вход не подтверждён. Повторите вход с паролем"},
        {"stopped after prepared", "finish", 500, false, "prepared", "sent", {"finish", "ack"}, "token-2-abcdefghijklmnop",
         {}},
        {"stopped after sent, committed", "finish", 500, true, nullptr, "sent", {"result", "ack"},
         "token-1-abcdefghijklmnop", {}},
        {"stopped after sent, not committed", "finish", 500, false, nullptr, "sent", {"result", "recover"}, {},
         "Прерванный вход восстановлен. Войдите ещё раз"},
        {"stopped after adopted", "ack", 500, true, nullptr, "adopted", {"result", "ack"}, "token-1-abcdefghijklmnop", {}},
    };
    for (const CrashPoint &row : rows) {
        SCOPED_TRACE(row.name);
        saveState(Json::object());
        remote.sessions = 0;
        remote.commitFailedFinish = row.committed;
        remote.fail(row.failing, row.status);
        EXPECT_EQ(failureMessage([&] { login(); }), "отказ");
        EXPECT_EQ(pending().value("phase", Json()), row.leftPhase);
        if (row.rewindTo) {
            Json rewound = state();
            rewound["pending"]["phase"] = row.rewindTo;
            saveState(rewound);
        }
        remote.fail(row.failing, 0);
        endpointsAsked();

        std::optional<Json> restored;
        const QString failure = failureMessage([&] { restored = restore(); });
        EXPECT_EQ(endpointsAsked(), row.resumed);
        EXPECT_EQ(failure, row.failure);
        if (!row.token.isEmpty()) {
            ASSERT_TRUE(restored);
            EXPECT_EQ(restored->at("token"), row.token.toStdString());
            EXPECT_EQ(state().at("session"), *restored);
            EXPECT_TRUE(pending().is_null());
        }
    }
}

TEST_F(RememberedSessionTest, ALoginLeftBeforeItsChallengeIsReplacedByTheNextLogin)
{
    remote.fail("begin", 500);
    EXPECT_EQ(failureMessage([&] { login(); }), "отказ");
    const Json abandoned = pending().at("request");
    remote.fail("begin", 0);
    login();
    const QList<test::RelayRequest> &requests = relay.requests();
    EXPECT_NE(requests.at(1).json().at("request_id"), abandoned.at("request_id"));
    EXPECT_TRUE(pending().is_null());
}

TEST_F(RememberedSessionTest, ABeginRefusedForGoodForgetsTheRequestOtherFailuresKeepIt)
{
    const std::pair<int, bool> rows[] = {{429, false}, {401, false}, {422, false}, {500, true}, {502, true}};
    for (const auto &[status, kept] : rows) {
        saveState(Json::object());
        remote.fail("begin", status);
        EXPECT_EQ(failureMessage([&] { login(); }), "отказ") << status;
        EXPECT_EQ(pending().is_object(), kept) << status;
    }
}

TEST_F(RememberedSessionTest, ARefreshNotCommittedStartsOverAtOnce)
{
    remote.accessSeconds = 100;
    const Json first = login();
    remote.commitFailedFinish = false;
    remote.fail("finish", 500);
    EXPECT_EQ(failureMessage([&] { restore(); }), "отказ");
    EXPECT_EQ(pending().at("purpose"), "refresh");
    remote.fail("finish", 0);
    remote.accessSeconds = 3600;
    endpointsAsked();

    const std::optional<Json> renewed = restore();
    EXPECT_EQ(endpointsAsked(), (QStringList{"result", "recover", "refresh/begin", "finish", "ack"}));
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed->at("token"), first.at("token"));
    const Json refreshBegin = relay.requests().at(relay.requests().size() - 3).json();
    EXPECT_EQ(refreshBegin.at("auth_secret"), first.at("refresh_token"));
    EXPECT_EQ(refreshBegin.at("device_id"), "dev1");
    EXPECT_EQ(refreshBegin.at("device_kind"), "phone");
    EXPECT_EQ(refreshBegin.at("device_name"), "Моё устройство");
}

TEST_F(RememberedSessionTest, ASessionNotDueIsReturnedWithoutAskingTheRelay)
{
    const Json record = login();
    endpointsAsked();
    EXPECT_EQ(restore(), std::optional<Json>(record));
    EXPECT_TRUE(endpointsAsked().isEmpty());
    saveState(Json::object());
    EXPECT_FALSE(restore().has_value());
}

TEST_F(RememberedSessionTest, MigrateBindsTheTokenLoginWithItsBearer)
{
    const Json tokenLogin{{"token", "plain-token-0123456789"}, {"device", {{"id", "dev1"}, {"trusted", true}}},
                          {"network_id", "net1"}, {"username", "anna"}};
    const Json record = runTask(session.migrate(tokenLogin, http()));
    EXPECT_EQ(endpointsAsked(), (QStringList{"bind/begin", "finish", "ack"}));
    const test::RelayRequest &begin = relay.requests().first();
    EXPECT_EQ(begin.header("Authorization"), "Bearer plain-token-0123456789");
    EXPECT_EQ(begin.json().at("device_id"), "dev1");
    EXPECT_EQ(relay.requests().at(1).header("Authorization"), "Bearer plain-token-0123456789");
    EXPECT_TRUE(relay.requests().at(2).header("Authorization").isEmpty());
    // A session already kept is handed back as it is.
    EXPECT_EQ(runTask(session.migrate(tokenLogin, http())), record);
    EXPECT_TRUE(endpointsAsked().isEmpty());
}

TEST_F(RememberedSessionTest, ABindLeftBeforeItsChallengeTakesANewOneOnlyWhileItIsOpen)
{
    const Json tokenLogin{{"token", "plain-token-0123456789"}, {"device", {{"id", "dev1"}, {"trusted", true}}},
                          {"network_id", "net1"}, {"username", "anna"}};
    const QString expired = QStringLiteral("Начальная привязка истекла. Повторите подключение");
    const struct
    {
        const char *name;
        std::function<void(Json &)> edit;
        QString failure;
    } rows[] = {
        {"still open", nullptr, {}},
        {"ending at this second",
         [](Json &c) {
             const auto now = c["issued"].get<std::int64_t>();
             c["issued"] = now - 30;
             c["expires"] = now;
         },
         expired},
        {"no end named", [](Json &c) { c.erase("expires"); }, expired},
        {"an end that is no number", [](Json &c) { c["expires"] = "later"; }, expired},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        saveState(Json::object());
        remote.editChallenge = nullptr;
        remote.fail("begin", 500);
        EXPECT_EQ(failureMessage([&] { runTask(session.migrate(tokenLogin, http())); }), "отказ");
        ASSERT_EQ(pending().value("phase", Json()), "begin");
        remote.fail("begin", 0);
        remote.editChallenge = row.edit;
        endpointsAsked();

        EXPECT_EQ(failureMessage([&] { runTask(session.migrate(tokenLogin, http())); }), row.failure);
        EXPECT_TRUE(pending().is_null());
        EXPECT_EQ(endpointsAsked(), row.failure.isEmpty() ? (QStringList{"bind/begin", "finish", "ack"})
                                                          : QStringList{"bind/begin"});
    }
}

struct ChallengeCase
{
    const char *name;
    std::function<void(Json &)> edit;
    QString failure;
};

TEST_F(RememberedSessionTest, RefusesAChallengeThatIsNotForThisRequest)
{
    const QString mismatch = QStringLiteral("Не совпала защищённая привязка входа");
    const ChallengeCase rows[] = {
        {"other audience", [](Json &c) { c["audience"] = "https://other.example/kelvaro/"; },
         "Не совпал адрес защищённого входа. Проверьте адрес сервера в настройках подключения."},
        {"other key", [](Json &c) { c["public_key"] = "AAAA"; },
         "Сервер вернул другой ключ устройства. Требуется проверка защищённой привязки."},
        {"other kind", [](Json &c) { c["kind"] = "bridge"; }, mismatch},
        {"version 2", [](Json &c) { c["version"] = 2; }, mismatch},
        {"other purpose", [](Json &c) { c["purpose"] = "bind"; }, mismatch},
        {"other request", [](Json &c) { c["request_id"] = "remember-other"; }, mismatch},
        {"other result key", [](Json &c) { c["result_key_hash"] = "00"; }, mismatch},
        {"device not text", [](Json &c) { c["device"] = 7; }, mismatch},
        {"window of 61 s", [](Json &c) { c["expires"] = c["issued"].get<std::int64_t>() + 61; }, mismatch},
        {"issued at the smallest integer",
         [](Json &c) { c["issued"] = std::numeric_limits<std::int64_t>::min(); }, mismatch},
        {"window ending where it starts", [](Json &c) { c["expires"] = c["issued"]; },
         "Неверный срок защищённой проверки входа"},
        {"issued 121 s ahead",
         [](Json &c) {
             c["issued"] = c["issued"].get<std::int64_t>() + 121;
             c["expires"] = c["issued"].get<std::int64_t>() + 30;
         },
         "Часы устройства отстают больше чем на две минуты. Включите автоматические дату и время в настройках "
         "устройства."},
    };
    for (const ChallengeCase &row : rows) {
        saveState(Json::object());
        remote.editChallenge = row.edit;
        EXPECT_EQ(failureMessage([&] { login(); }), row.failure) << row.name;
        EXPECT_EQ(pending().value("phase", Json()), "begin") << row.name;
    }
    EXPECT_EQ(endpointsAsked().count(QStringLiteral("finish")), 0);
}

// A bind or a renewal names the device it holds: a challenge for another device is not signed.
TEST_F(RememberedSessionTest, RefusesAChallengeForAnotherDeviceThanTheOneItHolds)
{
    const QString mismatch = QStringLiteral("Не совпала защищённая привязка входа");
    const auto otherDevice = [](Json &c) { c["device"] = "dev2"; };
    const Json tokenLogin{{"token", "plain-token-0123456789"}, {"device", {{"id", "dev1"}, {"trusted", true}}},
                          {"network_id", "net1"}, {"username", "anna"}};
    remote.editChallenge = otherDevice;
    EXPECT_EQ(failureMessage([&] { runTask(session.migrate(tokenLogin, http())); }), mismatch);
    EXPECT_EQ(endpointsAsked(), QStringList{"bind/begin"});

    saveState(Json::object());
    remote.editChallenge = nullptr;
    remote.accessSeconds = 100;
    const Json kept = login();
    remote.editChallenge = otherDevice;
    endpointsAsked();
    EXPECT_EQ(failureMessage([&] { restore(); }), mismatch);
    EXPECT_EQ(endpointsAsked(), QStringList{"refresh/begin"});
    EXPECT_EQ(state().at("session"), kept);
}

// Only a relay that does not know the request is asked to recover it; any other failure keeps the record.
TEST_F(RememberedSessionTest, AResultTheRelayFailsToAnswerKeepsTheRecordForLater)
{
    remote.fail("finish", 500);
    EXPECT_EQ(failureMessage([&] { login(); }), "отказ");
    remote.fail("finish", 0);
    remote.fail("result", 500);
    endpointsAsked();
    EXPECT_EQ(failureMessage([&] { restore(); }), "отказ");
    EXPECT_EQ(endpointsAsked(), QStringList{"result"});
    EXPECT_EQ(pending().value("phase", Json()), "sent");
    EXPECT_FALSE(state().contains("session"));
}

// A login the relay never committed needs its password again, even beside a session kept from before.
TEST_F(RememberedSessionTest, AnInterruptedLoginBesideAKeptSessionIsNotStartedOverWithoutItsPassword)
{
    const Json kept = login();
    remote.commitFailedFinish = false;
    remote.fail("finish", 500);
    EXPECT_EQ(failureMessage([&] { login(); }), "отказ");
    remote.fail("finish", 0);
    endpointsAsked();
    EXPECT_EQ(failureMessage([&] { restore(); }), "Прерванный вход восстановлен. Войдите ещё раз");
    EXPECT_EQ(endpointsAsked(), (QStringList{"result", "recover"}));
    EXPECT_EQ(state().at("session"), kept);
    EXPECT_TRUE(pending().is_null());
}

TEST_F(RememberedSessionTest, RefusesABeginWhoseChallengeIsMissingOrNoObject)
{
    const struct
    {
        const char *name;
        std::function<void(Json &)> edit;
    } rows[] = {
        {"no challenge", [](Json &begun) { begun.erase("context"); }},
        {"challenge that is no object", [](Json &begun) { begun["context"] = "signed"; }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        saveState(Json::object());
        remote.editBegin = row.edit;
        EXPECT_EQ(failureMessage([&] { login(); }), QStringLiteral("Не совпала защищённая привязка входа"));
        EXPECT_EQ(pending().value("phase", Json()), "begin");
    }
    EXPECT_EQ(endpointsAsked().count(QStringLiteral("finish")), 0);
}

TEST_F(RememberedSessionTest, AHistoryOfAnotherNetworkRefusesTheChallenge)
{
    test::writeText(std::filesystem::path(profile.toStdString()) / "conversation-source-owner.json",
                    R"({"scope":")" + base.toStdString() + R"(|net2"})");
    EXPECT_EQ(failureMessage([&] { login(); }), "Для другого аккаунта нужен отдельный локальный профиль");
    test::writeText(std::filesystem::path(profile.toStdString()) / "conversation-source-owner.json",
                    R"({"scope":")" + base.toStdString() + R"(|net1"})");
    EXPECT_EQ(failureMessage([&] { login(); }), QString());
}

TEST_F(RememberedSessionTest, ABusyLinkBlocksLoginButNotRenewal)
{
    remote.accessSeconds = 100;
    login();
    allowed = false;
    EXPECT_EQ(failureMessage([&] { login(); }), "Дождитесь завершения текущей операции");
    EXPECT_TRUE(restore().has_value());
    EXPECT_EQ(endpointsAsked().count(QStringLiteral("refresh/begin")), 1);
}

TEST_F(RememberedSessionTest, CancelBeginDropsOnlyAnUnsignedOperation)
{
    remote.fail("begin", 500);
    EXPECT_EQ(failureMessage([&] { login(); }), "отказ");
    runTask(session.cancelBegin());
    EXPECT_TRUE(pending().is_null());

    remote.fail("begin", 0);
    remote.fail("finish", 500);
    EXPECT_EQ(failureMessage([&] { login(); }), "отказ");
    EXPECT_EQ(failureMessage([&] { runTask(session.cancelBegin()); }),
              "Обновление уже отправлено; сначала проверьте его результат");
    EXPECT_EQ(pending().at("phase"), "sent");
}

TEST_F(RememberedSessionTest, TwoProcessesRenewingAtOnceOneWinsTheOtherFailsAtOnce)
{
    remote.accessSeconds = 100;
    login();
    remote.accessSeconds = 3600;
    remote.beginDelay = std::chrono::seconds(1);
    const int beginsBefore = remote.begins;

    QProcess other;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SSL_CERT_FILE"), relay.authority().certificateFile());
    other.setProcessEnvironment(environment);
    other.start(QStringLiteral(BREVANTA_RENEWAL_HELPER), {profile, base});
    // The other process holds the section while the relay keeps its challenge back.
    ASSERT_TRUE(test::waitUntil([&] { return remote.begins == beginsBefore + 1; }));

    const QString refused = failureMessage([&] { restore(); });
    EXPECT_FALSE(refused.isEmpty());
    EXPECT_EQ(remote.begins, beginsBefore + 1) << "the refused renewal sent nothing";

    remote.beginDelay = std::chrono::milliseconds(0);
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(test::waitUntil([&] { return other.state() == QProcess::NotRunning; }));
    EXPECT_EQ(other.exitCode(), 0) << other.readAllStandardOutput().toStdString();
    const Json won = state().at("session");
    EXPECT_EQ(other.readAllStandardOutput().trimmed(), "renewed " + QByteArray::fromStdString(won.at("token")));

    // The winner's session is this process's too, without asking the relay again.
    EXPECT_EQ(restore(), std::optional<Json>(won));
    EXPECT_EQ(remote.begins, beginsBefore + 1);
}

} // namespace
} // namespace brevanta
