#pragma once

#include "app/common/clock.h"
#include "app/common/failures.h"
#include "app/common/json.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace brevanta {

// A refused request of the remembered-session endpoints: the HTTP status and the text shown.
class RememberedError : public Failure
{
public:
    RememberedError(int status, QString detail);
    int status() const { return m_status; }
    const QString &detail() const { return message(); }

private:
    int m_status;
};

// The client of the remembered-session endpoints: a relay path, an optional body (a POST;
// none: a GET) and an optional bearer token to the reply object.
using RememberedHttp
    = std::function<QCoro::Task<JsonObject>(QString path, std::optional<JsonObject> body, std::optional<QString> bearer)>;

// The client on `base`, which must be plain HTTPS; each request uses a connection of its own
// and its reply is capped at 64 KiB. Its requests work for `owner` (see HttpExchange::abortAll).
RememberedHttp rememberedHttp(QUrl base, Clock &clock, const QObject *owner = nullptr);

// The same kind of client for the installation-binding endpoints, on an HTTPS `base` without
// user information. It always sends the bearer; a refused status fails with a RelayFailure
// carrying the reply's `detail`.
RememberedHttp sessionHttpCall(QUrl base, Clock &clock, const QObject *owner = nullptr);

} // namespace brevanta
