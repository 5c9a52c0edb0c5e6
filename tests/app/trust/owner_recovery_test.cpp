#include "app/trust/owner_recovery.h"

#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/host/kelvaro_controller.h"
#include "app/network/network_link.h"
#include "tests/app/network/remembered_fixture.h"
#include "tests/support/app/failure_message.h"

#include <functional>

namespace brevanta::test {
namespace {

const QString scopeName = QStringLiteral("self-directory-membership");

// Computer dev1 of net1 with its broker serving, and the relay's owner-recovery paths: begin
// issues a context for the request that `shapeContext` may alter, finish and result answer
// what the test sets.
class OwnerRecoveryTest : public RememberedFixture
{
protected:
    OwnerRecoveryTest()
    {
        link.token = QStringLiteral("token-0123456789abcdef");
        deviceKey = runTask(vault.publicKey());

        relay.route("POST", "/api/auth/owner-recovery/begin", [this](const RelayRequest &request) {
            Json context = freshContext(request.json().at("request_id").get<QString>());
            if (shapeContext)
                shapeContext(context);
            return RelayReply::json({{"context", context}});
        });
        relay.route("POST", "/api/auth/owner-recovery/finish", [this](const RelayRequest &request) {
            return finishReply ? finishReply(request) : RelayReply::json(confirmation(request.json().at("request_id")));
        });
        relay.route("POST", "/api/auth/owner-recovery/result",
                    [this](const RelayRequest &) { return RelayReply::json(resultReply); });
    }

    std::int64_t now() const { return clock.wallMs() / 1000; }

    Json freshContext(const QString &requestId) const
    {
        const Json claim{{"device", "dev1"},  {"inherits_native_grants", false}, {"kind", "local-reenrollment-v1"},
                         {"network", "net1"}, {"public_key", deviceKey},          {"scope", scopeName},
                         {"version", 1}};
        return Json{{"version", 1},
                    {"kind", "remembered-session"},
                    {"purpose", "bridge"},
                    {"audience", base},
                    {"network", "net1"},
                    {"device", "dev1"},
                    {"request_id", requestId},
                    {"public_key", deviceKey},
                    {"nonce", base64UrlEncode(QByteArray(32, 'n'))},
                    {"generation", 3},
                    {"result_key_hash", sha256Hex(QByteArray::fromStdString(plainJson(claim)))},
                    {"issued", now() - 10},
                    {"expires", now() + 20}};
    }

    static Json confirmation(const Json &requestId)
    {
        return Json{{"request_id", requestId}, {"device", "dev1"},       {"network", "net1"},
                    {"restored", true},        {"scope", scopeName}, {"inherits_native_grants", false}};
    }

    QString recover()
    {
        return failureMessage([this] {
            runTask(recoverLegacyMembership(link.relayCall(), QStringLiteral("dev1"), QStringLiteral("net1"), vault, clock));
        });
    }

    int posts(const QString &step) const
    {
        int count = 0;
        for (const RelayRequest &request : relay.requests())
            count += request.path == QStringLiteral("/kelvaro/api/auth/owner-recovery/") + step ? 1 : 0;
        return count;
    }

    Json journal() { return state().value("owner_recovery", Json()); }

    KelvaroController controller{profile, clock};
    NetworkLink link{controller, relay.baseUrl(), false, clock};
    QString deviceKey;

    std::function<void(Json &)> shapeContext;
    std::function<RelayReply(const RelayRequest &)> finishReply;
    Json resultReply = Json::object();
};

TEST_F(OwnerRecoveryTest, SignsTheContextWithTheDeviceKeyAndKeepsTheReceipt)
{
    EXPECT_EQ(recover(), "");

    ASSERT_EQ(posts("finish"), 1);
    const Json sent = relay.requests().last().json();
    const QString requestId = sent.at("request_id").get<QString>();
    EXPECT_TRUE(requestId.startsWith("recover-"));
    EXPECT_EQ(requestId.size(), 32);
    EXPECT_TRUE(DeviceVault::verify(sent.at("proof"), deviceKey));
    EXPECT_EQ(base64Decode(sent.at("proof").at("body").get<QString>()).toStdString(), goJson(freshContext(requestId)));
    EXPECT_EQ(state().value("owner_recovery_receipt", Json()), confirmation(requestId.toStdString()));
    EXPECT_TRUE(journal().is_null());
}

TEST_F(OwnerRecoveryTest, AfterFinishWasSentOnlyTheResultIsAsked)
{
    finishReply = [](const RelayRequest &) { return RelayReply::json({{"detail", "Сервер перегружен"}}, 503); };
    EXPECT_EQ(recover(), "Сервер перегружен");
    ASSERT_EQ(journal().value("phase", ""), "finish_sent");
    const Json requestId = journal().at("request_id");

    resultReply = {{"phase", "pending"}};
    EXPECT_EQ(recover(), "Результат пока не известен. Проверьте тот же запрос позже.");
    resultReply = {{"phase", "complete"}, {"receipt", confirmation(requestId)}};
    Json unconfirmed = confirmation(requestId);
    unconfirmed["restored"] = false;
    resultReply["receipt"] = unconfirmed;
    EXPECT_EQ(recover(), "Результат восстановления не подтверждён");
    EXPECT_EQ(journal().value("phase", ""), "finish_sent");

    resultReply["receipt"] = confirmation(requestId);
    EXPECT_EQ(recover(), "");

    EXPECT_EQ(posts("begin"), 1);
    EXPECT_EQ(posts("finish"), 1);
    EXPECT_EQ(posts("result"), 3);
    EXPECT_EQ(state().value("owner_recovery_receipt", Json()), confirmation(requestId));
}

TEST_F(OwnerRecoveryTest, AHeldProofIsSentWithoutANewBegin)
{
    const Json proof = runTask(vault.sign(freshContext(QStringLiteral("recover-HeldHeldHeldHeldHeldHeld"))));
    runTask(vault.save(Json{{"owner_recovery",
                             {{"request_id", "recover-HeldHeldHeldHeldHeldHeld"}, {"device", "dev1"}, {"network", "net1"}, {"origin", base}, {"proof", proof}}}}));

    EXPECT_EQ(recover(), "");

    EXPECT_EQ(posts("begin"), 0);
    EXPECT_EQ(relay.requests().last().json(), Json({{"request_id", "recover-HeldHeldHeldHeldHeldHeld"}, {"proof", proof}}));
}

TEST_F(OwnerRecoveryTest, AnExpiredRequestMovesToTheArchiveUntilItIsFull)
{
    const Json expiredJournal{{"request_id", "recover-old"}, {"device", "dev1"}, {"network", "net1"}, {"origin", base},
                              {"phase", "finish_sent"}};
    resultReply = {{"phase", "not_admitted"}, {"no_effect", true}, {"request_id", "recover-old"}, {"device", "dev1"}, {"network", "net1"}};
    for (const auto &[earlier, failure, archived] :
         {std::tuple{7, "Запрос истёк. Нажмите восстановление ещё раз; старый запрос сохранён.", 8},
          std::tuple{8, "История восстановления требует проверки", 8}}) {
        SCOPED_TRACE(earlier);
        runTask(vault.save(Json{{"owner_recovery", expiredJournal},
                                {"owner_recovery_archive", Json(JsonArray(earlier, Json{{"request_id", "older"}}))}}));

        EXPECT_EQ(recover(), failure);

        const Json kept = state();
        EXPECT_EQ(kept.at("owner_recovery_archive").size(), archived);
        EXPECT_EQ(kept.value("owner_recovery", Json()), earlier == 7 ? Json() : expiredJournal);
    }
    EXPECT_EQ(posts("finish"), 0);
}

TEST_F(OwnerRecoveryTest, AJournalOfAnotherInstallationIsLeftAlone)
{
    const Json foreign{{"request_id", "recover-x"}, {"device", "dev2"}, {"network", "net1"}, {"origin", base}};
    runTask(vault.save(Json{{"owner_recovery", foreign}}));

    EXPECT_EQ(recover(), "Восстановление относится к другой установке");

    EXPECT_EQ(journal(), foreign);
    EXPECT_TRUE(relay.requests().isEmpty());
}

TEST_F(OwnerRecoveryTest, TheContextMustFitThisDeviceAndItsTimeWindow)
{
    const QString malformed = QStringLiteral("Некорректный контекст восстановления");
    const QString mismatched = QStringLiteral("Восстановление не соответствует ключу и сети этого устройства");
    const struct
    {
        const char *name;
        std::function<void(Json &)> shape;
        QString failure;
    } cases[] = {
        {"sixty seconds exactly", [this](Json &c) { c["issued"] = now() - 30; c["expires"] = now() + 30; }, {}},
        // Padding passes this check; the broker then refuses to sign such a nonce.
        {"padded nonce", [](Json &c) { c["nonce"] = c["nonce"].get<std::string>() + "="; },
         QStringLiteral("Подпись установки не подтверждена")},
        {"sixty-one seconds", [this](Json &c) { c["issued"] = now() - 31; c["expires"] = now() + 30; }, mismatched},
        {"issued a second ahead", [this](Json &c) { c["issued"] = now() + 1; }, mismatched},
        {"already expired", [this](Json &c) { c["expires"] = now(); }, mismatched},
        {"a fourteenth key", [](Json &c) { c["extra"] = 1; c["version"] = 2; }, malformed},
        {"no generation", [](Json &c) { c.erase("generation"); c["version"] = 2; }, malformed},
        {"generation beyond the safe range", [](Json &c) { c["generation"] = 9007199254740992; }, malformed},
        {"nonce of 31 bytes", [](Json &c) { c["nonce"] = base64UrlEncode(QByteArray(31, 'n')); }, malformed},
        {"nonce of 33 bytes", [](Json &c) { c["nonce"] = base64UrlEncode(QByteArray(33, 'n')); }, malformed},
        {"another key", [](Json &c) { c["public_key"] = base64Encode(QByteArray(32, 'k')); }, mismatched},
        {"another claim", [](Json &c) { c["result_key_hash"] = sha256Hex("other"); }, mismatched},
        {"another audience", [](Json &c) { c["audience"] = "https://relay.example/"; }, mismatched},
        {"another request", [](Json &c) { c["request_id"] = "recover-other"; }, mismatched},
        {"purpose login", [](Json &c) { c["purpose"] = "login"; }, mismatched},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        shapeContext = c.shape;
        const int finishes = posts("finish");

        EXPECT_EQ(recover(), c.failure);

        EXPECT_EQ(posts("finish"), finishes + (c.failure.isEmpty() ? 1 : 0));
        if (!c.failure.isEmpty()) {
            EXPECT_FALSE(journal().contains("proof"));
        }
    }
}

} // namespace
} // namespace brevanta::test
