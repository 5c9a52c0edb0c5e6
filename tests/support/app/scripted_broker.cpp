/*
 * Listens on a local socket and answers each incoming line with the next scripted bytes, closing
 * the connection once the script has run out. The turn decides whether replies are counted by line
 * or by connection.
 */
#include "tests/support/app/scripted_broker.h"

#include "app/common/line_splitter.h"

#include <QLocalSocket>

#include <memory>
#include <stdexcept>
#include <utility>

namespace brevanta::test {

ScriptedBroker::ScriptedBroker(const QString &directory, std::vector<std::optional<QByteArray>> replies, Turn turn)
    : m_replies(std::move(replies))
    , m_turn(turn)
{
    if (!m_server.listen(directory + QStringLiteral("/broker.sock")))
        throw std::runtime_error("the scripted broker cannot listen");
    QObject::connect(&m_server, &QLocalServer::newConnection, &m_server, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection())
            serve(socket);
    });
}

void ScriptedBroker::serve(QLocalSocket *socket)
{
    const std::size_t number = std::size_t(++m_connections);
    // The lines are shared by all connections and start afresh with each new one.
    m_lines.clear();
    // Shared with the handler so that part of a line left by one read is still there for the next.
    auto splitter = std::make_shared<LineSplitter>();
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, splitter, number] {
        for (const QByteArray &line : splitter->feed(socket->readAll())) {
            m_lines.push_back(line);
            if (m_onLine)
                m_onLine(line);
            std::size_t index = m_lines.size() - 1;
            // By connection, the third connection's first line gets m_replies[2]; a second line
            // gets an index past the end and closes it.
            if (m_turn == Turn::Connection)
                index = index == 0 ? number - 1 : m_replies.size();
            if (index >= m_replies.size()) {
                socket->disconnectFromServer();
                return;
            }
            // An entry without a value sends nothing and leaves the client waiting on an open
            // connection.
            if (m_replies[index])
                socket->write(*m_replies[index]);
        }
    });
}

} // namespace brevanta::test
