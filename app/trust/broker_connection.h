#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/common/line_splitter.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <deque>
#include <memory>
#include <optional>

class QLocalSocket;

namespace brevanta {

// One open connection to the broker's socket: JSON lines out, JSON object lines in. The socket
// is dropped at once when the connection closes or goes away; nothing outlives it.
class BrokerConnection
{
public:
    static constexpr std::chrono::milliseconds connectLimit{3000};
    static constexpr std::chrono::milliseconds replyLimit{85000};
    // Characters of one reply line, its ending not counted.
    static constexpr qsizetype maxReplyLine = 524288;

    // Connects to the socket at `path` within connectLimit. A refused or missing socket fails
    // at once with the system's reason; there is no second attempt.
    static QCoro::Task<std::unique_ptr<BrokerConnection>> open(QString path, Clock &clock);

    ~BrokerConnection();
    BrokerConnection(const BrokerConnection &) = delete;
    BrokerConnection &operator=(const BrokerConnection &) = delete;

    // The plain JSON text of `request` and a line feed, in one write.
    void write(const Json &request);
    // The next reply line as a JSON object, waiting at most replyLimit for it.
    QCoro::Task<Json> read();
    void close();

    // Whether a connection of this thread still waits to open or for a reply: for a caller that
    // lets the work it started end before it goes.
    static bool anyAwaitingReply();

private:
    // What the socket reported; the signal handlers fill it and wake the one waiting read.
    struct Events
    {
        bool connected = false;
        bool ended = false;
        bool expired = false;
        // A line grew past any reply's length; what follows it is dropped.
        bool overflow = false;
        std::optional<QString> error;
        std::deque<QByteArray> lines;
        LineSplitter splitter;
        std::coroutine_handle<> waiting;

        Events() = default;
        Events(const Events &) = delete;
        Events &operator=(const Events &) = delete;
        ~Events();
        void wait(std::coroutine_handle<> handle);
        void wake();
    };

    struct NextEvent
    {
        Events &events;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { events.wait(handle); }
        void await_resume() const noexcept {}
    };

    BrokerConnection(Clock &clock);

    void watchSocket();
    static void takeInput(Events &events, QLocalSocket &socket);
    static void takeEnd(Events &events, QLocalSocket &socket);
    // Makes `events.expired` true after `limit`; the timer stops when it goes away.
    OwnedTimer expireAfter(std::chrono::milliseconds limit);

    Clock &m_clock;
    // Deleted from the event loop: the socket may be closed from inside one of its own signals.
    std::unique_ptr<QLocalSocket, void (*)(QLocalSocket *)> m_socket;
    std::shared_ptr<Events> m_events;
};

} // namespace brevanta
