/*
 * Checks what a BridgeSocket really puts on the wire when it closes. A small loopback server
 * completes the WebSocket upgrade by hand, then cuts the incoming bytes into frames and keeps
 * them, along with the end of the connection. Reading raw frames lets the test tell a connection
 * that simply ends from one that ends with a close frame. Client and server share one thread, so
 * waits have to run the event loop.
 */
#include "app/network/bridge_socket.h"

#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <memory>
#include <vector>

namespace brevanta {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::waitUntil;

// A WebSocket server on loopback for one client: it answers the upgrade and records every frame
// the client sends as it comes on the wire, close frames included, and the end of the connection.
class FrameRecordingServer
{
public:
    struct Frame
    {
        int opcode;
        QByteArray payload;
    };

    FrameRecordingServer()
    {
        // No port is given, so the system picks a free one; address() must be read after this.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            m_client.reset(m_server.nextPendingConnection());
            QObject::connect(m_client.get(), &QTcpSocket::readyRead, [this] { read(); });
            QObject::connect(m_client.get(), &QTcpSocket::disconnected, [this] { m_ended = true; });
        });
    }

    QUrl address() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/bridge").arg(m_server.serverPort())); }
    const std::vector<Frame> &frames() const { return m_frames; }
    bool ended() const { return m_ended; }

    // The status codes the client's close frames carried.
    std::vector<int> closeCodes() const
    {
        std::vector<int> codes;
        for (const Frame &frame : m_frames) {
            // A close frame starts with its code, high byte first: 0x03 0xE8 gives 1000. The casts
            // keep bytes above 0x7F from turning negative where char is signed. A close frame
            // without a code adds nothing to the list.
            if (frame.opcode == 8 && frame.payload.size() >= 2)
                codes.push_back(static_cast<quint8>(frame.payload[0]) << 8 | static_cast<quint8>(frame.payload[1]));
        }
        return codes;
    }

private:
    void read()
    {
        // TCP may split or join what the client wrote, so bytes collect in the buffer until the
        // request head or a frame is whole. Anything behind the head's blank line stays and is
        // read as frames.
        m_buffer += m_client->readAll();
        if (!m_upgraded) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            upgrade(m_buffer.left(end));
            m_buffer.remove(0, end + 4);
        }
        while (takeFrame()) {
        }
    }

    void upgrade(const QByteArray &head)
    {
        QByteArray key;
        for (const QByteArray &line : head.split('\n')) {
            // Header names are matched in lower case, but the value is cut from the original line,
            // because Base64 depends on case.
            if (line.toLower().startsWith("sec-websocket-key:"))
                key = line.mid(line.indexOf(':') + 1).trimmed();
        }
        // The WebSocket standard's handshake: the client's key joined with this fixed text, hashed
        // with SHA-1 and sent back in Base64. A client refuses the connection if it does not
        // match.
        const QByteArray accept
            = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
        m_client->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
        m_upgraded = true;
    }

    // Takes one whole masked frame of at most 65535 bytes off the buffer; false when none is whole.
    bool takeFrame()
    {
        if (m_buffer.size() < 2)
            return false;
        // The low seven bits hold the length; 126 means that the next two bytes hold it instead.
        qsizetype length = m_buffer[1] & 0x7f;
        qsizetype offset = 2;
        if (length == 126) {
            if (m_buffer.size() < 4)
                return false;
            length = static_cast<quint8>(m_buffer[2]) << 8 | static_cast<quint8>(m_buffer[3]);
            offset = 4;
        }
        // Nothing is removed before the frame is whole, so the next read can start over from the
        // same bytes. "marker" needs 2 + 4 + 6 = 12 bytes: header, mask and payload.
        if (m_buffer.size() < offset + 4 + length)
            return false;
        const QByteArray mask = m_buffer.mid(offset, 4);
        QByteArray payload = m_buffer.mid(offset + 4, length);
        // Clients mask their payload by XOR with four repeating bytes; the same XOR restores it.
        for (qsizetype index = 0; index < payload.size(); ++index)
            payload[index] = static_cast<char>(payload[index] ^ mask[index % 4]);
        // The low four bits of the first byte are the opcode: 1 for text, 8 for close.
        m_frames.push_back({m_buffer[0] & 0x0f, payload});
        m_buffer.remove(0, offset + 4 + length);
        return true;
    }

    QTcpServer m_server;
    // Declared after the server, so it is destroyed first. The socket is also the server's child,
    // and the other order would delete it twice.
    std::unique_ptr<QTcpSocket> m_client;
    QByteArray m_buffer;
    bool m_upgraded = false;
    bool m_ended = false;
    std::vector<Frame> m_frames;
};

TEST(BridgeSocket, ClosingDeliversWhatWasWrittenAndEndsTheConnectionWithoutACloseCode)
{
    FrameRecordingServer server;
    BridgeSocket socket(Clock::system());
    runTask(socket.open(server.address(), 10s));
    bool lost = false;
    QObject::connect(&socket, &BridgeSocket::lost, [&lost] { lost = true; });

    ASSERT_TRUE(socket.sendText(QStringLiteral("marker")));
    ASSERT_TRUE(waitUntil([&] { return !server.frames().empty(); }));
    EXPECT_EQ(server.frames()[0].opcode, 1);
    EXPECT_EQ(server.frames()[0].payload, "marker");

    // What was written right before the close still goes out.
    ASSERT_TRUE(socket.sendText(QStringLiteral("last")));
    // There is no wait between the write and the close, so the frame may still be unsent when
    // close() is called.
    socket.close();
    ASSERT_TRUE(waitUntil([&] { return server.ended(); }));
    // Close frames are recorded too, so exactly two frames already rules one out, with or without
    // a code.
    ASSERT_EQ(server.frames().size(), 2u);
    EXPECT_EQ(server.frames()[1].opcode, 1);
    EXPECT_EQ(server.frames()[1].payload, "last");
    EXPECT_EQ(server.closeCodes(), std::vector<int>{});
    // `lost` is for a connection that goes by itself; a close asked for by the owner must not
    // raise it.
    EXPECT_FALSE(lost);
    EXPECT_FALSE(socket.sendText(QStringLiteral("after")));
}

} // namespace
} // namespace brevanta
