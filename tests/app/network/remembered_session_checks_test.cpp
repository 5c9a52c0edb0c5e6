#include "app/network/remembered_session.h"

#include "tests/app/network/remembered_fixture.h"
#include "tests/support/app/failure_message.h"

#include <functional>

namespace brevanta {
namespace {

using test::failureMessage;
using test::RelayReply;
using test::RelayRequest;
using test::runTask;

class RememberedSessionChecksTest : public test::RememberedFixture
{
protected:
    Json login() { return runTask(session.login("anna", "secret-password", "Рабочий", "host", http())); }
    Json pending() { return state().value("pending", Json()); }
    // The pending record's phase, or null when no operation is pending.
    Json phase() { return pending().is_object() ? pending().value("phase", Json()) : Json(); }

    RememberedSession session{vault, base, profile, [] { return true; }, clock};
};

using RememberedEdit = std::function<void(Json &)>;

TEST_F(RememberedSessionChecksTest, AResultNotForThisRequestOrDeviceIsNeverAdopted)
{
    const QString notForThis = QStringLiteral("Результат входа не подтверждён");
    const QString otherIdentity = QStringLiteral("Изменилась идентичность устройства");
    const struct
    {
        const char *name;
        RememberedEdit finish;
        RememberedEdit session;
        QString failure;
    } cases[] = {
        {"reply for another device", [](Json &r) { r["device_id"] = "dev2"; }, nullptr, notForThis},
        {"reply for another proof", [](Json &r) { r["proof_hash"] = std::string(64, '0'); }, nullptr, notForThis},
        {"reply without its result", [](Json &r) { r.erase("encrypted_result"); }, nullptr, notForThis},
        {"session of another device", nullptr, [](Json &s) { s["device"]["id"] = "dev2"; }, otherIdentity},
        {"session of another network", nullptr, [](Json &s) { s["network_id"] = "net2"; }, otherIdentity},
        {"session not remembered", nullptr, [](Json &s) { s["remembered"] = false; }, otherIdentity},
        {"session whose authority changed", nullptr, [](Json &s) { s["authority_changed"] = true; }, otherIdentity},
        {"session without its refresh token", nullptr, [](Json &s) { s.erase("refresh_token"); }, otherIdentity},
        {"session whose token is not text", nullptr, [](Json &s) { s["token"] = 7; }, otherIdentity},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        saveState(Json::object());
        endpointsAsked();
        remote.editFinish = c.finish;
        remote.editSession = c.session;
        EXPECT_EQ(failureMessage([&] { login(); }), c.failure);
        EXPECT_EQ(endpointsAsked(), (QStringList{"login/begin", "finish"}));
        EXPECT_EQ(phase(), "sent");
        EXPECT_FALSE(pending().is_object() && pending().contains("session"));
        EXPECT_FALSE(state().contains("session"));
    }
}

TEST_F(RememberedSessionChecksTest, ANotCommittedAnswerThatDoesNotMatchTheRecordDropsNothing)
{
    const struct
    {
        const char *name;
        RememberedEdit answer;
        // An adopted session in the record: it was committed whatever the relay says now.
        bool adopted;
    } cases[] = {
        {"another request", [](Json &r) { r["request_id"] = "remember-other"; }, false},
        {"another device", [](Json &r) { r["device_id"] = "dev2"; }, false},
        {"another proof", [](Json &r) { r["proof_hash"] = std::string(64, '0'); }, false},
        {"a record already adopted", nullptr, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        saveState(Json::object());
        remote.editNotCommitted = nullptr;
        remote.commitFailedFinish = false;
        remote.fail("finish", 500);
        EXPECT_EQ(failureMessage([&] { login(); }), "отказ");
        remote.fail("finish", 0);
        Json left = state();
        ASSERT_EQ(left["pending"]["phase"], "sent");
        if (c.adopted) {
            left["pending"]["session"] = test::RememberedRelay::sessionFor("token-kept-abcdefghijklmnop", 0);
            left["pending"]["phase"] = "adopted";
            saveState(left);
        }
        remote.editNotCommitted = c.answer;
        endpointsAsked();
        EXPECT_EQ(failureMessage([&] { runTask(session.restore(http())); }), QStringLiteral("Отмена входа не подтверждена"));
        EXPECT_EQ(endpointsAsked(), (QStringList{"result", "recover"}));
        EXPECT_EQ(pending(), left["pending"]);
    }
}

// The two sign-in clients: the remembered sessions' and the installation binding's.
struct SignInClient
{
    const char *name;
    RememberedHttp (*make)(QUrl base, Clock &clock, const QObject *owner);
    QString insecure;
    QString tooLarge;
    // Whether a base with a query or a fragment is refused as well.
    bool plainBaseOnly;
    // A refusal without a detail text, and a reply that is no JSON object.
    QString refusedWithoutDetail;
    QString notAnObject;
};

const SignInClient signInClients[] = {
    {"remembered", rememberedHttp, QStringLiteral("Нужен защищённый адрес ORVENDAL"),
     QStringLiteral("Слишком большой ответ авторизации"), true, QStringLiteral("Вход не подтверждён"),
     QStringLiteral("Некорректный ответ сервера")},
    {"installation", sessionHttpCall, QStringLiteral("Нужен защищённый сервер входа"),
     QStringLiteral("Слишком большой ответ входа"), false, QStringLiteral("Восстановление входа требует проверки"),
     QStringLiteral("Восстановление входа требует проверки")},
};

TEST_F(RememberedSessionChecksTest, TheSignInClientsSendOnlyToASecureBase)
{
    relay.route("POST", "/api/probe", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
    const QString address = relay.baseUrl().toString(QUrl::RemoveScheme);
    const struct
    {
        const char *name;
        QString base;
        // Refused by every client, or only by the one that wants a plain base.
        bool alwaysRefused;
    } bases[] = {
        {"http", "http:" + address, true},
        {"user information", "https://anna@" + address.mid(2), true},
        {"query", relay.baseUrl().toString() + "?next=1", false},
        {"fragment", relay.baseUrl().toString() + "#top", false},
    };
    for (const SignInClient &client : signInClients) {
        for (const auto &b : bases) {
            SCOPED_TRACE(std::string(client.name) + ", " + b.name);
            const qsizetype before = relay.requests().size();
            const bool refused = b.alwaysRefused || client.plainBaseOnly;
            const QString failure = failureMessage([&] {
                runTask(client.make(QUrl(b.base), clock, nullptr)(QStringLiteral("/api/probe"), JsonObject(), std::nullopt));
            });
            EXPECT_EQ(failure, refused ? client.insecure : QString());
            EXPECT_EQ(relay.requests().size() - before, refused ? 0 : 1);
        }
    }
}

TEST_F(RememberedSessionChecksTest, TheSignInClientsReadAReplyUpTo65536Bytes)
{
    for (const SignInClient &client : signInClients) {
        for (const qsizetype size : {65536, 65537}) {
            SCOPED_TRACE(std::string(client.name) + ", " + std::to_string(size));
            // {"pad":"…"} of exactly `size` bytes.
            const QByteArray body = "{\"pad\":\"" + QByteArray(size - 10, 'x') + "\"}";
            relay.route("POST", "/api/probe", [body](const RelayRequest &) {
                return RelayReply::raw(200, body, QByteArrayLiteral("application/json"));
            });
            JsonObject reply;
            const QString failure = failureMessage([&] {
                reply = runTask(client.make(relay.baseUrl(), clock, nullptr)(QStringLiteral("/api/probe"), JsonObject(), std::nullopt));
            });
            EXPECT_EQ(failure, size > 65536 ? client.tooLarge : QString());
            EXPECT_EQ(reply.empty(), size > 65536);
        }
    }
}

TEST_F(RememberedSessionChecksTest, TheSignInClientsNameARefusalWithoutADetailAndAReplyThatIsNoObject)
{
    for (const SignInClient &client : signInClients) {
        const struct
        {
            const char *name;
            RelayReply reply;
            QString failure;
        } replies[] = {
            {"500 without a detail", RelayReply::json(Json::object(), 500), client.refusedWithoutDetail},
            {"401 with a detail that is no text", RelayReply::json(Json{{"detail", 7}}, 401), client.refusedWithoutDetail},
            {"a list", RelayReply::json(Json::array()), client.notAnObject},
            {"a redirect", RelayReply::redirect(302, relay.baseUrl().toString() + "api/elsewhere"), client.refusedWithoutDetail},
        };
        for (const auto &r : replies) {
            SCOPED_TRACE(std::string(client.name) + ", " + r.name);
            relay.route("POST", "/api/probe", [reply = r.reply](const RelayRequest &) { return reply; });
            EXPECT_EQ(failureMessage([&] {
                          runTask(client.make(relay.baseUrl(), clock, nullptr)(QStringLiteral("/api/probe"), JsonObject(), std::nullopt));
                      }),
                      r.failure);
        }
    }
}

} // namespace
} // namespace brevanta
