#pragma once

#include "app/common/clock.h"

#include <QByteArray>
#include <QIODevice>
#include <QNetworkRequest>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace brevanta {

class HttpConnections;

// One HTTP request on an access manager of its own, or on one that `connections` shares with the
// other exchanges of its owner, whose kept-alive connections and TLS sessions it may reuse.
// Redirects are never followed: a 3xx reaches the caller as it came. A request body goes out
// unbuffered, so a connection that closes unanswered fails the request instead of sending it a
// second time; on shared connections a request without one carries an empty body for that
// reason. Each wait has its own limit on the given clock and fails with a TimeoutFailure;
// a connection, TLS or transfer error fails with a Failure naming it.
//
// Ending the exchange (destroying it) aborts a request that is still running. So do abortAll()
// and abandonAll(), for exchanges whose coroutine may never resume: no request may still run, nor
// its access manager's thread, once its owner stopped or the application object goes.
class HttpExchange : public QObject
{
    Q_OBJECT

public:
    // A request body read from an open device as the request goes out, never held whole.
    struct StreamedBody
    {
        std::unique_ptr<QIODevice> source;
        // The bytes sent: the Content-Length; the source must hold at least as many.
        qint64 length = 0;
        // Hears the count of bytes read so far after each piece, later on the event loop.
        std::function<void(qint64 read)> progress;
    };

    // Starts the request at once: GET, DELETE, or `method` with `body`; on the manager of
    // `connections` when given, which must outlive the exchange or close first.
    HttpExchange(Clock &clock, QNetworkRequest request, const QByteArray &method,
                 std::optional<QByteArray> body = std::nullopt, HttpConnections *connections = nullptr);
    // Starts `method` at once with a body streamed from `body.source`.
    HttpExchange(Clock &clock, QNetworkRequest request, const QByteArray &method, StreamedBody body);
    ~HttpExchange() override;

    // A request with the settings every exchange uses: no redirect followed.
    static QNetworkRequest request(const QUrl &address);

    // Counts the exchange among the work of `owner`, which abortAll(owner) ends.
    void workFor(const QObject *owner) { m_owner = owner; }
    // Aborts the running exchanges of this thread that work for `owner` and frees their
    // connections at once: what waits on them fails, on the event loop. For an owner that stops.
    static void abortAll(const QObject &owner);
    // Aborts the running exchanges of this thread on `connections` the same way.
    static void abortOn(const HttpConnections &connections);
    // Aborts them the same way, and never resumes what waits on them: for an owner about to go,
    // and, with no owner given, for every exchange before the application object goes.
    static void abandonAll(const QObject *owner = nullptr);
    // Whether an exchange of this thread still waits for its answer: for a caller that moves a
    // manual clock on only while the network is quiet.
    static bool anyAwaitingAnswer();

    // Completes once the connection is made and the request begun: its first body bytes went
    // out, or it was written, or answered.
    QCoro::Task<> started(std::chrono::milliseconds limit);
    // Completes once the connection is made and the request's head written; a body may still be
    // going out.
    QCoro::Task<> sent(std::chrono::milliseconds limit);
    // Completes once the whole request body went out to the connection, or an answer came first;
    // at once without a body. For a body that may take long on a slow link.
    QCoro::Task<> bodySent(std::chrono::milliseconds limit);
    // Completes once the response head arrived; fails when no HTTP answer comes.
    QCoro::Task<> head(std::chrono::milliseconds limit);
    // After head(): the status, and the Content-Length the server declared.
    int status() const;
    std::optional<qint64> declaredLength() const;
    // The whole body, read within `limit`; a body of more than `cap` bytes fails.
    QCoro::Task<QByteArray> body(std::chrono::milliseconds limit, qint64 cap);
    // The next piece of the body, waiting at most `idle` for it; empty once the body ended.
    QCoro::Task<QByteArray> nextChunk(std::chrono::milliseconds idle);

private:
    struct Wake;

    // Waits until `done` holds, the reply finished, or `deadline` (monotonic ms) passed; only the
    // last fails.
    QCoro::Task<> waitUntil(std::function<bool()> done, qint64 deadline);
    void wake();
    // Connects the reply's signals to the waiting coroutine.
    void watchReply();
    // The exchanges of this thread that work for `owner`, or every one for none.
    static std::vector<HttpExchange *> workingFor(const QObject *owner);
    // Aborts `exchanges`; what waits on them fails, on the event loop.
    static void abortWaking(const std::vector<HttpExchange *> &exchanges);
    // The manager the request goes out on: the shared one, else one of its own made here.
    QNetworkAccessManager &manager();
    // Lets the reply go with the access manager that holds it.
    void releaseReply();
    // Ends the request and the access manager with its thread; the exchange stays, aborted.
    void abort();
    // The running reply; fails once the exchange was aborted.
    QNetworkReply &reply() const;
    // Throws the transfer's own failure when the reply ended without a usable answer.
    void failIfBroken() const;
    bool headArrived() const;

    Clock &m_clock;
    HttpConnections *m_connections = nullptr;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    QNetworkReply *m_reply = nullptr;
    const QObject *m_owner = nullptr;
    bool m_requestSent = false;
    bool m_bodyStarted = false;
    // The request body's length; its last byte sent sets m_bodySent.
    qint64 m_bodyLength = 0;
    bool m_bodySent = true;
    std::coroutine_handle<> m_waiting;
};

} // namespace brevanta
