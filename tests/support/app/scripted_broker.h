#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QString>

#include <optional>
#include <vector>

class QLocalSocket;

namespace brevanta::test {

// A stand-in for keystead on the socket of a broker directory, for the faults a real broker
// does not make: it answers the n-th line of a connection with the n-th scripted reply (none:
// it stays silent), and closes the connection at a line the script does not reach.
class ScriptedBroker
{
public:
    ScriptedBroker(const QString &directory, std::vector<std::optional<QByteArray>> replies);

    int connections() const { return m_connections; }
    // The lines of the latest connection, without their endings.
    const std::vector<QByteArray> &lines() const { return m_lines; }

private:
    void serve(QLocalSocket *socket);

    QLocalServer m_server;
    std::vector<std::optional<QByteArray>> m_replies;
    int m_connections = 0;
    std::vector<QByteArray> m_lines;
};

} // namespace brevanta::test
