#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QString>

#include <functional>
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
    // Which line a scripted reply answers: the n-th line of every connection, or the first line of
    // the n-th connection (for an operation that opens a connection per request).
    enum class Turn
    {
        LineOfConnection,
        Connection,
    };

    ScriptedBroker(const QString &directory, std::vector<std::optional<QByteArray>> replies,
                   Turn turn = Turn::LineOfConnection);

    int connections() const { return m_connections; }
    // Runs `seen` with each line as it arrives, before its reply goes out.
    void onLine(std::function<void(const QByteArray &line)> seen) { m_onLine = std::move(seen); }
    // The lines of the latest connection, without their endings.
    const std::vector<QByteArray> &lines() const { return m_lines; }

private:
    void serve(QLocalSocket *socket);

    QLocalServer m_server;
    std::vector<std::optional<QByteArray>> m_replies;
    Turn m_turn;
    std::function<void(const QByteArray &line)> m_onLine;
    int m_connections = 0;
    std::vector<QByteArray> m_lines;
};

} // namespace brevanta::test
