/*
 * Connects handlers to the event signal; queued delivery runs each from its context object's event
 * loop.
 */
#include "app/host/agent_connection.h"

#include <utility>

namespace brevanta {

QMetaObject::Connection AgentConnection::subscribe(QObject *context, std::function<void(const Json &)> handler)
{
    return connect(this, &AgentConnection::event, context, std::move(handler), Qt::QueuedConnection);
}

} // namespace brevanta
