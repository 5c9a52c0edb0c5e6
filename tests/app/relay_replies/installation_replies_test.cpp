#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "app/network/remembered_http.h"
#include "app/network/session_recovery.h"
#include "app/trust/linux_security_ingress.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/files.h"

#include <QDateTime>
#include <QFile>

#include <set>

namespace brevanta::test {
namespace {

const QString loginToken = QStringLiteral("fresh-token-abcdefghijkl");
const QString restoredToken = QStringLiteral("restored-token-abcdefghijkl");

// A fresh password sign-in of `device` in net1, as the relay gives it.
Json loginOf(const char *device)
{
    return Json{{"token", loginToken}, {"device", {{"id", device}, {"trusted", true}}}, {"network_id", "net1"}, {"username", "anna"}};
}

// The members of the relay's view of an installation the computer checks.
const std::set<std::string> checkedInstallation{"/device_id", "/public_key", "/network_id", "/bound"};

// The members of a challenge the computer checks before its broker signs it.
const std::set<std::string> checkedInstallationChallenge{"/public_key",       "/context/kind",         "/context/purpose",
                                             "/context/audience", "/context/network",      "/context/device",
                                             "/context/login_device", "/context/request_id", "/context/result_key_hash"};

// The members of a restored sign-in the computer checks before it opens it.
const std::set<std::string> checkedRestore{"/target", "/request_hash", "/key_hash", "/encrypted_result"};

// A computer whose broker holds device dev1 in net1, adopting a fresh sign-in: one of dev1 gets
// the broker's key bound to it, one of another device dev9 is traded for a sign-in of dev1. The
// relay's replies are those of the table with the request's own values put in, and a sign-in
// sealed for the request's result key; the relay's view of dev1 says bound once a bind came.
class InstallationReplyTest : public RelayReplyTest
{
protected:
    InstallationReplyTest()
    {
        const std::filesystem::path origin = broker.security() / "session-origin.json";
        writeText(origin, R"({"audience":")" + relay.baseUrl().toString().toStdString() + R"("})");
        std::filesystem::permissions(origin, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        broker.serve();
        const LinuxSecurityIngress ingress(security);
        brokerKey = QString::fromStdString(runTask(ingress.sessionCall(Json{{"op", "status"}})).at("device_key"));
        rewriteReplies([this](const RelayReplyRow &row, const RelayRequest &request, QByteArray body) {
            return filledIn(row, request, body);
        });
    }

    // One adoption of the sign-in of `device`, as the sign-in runs it, with time at the real time
    // the broker signs at: the sign-in it gives, or none when it failed with a Russian text.
    std::optional<Json> adopt(const char *device)
    {
        clock.advance(std::chrono::milliseconds(std::max<qint64>(QDateTime::currentMSecsSinceEpoch() - clock.wallMs(), 0)));
        m_loginDevice = device;
        std::optional<Json> adopted;
        succeedsOrFailsInRussian(
            [&] { adopted = runTask(recovery.adopt(relay.baseUrl(), loginOf(device), sessionHttpCall(relay.baseUrl(), clock))); });
        return adopted;
    }

    // A bind that gives the sign-in it was handed, or a restore that gives dev1's.
    bool bound()
    {
        const std::optional<Json> adopted = adopt("dev1");
        EXPECT_TRUE(!adopted || *adopted == loginOf("dev1")) << "another sign-in than the bound one";
        return adopted.has_value();
    }
    bool restored()
    {
        const std::optional<Json> adopted = adopt("dev9");
        EXPECT_TRUE(!adopted || adopted->value("token", Json()) == restoredToken.toStdString()) << "another sign-in than the restored one";
        return adopted.has_value();
    }

    // Drops what an earlier case left, so that an adoption begins anew; the relay's view of dev1
    // says `boundBefore`.
    void startAfresh(bool boundBefore)
    {
        QFile::remove(recovery.journal());
        QFile::remove(recovery.completed());
        m_bound = boundBefore;
    }

    // The phase of the journal an earlier case left, if any.
    QString journalPhase() const
    {
        QFile file(recovery.journal());
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        const Json journal = Json::parse(file.readAll().toStdString(), nullptr, false);
        return QString::fromStdString(journal.is_object() ? journal.value("phase", std::string()) : std::string());
    }

    ProvisionedBroker broker;
    const QString security = QString::fromStdString(broker.security().string());
    QString brokerKey;
    SessionRecovery recovery{broker.profile("studio"), linuxSessionSigner(security), [] { return true; }};

private:
    struct Sealing
    {
        QByteArray resultKey;
        QString proofHash;
        QString keyHash;
    };

    static std::string text(const Json &object, const char *key)
    {
        const Json *member = jsonMember(object, key);
        return member && member->is_string() ? member->get<std::string>() : std::string();
    }

    // The reply `body` of `row` with the placeholders of the table filled in from `request`.
    QByteArray filledIn(const RelayReplyRow &row, const RelayRequest &request, QByteArray body)
    {
        const Json asked = Json::parse(request.body.toStdString(), nullptr, false);
        const std::string requestId = text(asked, "request_id");
        Sealing &sealing = m_sealings[requestId];
        if (row.pattern.endsWith(QStringLiteral("/challenge")))
            sealing.keyHash = QString::fromStdString(text(asked, "result_key_hash"));
        if (const Json *proof = jsonMember(asked, "proof"); proof && proof->is_object() && row.pattern.endsWith(QStringLiteral("/restore"))) {
            sealing.resultKey = base64UrlDecode(QString::fromStdString(text(asked, "result_key")));
            sealing.proofHash = sha256Hex(QByteArray::fromStdString(text(*proof, "body") + '.' + text(*proof, "signature")));
        }
        if (row.pattern.endsWith(QStringLiteral("/bind")))
            m_bound = true;
        if (row.pattern.endsWith(QStringLiteral("/current")) && !m_bound)
            body.replace(R"("bound":true)", R"("bound":false)");
        const qint64 now = clock.wallMs() / 1000;
        body.replace("@request@", QByteArray::fromStdString(requestId))
            .replace("@broker_key@", brokerKey.toUtf8())
            .replace("@purpose@", QByteArray::fromStdString(text(asked, "purpose")))
            .replace("@login_device@", m_loginDevice)
            .replace("@hash@", sealing.keyHash.toUtf8())
            .replace("@audience@", relay.baseUrl().toString().toUtf8())
            .replace("1700000000", QByteArray::number(now))
            .replace("1700000030", QByteArray::number(now + 30))
            .replace("@proof_hash@", sealing.proofHash.toUtf8());
        if (body.contains("@sealed@"))
            body.replace("@sealed@", sealed(sealing, requestId).toUtf8());
        return body;
    }

    // The sign-in of dev1 the relay restores, sealed as the computer opens it.
    QString sealed(const Sealing &sealing, const std::string &requestId) const
    {
        if (sealing.resultKey.size() != 32)
            return QString();
        const Json login{{"token", restoredToken},     {"device", {{"id", "dev1"}, {"trusted", true}}},
                         {"network_id", "net1"},       {"username", "anna"},
                         {"identity_restored", true}, {"authority_changed", false}};
        const QByteArray context = sha256Hex(m_loginDevice).toUtf8() + '|' + QByteArray::fromStdString(requestId) + '|'
                                   + sealing.proofHash.toUtf8();
        const QByteArray nonce = randomBytes(12);
        return base64UrlEncode(nonce + aesGcmSeal(sealing.resultKey, nonce, QByteArray::fromStdString(login.dump()), context));
    }

    QByteArray m_loginDevice;
    bool m_bound = false;
    std::map<std::string, Sealing> m_sealings;
};

// The relay's view of the installation, asked before and after a bind: a sign-in is kept only
// when the relay shows dev1 of net1 bound to the broker's own key.
TEST_F(InstallationReplyTest, TheInstallationAsked)
{
    eachReply(relayReplyRow("GET", "/api/auth/installations/current"), [&](const ReplyVariant *variant) {
        startAfresh(true);
        const bool done = bound();
        EXPECT_TRUE(!done || !changesAnyOf(variant, checkedInstallation)) << "a sign-in kept on a changed view";
        EXPECT_TRUE(done || variant) << "the valid view keeps the sign-in";
    });
}

TEST_F(InstallationReplyTest, TheChallengeToSign)
{
    eachReply(relayReplyRow("POST", "/api/auth/installations/challenge"), [&](const ReplyVariant *variant) {
        startAfresh(false);
        const bool done = bound();
        EXPECT_TRUE(!done || !changesAnyOf(variant, checkedInstallationChallenge)) << "a changed challenge was signed and bound";
        EXPECT_TRUE(done || variant) << "the valid challenge binds the key";
    });
}

// Whatever the bind answers, only the relay's view after it tells whether the key is bound.
TEST_F(InstallationReplyTest, TheBinding)
{
    eachReply(relayReplyRow("POST", "/api/auth/installations/bind"), [&](const ReplyVariant *variant) {
        startAfresh(false);
        EXPECT_TRUE(bound() || variant) << "the valid bind binds the key";
    });
}

TEST_F(InstallationReplyTest, TheRestore)
{
    eachReply(relayReplyRow("POST", "/api/auth/installations/restore"), [&](const ReplyVariant *variant) {
        startAfresh(true);
        const bool done = restored();
        EXPECT_TRUE(!done || !changesAnyOf(variant, checkedRestore)) << "a sign-in taken from a changed restore";
        EXPECT_TRUE(done || variant) << "the valid restore gives dev1's sign-in";
    });
}

// A restore whose reply was lost is resolved by asking for its result, never by a second restore.
TEST_F(InstallationReplyTest, TheResultOfAnEarlierRestore)
{
    answerWith(relayReplyRow("POST", "/api/auth/installations/restore"), "{}");
    eachReply(relayReplyRow("POST", "/api/auth/installations/result"), [&](const ReplyVariant *variant) {
        if (journalPhase() != QStringLiteral("sent")) {
            startAfresh(true);
            EXPECT_FALSE(restored()) << "a restore answered with nothing gives no sign-in";
        }
        ASSERT_EQ(journalPhase(), QStringLiteral("sent"));
        takeAsked();
        const bool done = restored();
        EXPECT_FALSE(takeAsked().contains(QStringLiteral("POST /api/auth/installations/restore"))) << "a second restore";
        EXPECT_TRUE(!done || !changesAnyOf(variant, checkedRestore)) << "a sign-in taken from a changed result";
        EXPECT_TRUE(done || variant) << "the valid result gives dev1's sign-in";
    });
}

// An acknowledgement the relay answers in another shape fails the adoption; the restored sign-in
// stays journaled and is taken again by the next one.
TEST_F(InstallationReplyTest, TheAcknowledgement)
{
    eachReply(relayReplyRow("POST", "/api/auth/installations/ack"), [&](const ReplyVariant *variant) {
        if (journalPhase() != QStringLiteral("adopted"))
            startAfresh(true);
        const bool done = restored();
        EXPECT_TRUE(done || variant) << "the valid acknowledgement ends the restore";
        if (!done) {
            EXPECT_EQ(journalPhase(), QStringLiteral("adopted")) << "the restored sign-in is kept until acknowledged";
        }
    });
}

} // namespace
} // namespace brevanta::test
