#pragma once

#include "app/common/clock.h"
#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/common/line_splitter.h"
#include "app/host/agent_connection.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

namespace brevanta {

class PendingReply;

// The agent's executable could not be started; the message carries the system's reason.
class CodexLaunchFailure : public Failure
{
public:
    using Failure::Failure;
};

// The client of the agent child process (`codex app-server` over its standard input and
// output, one JSON object per line). It starts the child and performs the handshake, matches
// replies to requests by id within a time limit, answers or refuses the agent's own requests,
// and hands every other message to its listeners through one events feed, to which it adds
// "bridge/disconnected" when the child ends and "bridge/protocolError" for an unreadable line.
//
// Everything runs on the event loop of the thread that owns the bridge.
class CodexBridge : public AgentConnection
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds replyLimit{45};
    // Bytes of one line of the agent; a longer one is dropped as it arrives and read as unreadable.
    static constexpr qsizetype longestLine = qsizetype(32) << 20;

    explicit CodexBridge(Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~CodexBridge() override;

    // Launches `executable app-server --listen stdio://` in `workingDirectory` with the
    // application's environment less CODEX_THREAD_ID and with PATH led by a private folder where
    // `codex-linux-sandbox` names the executable (the agent's sandbox helper), and completes once
    // the handshake is done.
    // Fails with a ValidationFailure while a child is attached, with a CodexLaunchFailure when
    // the executable cannot be started, with RpcFailure "Подключение отменено" when a close or
    // another start came during the launch, and with the handshake's own failure otherwise
    // (the bridge is then closed).
    QCoro::Task<> start(QString executable, QString workingDirectory) override;

    // Sends a request and yields its reply's result. Fails with RpcFailure (the agent's error,
    // no child attached, the child ended, the bridge closed) or with a TimeoutFailure when no
    // reply came within replyLimit; a reply that comes later is dropped.
    QCoro::Task<JsonObject> request(QString method, JsonObject params = {}) override;

    // Answers a request of the agent; `id` exactly as the agent sent it.
    void respond(const Json &id, JsonObject result) override;
    // Refuses a request of the agent.
    void unsupported(const Json &id) override;

    // Stops the child (SIGTERM, its end unheard) and fails every pending request with
    // "Соединение закрыто". Never fails; may be called in any state.
    void close() override;

private:
    QProcess *launch(const QString &executable, const QString &workingDirectory);
    // The folder of the helper alias for `executable`, empty when it cannot be made.
    QString sandboxHelperFolder(const QString &executable);
    void attach(QProcess *process);

    void send(const Json &message);
    void readOutput(QProcess *process);
    void handleLine(const QByteArray &line);
    void handleExit(QProcess *process, int exitCode, QProcess::ExitStatus exitStatus);
    void failPending(const QString &text);

    Clock &m_clock;
    QProcess *m_process = nullptr;
    LineSplitter m_lines{longestLine};
    std::int64_t m_lastId = 0;
    std::int64_t m_generation = 0;
    std::map<std::int64_t, std::shared_ptr<PendingReply>> m_pending;
    // Made at the first launch, removed with the bridge.
    std::unique_ptr<QTemporaryDir> m_sandboxHelpers;
};

} // namespace brevanta
