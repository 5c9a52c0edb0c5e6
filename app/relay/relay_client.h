#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

namespace brevanta {

// Where a relay link stands on its account, as read at one moment.
struct RelayScope
{
    // The link stopped for good.
    bool disposed = false;
    // The link is a remote control's: no bridge, no broker.
    bool controlOnly = false;
    bool signedIn = false;
    // The relay reports this device as trusted in its network.
    bool trusted = false;
    std::optional<QString> deviceId;
    std::optional<QString> networkId;
};

// What a class that only talks to the relay in a link's name needs of that link: the relay's
// base, the authorisation of its requests, the JSON call, its clock and a read-only view of its
// scope.
class RelayClient
{
public:
    // The relay base; its path ends in "/".
    virtual QUrl relayBaseUrl() const = 0;
    // The value of the "Authorization" header of a request in this link's session.
    virtual QByteArray authorisation() const = 0;
    // Sends a relay path resolved under the base: a GET without a body, a POST of `body` with one.
    // Returns the reply object; a status of 300 or more fails with a RelayFailure.
    virtual QCoro::Task<JsonObject> call(QString path, std::optional<JsonObject> body = std::nullopt) = 0;
    // The clock of the link's timers and time-outs.
    virtual Clock &clock() const = 0;
    // The object whose stop aborts the client's running HTTP exchanges.
    virtual const QObject &exchangeOwner() const = 0;
    virtual RelayScope scope() const = 0;

protected:
    ~RelayClient() = default;
};

} // namespace brevanta
