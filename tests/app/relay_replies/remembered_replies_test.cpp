#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "app/network/remembered_http.h"
#include "app/network/remembered_session.h"
#include "app/trust/device_vault.h"
#include "tests/app/network/remembered_relay.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/files.h"

#include <QDateTime>

#include <set>

namespace brevanta::test {
namespace {

// The members of a challenge the computer checks before its key signs it.
const std::set<std::string> checkedRememberedChallenge{"/context/version",    "/context/kind",       "/context/purpose",
                                             "/context/audience",   "/context/network",    "/context/device",
                                             "/context/request_id", "/context/public_key", "/context/result_key_hash",
                                             "/context/issued",     "/context/expires"};

// The members of a sealed result the computer checks before it opens it.
const std::set<std::string> checkedResult{"/device_id", "/proof_hash", "/encrypted_result"};

// A computer dev1 signing in with its password to a remembered sign-in, beside its real broker
// that signs the relay's challenge: the relay's replies are those of the table with the
// request's own values put in, and a result sealed for the request's result key.
class RememberedReplyTest : public RelayReplyTest
{
protected:
    RememberedReplyTest()
    {
        const std::filesystem::path origin = broker.security() / "session-origin.json";
        writeText(origin, R"({"audience":")" + relay.baseUrl().toString().toStdString() + R"("})");
        std::filesystem::permissions(origin, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        broker.serve();
        rewriteReplies([this](const RelayReplyRow &, const RelayRequest &request, QByteArray body) { return filledIn(request, body); });
    }

    // One sign-in as the password form starts it, with time at the real time the broker signs
    // at: true when it gave a session, false when it failed with a Russian text.
    bool signInWithPassword()
    {
        clock.advance(std::chrono::milliseconds(std::max<qint64>(QDateTime::currentMSecsSinceEpoch() - clock.wallMs(), 0)));
        std::optional<Json> session;
        succeedsOrFailsInRussian([&] {
            session = runTask(remembered.login(QStringLiteral("anna"), QStringLiteral("долгий-пароль"),
                                               QStringLiteral("Рабочий"), QStringLiteral("host"), rememberedHttp(relay.baseUrl(), clock)));
        });
        if (!session)
            return false;
        EXPECT_EQ(session->value("token", Json()), "token-1-abcdefghijklmnop");
        EXPECT_EQ(state().value("session", Json()), *session) << "the session is kept";
        return true;
    }

    Json state() { return runTask(vault.state()); }

    // Drops what an earlier case left, so that a sign-in begins anew.
    void startAfresh()
    {
        Json kept = state();
        kept.erase("pending");
        kept.erase("session");
        runTask(vault.save(kept));
    }

    // The operation an earlier case left unfinished, in its phase ("sent", "adopted"), if any.
    QString pendingPhase()
    {
        const Json pending = state().value("pending", Json());
        return pending.is_object() && pending.value("phase", Json()).is_string()
                   ? QString::fromStdString(pending.at("phase").get<std::string>())
                   : QString();
    }

    ProvisionedBroker broker;
    DeviceVault vault{broker.profile("studio"), relay.baseUrl().toString(), true, clock};
    RememberedSession remembered{vault, relay.baseUrl().toString(), broker.profile("studio"), [] { return true; }, clock};

private:
    struct Sealing
    {
        QByteArray resultKey;
        QString proofHash;
    };

    static std::string text(const Json &object, const char *key)
    {
        const Json *member = jsonMember(object, key);
        return member && member->is_string() ? member->get<std::string>() : std::string();
    }

    // The reply `body` with the placeholders of the table filled in from `request`.
    QByteArray filledIn(const RelayRequest &request, QByteArray body)
    {
        const Json asked = Json::parse(request.body.toStdString(), nullptr, false);
        const std::string requestId = text(asked, "request_id");
        if (const Json *proof = jsonMember(asked, "proof"); proof && proof->is_object())
            m_sealings[requestId] = {base64UrlDecode(QString::fromStdString(text(asked, "result_key"))),
                                     sha256Hex(QByteArray::fromStdString(text(*proof, "body") + '.' + text(*proof, "signature")))};
        const Sealing sealing = m_sealings[requestId];
        const qint64 now = clock.wallMs() / 1000;
        body.replace("@request@", QByteArray::fromStdString(requestId))
            .replace("@key@", QByteArray::fromStdString(text(asked, "public_key")))
            .replace("@hash@", QByteArray::fromStdString(text(asked, "result_key_hash")))
            .replace("@audience@", relay.baseUrl().toString().toUtf8())
            .replace("1700000000", QByteArray::number(now))
            .replace("1700000030", QByteArray::number(now + 30))
            .replace("@proof_hash@", sealing.proofHash.toUtf8());
        if (body.contains("@sealed@"))
            body.replace("@sealed@", sealed(sealing, requestId, now).toUtf8());
        return body;
    }

    static QString sealed(const Sealing &sealing, const std::string &requestId, qint64 now)
    {
        if (sealing.resultKey.size() != 32)
            return QString();
        const Json session = RememberedRelay::sessionFor(QStringLiteral("token-1-abcdefghijklmnop"), now + 3600);
        const QByteArray nonce = randomBytes(12);
        const QByteArray aad = QByteArray::fromStdString(requestId) + '|' + sealing.proofHash.toUtf8();
        return base64UrlEncode(nonce + aesGcmSeal(sealing.resultKey, nonce, QByteArray::fromStdString(session.dump()), aad));
    }

    std::map<std::string, Sealing> m_sealings;
};

// A challenge changed in anything the computer checks is never signed into a session.
TEST_F(RememberedReplyTest, TheChallenge)
{
    eachReply(relayReplyRow("POST", "/api/auth/remembered/*/begin"), [&](const ReplyVariant *variant) {
        startAfresh();
        const bool done = signInWithPassword();
        EXPECT_TRUE(!done || !changesAnyOf(variant, checkedRememberedChallenge)) << "a changed challenge was signed";
        EXPECT_TRUE(done || variant) << "the valid challenge gives a session";
    });
}

TEST_F(RememberedReplyTest, TheFinish)
{
    eachReply(relayReplyRow("POST", "/api/auth/remembered/finish"), [&](const ReplyVariant *variant) {
        startAfresh();
        const bool done = signInWithPassword();
        EXPECT_TRUE(!done || !changesAnyOf(variant, checkedResult)) << "a session taken from a changed result";
        EXPECT_TRUE(done || variant) << "the valid finish gives a session";
    });
}

// A finish whose reply was lost is resolved by asking for its result, never by a second finish.
TEST_F(RememberedReplyTest, TheResultOfAnEarlierFinish)
{
    answerWith(relayReplyRow("POST", "/api/auth/remembered/finish"), "{}");
    eachReply(relayReplyRow("POST", "/api/auth/remembered/result"), [&](const ReplyVariant *variant) {
        if (pendingPhase() != QStringLiteral("sent")) {
            startAfresh();
            EXPECT_FALSE(signInWithPassword()) << "a finish answered with nothing gives no session";
        }
        ASSERT_EQ(pendingPhase(), QStringLiteral("sent"));
        takeAsked();
        const bool done = signInWithPassword();
        EXPECT_FALSE(takeAsked().contains(QStringLiteral("POST /api/auth/remembered/finish"))) << "a second finish";
        EXPECT_TRUE(!done || !changesAnyOf(variant, checkedResult)) << "a session taken from a changed result";
        EXPECT_TRUE(done || variant) << "the valid result gives a session";
    });
}

// A finish lost before the relay kept its result: the computer asks whether it was committed. Any
// answer but "not_committed" must carry the result sealed for this request.
TEST_F(RememberedReplyTest, TheRecoveryOfAnEarlierFinish)
{
    answerWith(relayReplyRow("POST", "/api/auth/remembered/finish"), "{}");
    relay.guard([](const QString &path, const RelayRequest &) -> std::optional<RelayReply> {
        if (path == QStringLiteral("/api/auth/remembered/result"))
            return RelayReply::json(Json{{"detail", "Результат входа не найден"}}, 404);
        return std::nullopt;
    });
    eachReply(relayReplyRow("POST", "/api/auth/remembered/recover"), [&](const ReplyVariant *variant) {
        if (pendingPhase() != QStringLiteral("sent")) {
            startAfresh();
            EXPECT_FALSE(signInWithPassword()) << "a finish answered with nothing gives no session";
        }
        ASSERT_EQ(pendingPhase(), QStringLiteral("sent"));
        const bool done = signInWithPassword();
        EXPECT_TRUE(!done || !changesAnyOf(variant, checkedResult)) << "a session taken from a changed recovery";
        EXPECT_TRUE(done || variant) << "the valid recovery gives a session";
    });
}

// An acknowledgement the relay answers in another shape fails the sign-in, whose session is kept
// and taken again by the next one.
TEST_F(RememberedReplyTest, TheAcknowledgement)
{
    eachReply(relayReplyRow("POST", "/api/auth/remembered/ack"), [&](const ReplyVariant *variant) {
        if (pendingPhase() != QStringLiteral("adopted"))
            startAfresh();
        const bool done = signInWithPassword();
        EXPECT_TRUE(done || variant) << "the valid acknowledgement ends the sign-in";
        if (!done) {
            EXPECT_EQ(pendingPhase(), QStringLiteral("adopted")) << "the adopted session is kept until acknowledged";
        }
    });
}

} // namespace
} // namespace brevanta::test
