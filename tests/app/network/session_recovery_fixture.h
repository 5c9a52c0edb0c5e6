/*
 * Runs a SessionRecovery against a relay played by the test and a real broker, and gives tests the
 * means to disturb either side. An adopt goes through the signer to the broker and over HTTP to
 * the relay, and blocks until it has finished. Tests steer it through the public switches of the
 * relay, the signer and the idle flag, then read the journal and the list of endpoints asked. That
 * list is consumed by reading, so a call made before a step separates its requests from earlier
 * ones.
 */
#pragma once

#include "app/common/private_files.h"
#include "app/network/session_recovery.h"
#include "app/trust/linux_security_ingress.h"
#include "tests/app/network/installation_relay.h"
#include "tests/app/network/remembered_fixture.h"
#include "tests/support/app/failure_message.h"

#include <QFile>

namespace brevanta::test {

inline const QString recoveryFreshToken = QStringLiteral("fresh-token-abcdefghijkl");

// The token is the same for each device: this is what the caller claims, while
// installations.logins holds what the relay knows about that token.
inline Json loginFor(const QString &device, bool trusted = true, const QString &network = QStringLiteral("net1"))
{
    return Json{{"token", recoveryFreshToken},
                {"device", {{"id", device}, {"trusted", trusted}}},
                {"network_id", network},
                {"username", "anna"}};
}

// A computer's profile beside its real broker; the relay knows the fresh login of `loginDevice`.
class SessionRecoveryTest : public RememberedFixture
{
protected:
    SessionRecoveryTest() { installations.logins[recoveryFreshToken] = {QStringLiteral("dev9")}; }

    // Static because it initialises a member while the object is still being built.
    static QString brokerKeyOf(const QString &security)
    {
        const LinuxSecurityIngress ingress(security);
        return QString::fromStdString(runTask(ingress.sessionCall(Json{{"op", "status"}})).at("device_key"));
    }

    Json adopt(const Json &login) { return runTask(recovery.adopt(relay.baseUrl(), login, sessionHttpCall(relay.baseUrl(), clock))); }
    QString adoptFailure(const Json &login)
    {
        return failureMessage([&] { adopt(login); });
    }

    Json journal() const { return Json::parse(readFile(recovery.journal()).toStdString()); }
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        // A file that cannot be opened reads as empty, and parsing that as JSON throws in
        // journal().
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void rewriteJournal(const std::function<void(Json &)> &edit)
    {
        Json stored = journal();
        edit(stored);
        writePrivateFile(recovery.journal(), QByteArray::fromStdString(stored.dump()), QStringLiteral(".test"));
    }

    // The installation endpoints asked since the last call, each with the token it bore.
    QStringList asked()
    {
        QStringList names;
        const QString root = QStringLiteral("/kelvaro/api/auth/installations/");
        const QList<RelayRequest> &requests = relay.requests();
        for (; m_seen < requests.size(); ++m_seen) {
            // Skips the 7 characters of "Bearer " and keeps 5 of the token, so a challenge with
            // the fresh token becomes "challenge fresh" and one with the restored token ends in
            // "resto".
            if (requests[m_seen].path.startsWith(root))
                names.append(requests[m_seen].path.mid(root.size()) + QLatin1Char(' ')
                             + QString::fromUtf8(requests[m_seen].header("Authorization")).mid(7, 5));
        }
        return names;
    }

    // Members are initialised in this order, and it matters: the key is asked with this path and
    // then handed to the relay.
    const QString security = QString::fromStdString(broker.security().string());
    const QString brokerKey = brokerKeyOf(security);
    InstallationRelay installations{relay, clock, brokerKey};
    bool idle = true;
    SessionRecovery::Signer signer = linuxSessionSigner(security);
    // Both lambdas read the members when called, so a test may replace signer or idle after the
    // recovery was built.
    SessionRecovery recovery{profile, [this](Json request) { return signer(std::move(request)); }, [this] { return idle; }};

private:
    qsizetype m_seen = 0;
};

} // namespace brevanta::test
