#include "local_relay/relay_listener.h"

#include <QSslSocket>

#include <unistd.h>

namespace brevanta::local_relay {

void RelayListener::incomingConnection(qintptr descriptor)
{
    // A child of the listener, as every socket it hands over.
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        return;
    }
    addPendingConnection(socket);
}

} // namespace brevanta::local_relay
