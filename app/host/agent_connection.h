#pragma once

#include "app/common/json.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace brevanta {

// The controller's line to the agent: requests with their replies, answers to the agent's own
// requests, and one feed of every other message it sends, to which the connection adds
// "bridge/disconnected" (params {code}) when the agent goes away. CodexBridge speaks it to the
// agent's child process; a test may speak it in process.
class AgentConnection : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Opens the connection to `executable` working in `workingDirectory` and completes once the
    // agent is ready for requests.
    virtual QCoro::Task<> start(QString executable, QString workingDirectory) = 0;
    // Sends a request and yields its reply's result; fails with the agent's error, a lost
    // connection or a time limit.
    virtual QCoro::Task<JsonObject> request(QString method, JsonObject params = {}) = 0;
    // Answers a request of the agent; `id` exactly as the agent sent it.
    virtual void respond(const Json &id, JsonObject result) = 0;
    // Refuses a request of the agent.
    virtual void unsupported(const Json &id) = 0;
    // Ends the connection and fails every pending request. Never fails; may be called in any state.
    virtual void close() = 0;

    // Subscribes `handler` to the events feed for as long as `context` lives. Each event goes to
    // every handler subscribed when it is emitted, in order, once the code that emitted it has
    // returned to the event loop.
    QMetaObject::Connection subscribe(QObject *context, std::function<void(const Json &)> handler);

signals:
    // The events feed. Listen through subscribe(), which delivers asynchronously.
    void event(const brevanta::Json &message);
};

} // namespace brevanta
