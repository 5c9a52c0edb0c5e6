#include "tests/support/app/tampering_broker.h"

#include "app/common/line_splitter.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/time_scale.h"

#include <QLocalSocket>

#include <deque>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace brevanta::test {

namespace {

std::string opOf(const QByteArray &line)
{
    try {
        const Json request = parseJson(line, std::size_t(line.size()));
        const Json op = request.is_object() ? request.value("op", Json()) : Json();
        return op.is_string() ? op.get<std::string>() : std::string("(no op)");
    } catch (const std::exception &) {
        return "(no JSON)";
    }
}

} // namespace

TamperingBroker::TamperingBroker(const std::filesystem::path &directory)
    : m_socket(directory / "broker.sock")
    , m_aside(directory / "broker-behind.sock")
{
    // A connection goes to the socket's inode, so the broker serves on under its new name.
    std::filesystem::rename(m_socket, m_aside);
    m_brokerPath = qpath(m_aside);
    if (!m_server.listen(qpath(m_socket)))
        throw std::runtime_error("the tampering broker cannot listen");
    QObject::connect(&m_server, &QLocalServer::newConnection, &m_server, [this] {
        while (QLocalSocket *client = m_server.nextPendingConnection())
            serve(client);
    });
}

TamperingBroker::~TamperingBroker()
{
    m_server.close();
    // The broker answers on its own socket again for the rest of the test.
    std::error_code ignored;
    std::filesystem::rename(m_aside, m_socket, ignored);
}

TamperingBroker::Change TamperingBroker::sameChange(ReplyVariant variant)
{
    return [this, variant](const Json &live) {
        std::string bytes = live.dump();
        if (bytes != m_liveBytes) {
            m_liveVariants = replyVariants(live);
            m_liveBytes = std::move(bytes);
        }
        for (const ReplyVariant &made : m_liveVariants) {
            if (made.path == variant.path && made.change == variant.change)
                return made.bytes;
        }
        return variant.bytes;
    };
}

void TamperingBroker::tamper(std::optional<std::string> op, Change change)
{
    m_op = std::move(op);
    m_change = std::move(change);
    m_changed = 0;
}

std::string TamperingBroker::answer(const std::string &op, const QByteArray &reply)
{
    if (!m_op || *m_op != op || !m_change)
        return reply.toStdString();
    ++m_changed;
    return m_change(parseJson(reply, std::size_t(reply.size())));
}

void TamperingBroker::serve(QLocalSocket *client)
{
    auto *broker = new QLocalSocket(client);
    broker->connectToServer(m_brokerPath);
    if (!broker->waitForConnected(scaledMsecs(std::chrono::seconds(5)))) {
        client->disconnectFromServer();
        return;
    }
    auto asked = std::make_shared<std::deque<std::string>>();
    auto fromClient = std::make_shared<LineSplitter>();
    auto fromBroker = std::make_shared<LineSplitter>();
    QObject::connect(client, &QLocalSocket::readyRead, client, [this, client, broker, asked, fromClient] {
        for (const QByteArray &line : fromClient->feed(client->readAll())) {
            asked->push_back(opOf(line));
            m_asked.insert(asked->back());
            broker->write(line + '\n');
        }
    });
    QObject::connect(broker, &QLocalSocket::readyRead, client, [this, client, broker, asked, fromBroker] {
        for (const QByteArray &line : fromBroker->feed(broker->readAll())) {
            const std::string op = asked->empty() ? std::string() : asked->front();
            if (!asked->empty())
                asked->pop_front();
            const std::string bytes = answer(op, line);
            // A reply left out altogether: the broker ends the connection without one.
            if (bytes.empty()) {
                client->disconnectFromServer();
                return;
            }
            client->write(QByteArray::fromStdString(bytes) + '\n');
        }
    });
    QObject::connect(broker, &QLocalSocket::disconnected, client, [client] { client->disconnectFromServer(); });
    QObject::connect(client, &QLocalSocket::disconnected, client, [client] { client->deleteLater(); });
}

} // namespace brevanta::test
