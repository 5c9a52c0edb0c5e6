#pragma once

#include "app/common/clock.h"
#include "app/common/failures.h"
#include "app/common/json.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace brevanta {

// A failure whose text a page shows as it stands: one of the rules' texts, a reply's error code
// in words, or the JSON reader's message about the connection file or the reply. Every other
// failure of a request (no connection, a time-out, a reply of the wrong shape) is not one.
class LocalServiceFailure : public Failure
{
public:
    using Failure::Failure;
};

// What one local service's client says and allows: its texts and its reply limits.
struct LocalServiceRules
{
    // The connection file is missing or longer than 4096 bytes.
    QString notRunning;
    // `port` or `token` is wrong, or the file is not one this user alone may have written.
    QString badSetting;
    // The reply body went past `replyCap`.
    QString tooLarge;
    qint64 replyCap = 0;
    std::chrono::milliseconds headLimit{0};
    // The user text of a reply's `error` code ("null" when it had none).
    std::function<QString(const QString &code)> errorText;
};

// Where a local service listens and the bearer token it takes.
struct LocalServiceConnection
{
    int port = 0;
    QString token;
};

// One request's method and body. `bytes` wins over `value` when both are given.
struct LocalServiceCall
{
    QByteArray method = QByteArrayLiteral("GET");
    std::optional<Json> value;
    std::optional<QByteArray> bytes;
};

// A client of a service of this user on the loopback interface that writes its port and bearer
// token into "local-connection.json" in its own folder. The file is read afresh for every request;
// each request is one HTTP exchange on a connection of its own, never redirected, reused or
// repeated, and only status 200 with a JSON object body counts as an answer.
class LocalServiceClient
{
public:
    static constexpr qint64 largestConnectionFile = 4096;
    static constexpr std::chrono::seconds connectLimit{5};

    LocalServiceClient(QString directory, LocalServiceRules rules, Clock &clock = Clock::system());

    const QString &directory() const { return m_directory; }

    // `path` is absolute with its query ("/api/..."). The reply object, or a failure: a
    // LocalServiceFailure for the texts a page shows as they stand.
    QCoro::Task<JsonObject> request(QString path, LocalServiceCall call = {}) const;

private:
    LocalServiceConnection connection() const;

    QString m_directory;
    LocalServiceRules m_rules;
    Clock &m_clock;
};

} // namespace brevanta
