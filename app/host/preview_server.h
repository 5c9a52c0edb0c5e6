#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <optional>

namespace brevanta {

// A loopback HTTP server that serves the files of one folder, read-only, one request per
// connection. It answers only requests whose Host is its own address and port, so that a page of
// another site cannot reach it through a name that resolves to the loopback address.
class PreviewServer : public QObject
{
    Q_OBJECT

public:
    // The folder served, asked again at each request; none serves nothing.
    using FolderSource = std::function<std::optional<QString>()>;

    explicit PreviewServer(FolderSource folder, QObject *parent = nullptr);
    // Closes the server and drops every open connection.
    ~PreviewServer() override;

    // Binds 127.0.0.1 on `port`, or on a port the system chooses when it is 0. On false, error()
    // tells why.
    bool listen(quint16 port);
    QAbstractSocket::SocketError error() const { return m_server.serverError(); }
    quint16 port() const { return m_server.serverPort(); }

private:
    void acceptConnections();

    FolderSource m_folder;
    QTcpServer m_server;
};

} // namespace brevanta
