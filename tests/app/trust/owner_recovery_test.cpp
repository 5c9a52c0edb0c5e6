/*
 * Exercises the recovery of a computer's network membership through the relay's begin, finish and
 * result steps. A run gets a context from begin, checks it, signs it with the device key and sends
 * the proof with finish; the confirmed receipt is then stored. A journal in the vault records how
 * far a request got, and the next run continues from there instead of starting over. Tests
 * therefore either run recovery several times or save a journal of their own first, then look at
 * the requests sent and at what the vault keeps.
 */
#include "app/trust/owner_recovery.h"

#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/host/kelvaro_controller.h"
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "tests/app/network/remembered_fixture.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/relay_owner_recovery.h"

#include <functional>
#include <limits>
#include <optional>
#include <string_view>

namespace brevanta::test {
namespace {

// Computer dev1 of net1 with its broker serving, and the relay's owner-recovery paths.
class OwnerRecoveryTest : public RememberedFixture
{
protected:
    OwnerRecoveryTest()
    {
        link.setStateForTest({.token = QStringLiteral("token-0123456789abcdef")});
        // The relay double needs the device's real public key, because the contexts it hands out
        // must name that key to be accepted.
        owner.deviceKey = runTask(vault.publicKey());
    }

    std::int64_t now() const { return clock.wallMs() / 1000; }

    static Json confirmation(const Json &requestId) { return RelayOwnerRecovery::confirmation(requestId); }

    QString recover()
    {
        // Gives the failure's text, or an empty one on success, so a test can state either outcome
        // in one comparison.
        return failureMessage([this] {
            runTask(recoverLegacyMembership(link.relayCall(), QStringLiteral("dev1"), QStringLiteral("net1"), vault, clock));
        });
    }

    int posts(const QString &step) const
    {
        int count = 0;
        // Paths are compared with the /kelvaro prefix, which the routes are registered without.
        for (const RelayRequest &request : relay.requests())
            count += request.path == QStringLiteral("/kelvaro/api/auth/owner-recovery/") + step ? 1 : 0;
        return count;
    }

    // Null stands for no journal, which is the state after a finished recovery.
    Json journal() { return state().value("owner_recovery", Json()); }

    test::ControllerHarness controller{profile, clock};
    // The link is built from the controller, and members are initialised in the order they are
    // declared, so the controller has to stay above it.
    NetworkLink link{linkHostFor(controller), relay.baseUrl(), false, clock};
    RelayOwnerRecovery owner{relay, clock};
};

TEST_F(OwnerRecoveryTest, SignsTheContextWithTheDeviceKeyAndKeepsTheReceipt)
{
    EXPECT_EQ(recover(), "");

    ASSERT_EQ(posts("finish"), 1);
    const Json sent = relay.requests().last().json();
    const QString requestId = sent.at("request_id").get<QString>();
    EXPECT_TRUE(requestId.startsWith("recover-"));
    // The prefix "recover-" takes 8 characters, which leaves 24 for the part that tells requests
    // apart.
    EXPECT_EQ(requestId.size(), 32);
    EXPECT_TRUE(DeviceVault::verify(sent.at("proof"), owner.deviceKey));
    // The signature covers bytes, so the signed body must equal the relay's own rendering of the
    // context exactly, not just hold the same values.
    EXPECT_EQ(base64Decode(sent.at("proof").at("body").get<QString>()).toStdString(), goJson(owner.context(requestId)));
    EXPECT_EQ(state().value("owner_recovery_receipt", Json()), confirmation(requestId.toStdString()));
    // The journal goes once the receipt is stored; if it stayed, the next run would take the
    // request for an open one.
    EXPECT_TRUE(journal().is_null());
}

TEST_F(OwnerRecoveryTest, AfterFinishWasSentOnlyTheResultIsAsked)
{
    // An error reply to finish doesn't tell whether the relay acted on it. The journal therefore
    // stays at finish_sent, and later runs ask for the result and don't send the proof again.
    owner.finishReply = [](const RelayRequest &) { return RelayReply::json({{"detail", "Сервер перегружен"}}, 503); };
    EXPECT_EQ(recover(), "Сервер перегружен");
    ASSERT_EQ(journal().value("phase", ""), "finish_sent");
    const Json requestId = journal().at("request_id");

    owner.resultReply = {{"phase", "pending"}};
    EXPECT_EQ(recover(), "Результат пока не известен. Проверьте тот же запрос позже.");
    owner.resultReply = {{"phase", "complete"}, {"receipt", confirmation(requestId)}};
    Json unconfirmed = confirmation(requestId);
    // The receipt matches in all but this flag, so "complete" alone is not enough to end the
    // recovery.
    unconfirmed["restored"] = false;
    owner.resultReply["receipt"] = unconfirmed;
    EXPECT_EQ(recover(), "Результат восстановления не подтверждён");
    EXPECT_EQ(journal().value("phase", ""), "finish_sent");

    owner.resultReply["receipt"] = confirmation(requestId);
    EXPECT_EQ(recover(), "");

    EXPECT_EQ(posts("begin"), 1);
    EXPECT_EQ(posts("finish"), 1);
    // One question each for the pending, the unconfirmed and the confirmed result.
    EXPECT_EQ(posts("result"), 3);
    EXPECT_EQ(state().value("owner_recovery_receipt", Json()), confirmation(requestId));
}

TEST_F(OwnerRecoveryTest, AHeldProofIsSentWithoutANewBegin)
{
    // Signed beforehand as if an earlier run had stopped between signing and sending. The id has
    // the usual 32 characters: the prefix and six times "Held".
    const Json proof = runTask(vault.sign(owner.context(QStringLiteral("recover-HeldHeldHeldHeldHeldHeld"))));
    runTask(vault.save(Json{{"owner_recovery",
                             {{"request_id", "recover-HeldHeldHeldHeldHeldHeld"}, {"device", "dev1"}, {"network", "net1"}, {"origin", base}, {"proof", proof}}}}));

    EXPECT_EQ(recover(), "");

    EXPECT_EQ(posts("begin"), 0);
    // The stored proof goes out unchanged under its own request id.
    EXPECT_EQ(relay.requests().last().json(), Json({{"request_id", "recover-HeldHeldHeldHeldHeldHeld"}, {"proof", proof}}));
}

TEST_F(OwnerRecoveryTest, AnExpiredRequestMovesToTheArchiveUntilItIsFull)
{
    const Json expiredJournal{{"request_id", "recover-old"}, {"device", "dev1"}, {"network", "net1"}, {"origin", base},
                              {"phase", "finish_sent"}};
    // A request may be dropped only when the relay says it was not admitted and had no effect, and
    // repeats the same request, device and network.
    owner.resultReply = {{"phase", "not_admitted"}, {"no_effect", true}, {"request_id", "recover-old"}, {"device", "dev1"}, {"network", "net1"}};
    const Json older{{"request_id", "older"}};
    // The archive holds eight entries at most: seven leave room for one more, eight leave none.
    const Json seven(JsonArray(7, older));
    const Json eight(JsonArray(8, older));
    const struct
    {
        const char *name;
        // The optional separates a missing archive from one stored as null. Missing is a normal
        // start, while null counts as damaged.
        std::optional<Json> archive;
        const char *failure;
        Json archived;
    } cases[] = {
        {"none yet", std::nullopt, "Запрос истёк. Нажмите восстановление ещё раз; старый запрос сохранён.",
         Json::array({expiredJournal})},
        {"seven", seven, "Запрос истёк. Нажмите восстановление ещё раз; старый запрос сохранён.", [&] {
             Json full = seven;
             full.push_back(expiredJournal);
             return full;
         }()},
        {"full", eight, "История восстановления требует проверки", eight},
        {"damaged", Json{{"request_id", "older"}}, "История восстановления требует проверки", Json{{"request_id", "older"}}},
        {"null", Json(), "История восстановления требует проверки", Json()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json stored{{"owner_recovery", expiredJournal}};
        if (c.archive)
            stored["owner_recovery_archive"] = *c.archive;
        runTask(vault.save(stored));

        EXPECT_EQ(recover(), c.failure);

        const Json kept = state();
        // The default text "absent" keeps a missing archive distinct from a stored null, which
        // value() would otherwise both show as null.
        EXPECT_EQ(kept.value("owner_recovery_archive", Json("absent")), c.archived);
        // The string_view makes this a comparison of text; two plain character pointers would be
        // compared by address.
        const bool archivedNow = c.failure == std::string_view("Запрос истёк. Нажмите восстановление ещё раз; старый запрос сохранён.");
        // When the archive can't take the request, the journal must stay, or the only record of
        // that request would be lost.
        EXPECT_EQ(kept.value("owner_recovery", Json()), archivedNow ? Json() : expiredJournal);
    }
    EXPECT_EQ(posts("finish"), 0);
}

TEST_F(OwnerRecoveryTest, ANotAdmittedReplyForAnotherRequestLeavesTheJournalInPlace)
{
    const Json journal{{"request_id", "recover-old"}, {"device", "dev1"}, {"network", "net1"}, {"origin", base},
                       {"phase", "finish_sent"}};
    const Json expiry{{"phase", "not_admitted"}, {"no_effect", true}, {"request_id", "recover-old"}, {"device", "dev1"}, {"network", "net1"}};
    const struct
    {
        const char *name;
        const char *key;
        Json value;
    } cases[] = {
        {"another request", "request_id", "recover-new"},
        {"another device", "device", "dev2"},
        {"another network", "network", "net2"},
        {"with an effect", "no_effect", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        runTask(vault.save(Json{{"owner_recovery", journal}}));
        owner.resultReply = expiry;
        // One field differs from a valid expiry reply, so each case shows that this field alone is
        // enough to keep the journal.
        owner.resultReply[c.key] = c.value;

        EXPECT_EQ(recover(), "Результат пока не известен. Проверьте тот же запрос позже.");

        // Comparing the whole state also shows that no archive was started.
        EXPECT_EQ(state(), Json({{"owner_recovery", journal}}));
    }
}

TEST_F(OwnerRecoveryTest, AJournalOfAnotherInstallationIsLeftAlone)
{
    const Json own{{"request_id", "recover-x"}, {"device", "dev1"}, {"network", "net1"}, {"origin", base}};
    // Only the first pair names its type; the element type of the list is deduced from it.
    for (const auto &[member, other] : {std::pair<const char *, std::string>{"device", "dev2"},
                                        {"network", "net2"},
                                        {"origin", "https://relay.invalid"}}) {
        SCOPED_TRACE(member);
        Json foreign = own;
        foreign[member] = other;
        runTask(vault.save(Json{{"owner_recovery", foreign}}));

        EXPECT_EQ(recover(), "Восстановление относится к другой установке");

        EXPECT_EQ(journal(), foreign);
        // The refusal comes before a relay call, so a request that belongs elsewhere is neither
        // continued nor replaced.
        EXPECT_TRUE(relay.requests().isEmpty());
    }
}

TEST_F(OwnerRecoveryTest, TheContextMustFitThisDeviceAndItsTimeWindow)
{
    const QString malformed = QStringLiteral("Некорректный контекст восстановления");
    const QString mismatched = QStringLiteral("Восстановление не соответствует ключу и сети этого устройства");
    // Malformed stands for a wrong shape: missing or extra keys, wrong types, a nonce that isn't
    // 32 bytes, a generation out of range. Mismatched stands for a well-formed context that
    // doesn't belong to this device, request or moment. The window may span 60 seconds, so 30 back
    // and 30 ahead pass while 31 and 30 do not. The generation 9007199254740992 is 2^53, one above
    // the largest integer that a double-based JSON reader keeps exact. The smallest integer as
    // issue time would overflow a plain subtraction.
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
        {"issued at the smallest integer", [](Json &c) { c["issued"] = std::numeric_limits<std::int64_t>::min(); }, mismatched},
        {"issued a second ahead", [this](Json &c) { c["issued"] = now() + 1; }, mismatched},
        {"already expired", [this](Json &c) { c["expires"] = now(); }, mismatched},
        {"a context that is no object", [](Json &c) { c = "context"; }, malformed},
        {"no context", [](Json &c) { c = nullptr; }, malformed},
        {"a fourteenth key", [](Json &c) { c["extra"] = 1; c["version"] = 2; }, malformed},
        {"no generation", [](Json &c) { c.erase("generation"); c["version"] = 2; }, malformed},
        {"generation beyond the safe range", [](Json &c) { c["generation"] = 9007199254740992; }, malformed},
        {"a negative generation", [](Json &c) { c["generation"] = -1; }, malformed},
        {"a generation that is no integer", [](Json &c) { c["generation"] = "7"; }, malformed},
        {"a nonce that is no text", [](Json &c) { c["nonce"] = 7; }, malformed},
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
        owner.shapeContext = c.shape;
        // Finish requests add up over the cases, so only the increase is checked.
        const int finishes = posts("finish");

        EXPECT_EQ(recover(), c.failure);

        EXPECT_EQ(posts("finish"), finishes + (c.failure.isEmpty() ? 1 : 0));
        if (!c.failure.isEmpty()) {
            // A journal with a proof is sent on the next run without a new begin, so a refused
            // context must not leave one behind. This also lets the next case fetch a fresh
            // context.
            EXPECT_FALSE(journal().contains("proof"));
        }
    }

    // A begin answered without any context.
    relay.route("POST", "/api/auth/owner-recovery/begin", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
    const int finishes = posts("finish");
    // An empty reply object gets the same answer as a context of the wrong shape, and nothing is
    // signed or sent.
    EXPECT_EQ(recover(), malformed);
    EXPECT_EQ(posts("finish"), finishes);
    EXPECT_FALSE(journal().contains("proof"));
}

} // namespace
} // namespace brevanta::test
