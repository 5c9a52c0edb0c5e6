#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace brevanta {

// Where the account link stands, as usage accounting reads it at one moment.
struct UsageLinkState
{
    // The link is a remote control's: nothing is recorded there.
    bool controlOnly = false;
    // The relay base written as an address.
    QString base;
    std::optional<QString> networkId;
    std::optional<QString> deviceId;
    bool signedIn = false;
    // The network owner trusts this device.
    bool trusted = false;
};

// What usage accounting needs of one account link and of the agent's controller it serves. The
// application wires it above this library; changed() fires on every change of the link.
class UsageLink : public QObject
{
    Q_OBJECT

public:
    virtual UsageLinkState linkState() const = 0;
    // The clock of the link's timers and time limits.
    virtual Clock &clock() const = 0;

    // The agent runtime is started and has answered.
    virtual bool agentConnected() const = 0;
    // The agent thread of the selected project; none without a project or thread.
    virtual std::optional<QString> selectedThreadId() const = 0;
    // The selected project's message records ({"role", "text", ...}), oldest first.
    virtual JsonArray selectedMessages() const = 0;
    // The selected project's file paths relative to its folder.
    virtual QStringList projectFiles() const = 0;
    // The selected project's model, else the controller-wide one.
    virtual std::optional<QString> effectiveModel() const = 0;
    // Sends a request to the agent and yields its reply's result.
    virtual QCoro::Task<JsonObject> agentRequest(QString method, JsonObject params) = 0;
    // The profile directory the usage queue is kept in.
    virtual QString profileDirectory() const = 0;
    // Sends a relay path (a GET without `body`, a POST with it) and yields the reply object; a
    // status of 300 or more fails with a RelayFailure.
    virtual QCoro::Task<JsonObject> relayCall(QString path, std::optional<JsonObject> body) = 0;
    // Subscribes `handler` to the agent's events feed ({"method", "params"} maps) while `context`
    // lives; events arrive from the event loop.
    virtual QMetaObject::Connection subscribeAgent(QObject *context, std::function<void(const Json &)> handler) = 0;

signals:
    void changed();
};

} // namespace brevanta
