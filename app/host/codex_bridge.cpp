#include "app/host/codex_bridge.h"

#include "app/common/process_waits.h"
#include "app/common/toolkit_errors.h"
#include "app/host/agent_line.h"
#include "app/host/pending_reply.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <exception>
#include <limits>
#include <utility>

namespace brevanta {

namespace {

Json protocolErrorEvent()
{
    return Json::object({{"method", "bridge/protocolError"}});
}

Json disconnectedEvent(int code)
{
    return Json::object({{"method", "bridge/disconnected"}, {"params", Json::object({{"code", code}})}});
}

JsonObject initializeParams()
{
    return JsonObject{{"clientInfo", Json::object({{"name", "ai_kelvaro"}, {"title", "Kelvaro"}, {"version", "0.2.0"}})}};
}

// Lets go of a child that is no longer heard: SIGTERM, and the QProcess goes once the child has
// ended, without blocking the event loop on that end.
void retire(QProcess *process)
{
    process->disconnect();
    deleteWhenEnded(process);
    if (process->state() == QProcess::NotRunning)
        return;
    process->closeWriteChannel();
    process->terminate();
}

} // namespace

CodexBridge::CodexBridge(Clock &clock, QObject *parent)
    : AgentConnection(parent)
    , m_clock(clock)
{
}

CodexBridge::~CodexBridge()
{
    close();
}

QCoro::Task<> CodexBridge::start(QString executable, QString workingDirectory)
{
    if (m_process)
        throw ValidationFailure(QStringLiteral("Соединение уже открыто"));
    const std::int64_t generation = ++m_generation;
    QPointer<CodexBridge> self(this);
    QProcess *process = launch(executable, workingDirectory);
    QCoro::Task<> starting = untilProcessStarted(QPointer<QProcess>(process));
    co_await std::move(starting);
    if (process->state() != QProcess::Running) {
        const QString reason = processErrorText(*process);
        process->deleteLater();
        throw CodexLaunchFailure(QStringLiteral("Не удалось запустить Codex (%1): %2").arg(executable, reason));
    }
    if (!self || self->m_generation != generation) {
        retire(process);
        throw RpcFailure(QStringLiteral("Подключение отменено"));
    }
    attach(process);

    std::exception_ptr failure;
    try {
        co_await request(QStringLiteral("initialize"), initializeParams());
        // A close, or a close and a new start, may have come while the reply waited.
        if (!self || self->m_process != process)
            throw RpcFailure(QStringLiteral("Соединение закрыто"));
        send(Json::object({{"method", "initialized"}, {"params", Json::object()}}));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self && self->m_process == process)
            close();
        std::rethrow_exception(failure);
    }
}

QCoro::Task<JsonObject> CodexBridge::request(QString method, JsonObject params)
{
    const std::int64_t id = ++m_lastId;
    auto reply = std::make_shared<PendingReply>();
    m_pending.emplace(id, reply);
    try {
        send(Json::object({{"id", id}, {"method", method}, {"params", std::move(params)}}));
    } catch (...) {
        m_pending.erase(id);
        throw;
    }
    QPointer<CodexBridge> self(this);
    const std::unique_ptr<Timer> limit = m_clock.makeTimer();
    limit->setSingleShot(true);
    connect(limit.get(), &Timer::timeout, limit.get(), [reply, method] {
        reply->fail(std::make_exception_ptr(TimeoutFailure(
            QStringLiteral("Codex не ответил на запрос %1 за %2 с").arg(method).arg(replyLimit.count()))));
    });
    limit->start(replyLimit);
    co_await *reply;
    if (self)
        self->m_pending.erase(id);
    co_return reply->take();
}

void CodexBridge::respond(const Json &id, JsonObject result)
{
    send(Json::object({{"id", id}, {"result", std::move(result)}}));
}

void CodexBridge::unsupported(const Json &id)
{
    send(Json::object(
        {{"id", id},
         {"error", Json::object({{"code", -32601},
                                 {"message", "This client does not support this request. No permission granted."}})}}));
}

void CodexBridge::close()
{
    ++m_generation;
    if (QProcess *process = std::exchange(m_process, nullptr))
        retire(process);
    failPending(QStringLiteral("Соединение закрыто"));
}

QProcess *CodexBridge::launch(const QString &executable, const QString &workingDirectory)
{
    // Parentless until attached: a bridge destroyed during the launch must not take the
    // QProcess with it while the start is still waiting on it.
    auto *process = new QProcess;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("CODEX_THREAD_ID"));
    if (const QString helpers = sandboxHelperFolder(executable); !helpers.isEmpty())
        environment.insert(QStringLiteral("PATH"), helpers + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(workingDirectory);
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(executable, {QStringLiteral("app-server"), QStringLiteral("--listen"), QStringLiteral("stdio://")});
    return process;
}

// The agent runs each command in its sandbox helper, which is itself started under the name
// `codex-linux-sandbox`: a system bubblewrap looks that name up on PATH, and the agent puts its
// own alias there only when its home lies outside the temporary folder. This alias covers the rest.
QString CodexBridge::sandboxHelperFolder(const QString &executable)
{
    const QString target = QFileInfo(executable).canonicalFilePath();
    if (target.isEmpty())
        return {};
    if (!m_sandboxHelpers)
        m_sandboxHelpers = std::make_unique<QTemporaryDir>();
    if (!m_sandboxHelpers->isValid())
        return {};
    const QString alias = m_sandboxHelpers->filePath(QStringLiteral("codex-linux-sandbox"));
    QFile::remove(alias);
    if (!QFile::link(target, alias))
        return {};
    return m_sandboxHelpers->path();
}

void CodexBridge::attach(QProcess *process)
{
    process->setParent(this);
    m_process = process;
    m_lines = LineSplitter(longestLine);
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] { readOutput(process); });
    connect(process, &QProcess::finished, this,
            [this, process](int exitCode, QProcess::ExitStatus exitStatus) { handleExit(process, exitCode, exitStatus); });
    readOutput(process);
    if (process->state() == QProcess::NotRunning)
        handleExit(process, process->exitCode(), process->exitStatus());
}

void CodexBridge::send(const Json &message)
{
    if (!m_process)
        throw RpcFailure(QStringLiteral("Codex не подключён"));
    QByteArray line = QByteArray::fromStdString(plainJson(message));
    line.append('\n');
    m_process->write(line);
}

void CodexBridge::readOutput(QProcess *process)
{
    // Lines of a child that was detached meanwhile are no longer heard.
    for (const QByteArray &line : m_lines.feed(process->readAllStandardOutput())) {
        if (process != m_process)
            return;
        handleLine(line);
    }
}

void CodexBridge::handleLine(const QByteArray &line)
{
    AgentLine read = readAgentLine(line);
    if (read.kind == AgentLine::Kind::Event) {
        emit event(read.event);
        return;
    }
    if (read.kind == AgentLine::Kind::Unreadable) {
        emit event(protocolErrorEvent());
        return;
    }
    // A reply completes its pending request; one that nobody waits for changes nothing.
    const auto found = m_pending.find(read.id);
    if (found == m_pending.end())
        return;
    const std::shared_ptr<PendingReply> reply = found->second;
    m_pending.erase(found);
    if (reply->completed())
        return;
    if (!read.readable)
        emit event(protocolErrorEvent());
    else if (read.error)
        reply->fail(std::make_exception_ptr(RpcFailure(*read.error)));
    else
        reply->succeed(std::move(read.result));
}

void CodexBridge::handleExit(QProcess *process, int exitCode, QProcess::ExitStatus exitStatus)
{
    if (process != m_process)
        return;
    readOutput(process);
    if (std::optional<QByteArray> last = m_lines.finish(); last && process == m_process)
        handleLine(*last);
    if (process != m_process)
        return;
    // QProcess gives the signal's number as the exit code of a child ended by a signal.
    const int code = exitStatus == QProcess::CrashExit ? -exitCode : exitCode;
    m_process = nullptr;
    process->deleteLater();
    failPending(QStringLiteral("Связь с Codex закрылась (%1)").arg(code));
    emit event(disconnectedEvent(code));
}

void CodexBridge::failPending(const QString &text)
{
    const auto pending = std::exchange(m_pending, {});
    for (const auto &[id, reply] : pending) {
        if (!reply->completed())
            reply->fail(std::make_exception_ptr(RpcFailure(text)));
    }
}

} // namespace brevanta
