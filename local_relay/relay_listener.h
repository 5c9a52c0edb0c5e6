#pragma once

#include <QTcpServer>

namespace brevanta::local_relay {

// The relay double's listening socket: each connection is handed over at once as a QSslSocket
// not yet encrypted, so that a handshake its client drops holds no place among the pending
// connections; the double runs each handshake on its own socket under its own time-out.
class RelayListener : public QTcpServer
{
    Q_OBJECT

public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override;
};

} // namespace brevanta::local_relay
