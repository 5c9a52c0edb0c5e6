#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/trust/broker_connection.h"
#include "app/trust/security_ingress.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace brevanta {

// A request the broker refused, or answered as an older broker does. Its text says, for the
// person, what was not done.
class BrokerRefusal : public Failure
{
public:
    using Failure::Failure;
};

// A computer's SecurityIngress, through the broker `keystead`, and the gateway of every other
// broker request. It keeps nothing between calls: each request has a connection of its own,
// closed when the request ends, and nothing is retried.
class LinuxSecurityIngress : public SecurityIngress
{
public:
    // Longest "security" text dispatch sends, in characters.
    static constexpr qsizetype maxEnvelope = 200000;

    explicit LinuxSecurityIngress(QString securityDirectory, Clock &clock = Clock::system());

    // The broker directory both profiles of a data directory share: "security-v1" beside the
    // profile directory.
    static QString securityDirectoryOf(const QString &profileDirectory);

    const QString &securityDirectory() const { return m_directory; }

    QCoro::Task<Json> prepare(Json intent) override;
    // An action that throws ActionNotStarted is reported to the broker as failed; once the
    // broker has receipted that, the same failure passes on.
    QCoro::Task<> dispatch(Json intent, std::optional<QString> envelope, Action action) override;

    // One request whose `op` is on the session allow-list; the broker's reply as it is, allowed
    // or not. Any other op fails without connecting.
    QCoro::Task<Json> sessionCall(Json request) const;

    QCoro::Task<std::unique_ptr<BrokerConnection>> connect() const;

    // Whether a reply of the broker says `allowed` true.
    static bool allowed(const Json &reply);
    // Whether `record` is a signed record: a body and a signature, each a text that is not empty.
    static bool isSignedRecord(const Json &record);
    // The signed record {body, signature} of a broker's reply; a reply without one fails.
    static Json signedRecord(const Json &reply);

private:
    QString m_directory;
    Clock *m_clock;
};

} // namespace brevanta
