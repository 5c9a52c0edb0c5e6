#include "app/host/vscode_session_check.h"

#include "app/common/failures.h"
#include "app/host/project_paths.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace brevanta {

namespace {

// A log line longer than this is not read.
constexpr std::size_t sessionLineLimit = std::size_t(64) << 20;

const QString chatBusyText = QStringLiteral("Этот чат выполняет задачу в другом окне. Дождитесь завершения");
const QString uncheckedText = QStringLiteral("Не удалось проверить исходную сессию Codex");
const QString unconfirmedText = QStringLiteral("У исходного чата нет подтверждённого завершения задачи");
const QString unreadableText = QStringLiteral("Не удалось прочитать исходную сессию Codex");

QString threadStatus(const Json &thread)
{
    const Json *status = jsonMember(thread, "status");
    if (status && status->is_object())
        return jsonField<QString>(*status, "type").value;
    return status ? jsonAs<QString>(*status).value_or(QString()) : QString();
}

bool turnStatusIn(const Json &turn, std::initializer_list<const char *> statuses)
{
    const QString status = jsonField<QString>(turn, "status").value;
    return std::any_of(statuses.begin(), statuses.end(), [&](const char *one) { return status == QLatin1String(one); });
}

// The agent's sessions folder with its links resolved.
QString sessionsRoot(const QProcessEnvironment &environment)
{
    QString home = environment.value(QStringLiteral("CODEX_HOME"));
    if (home.isEmpty()) {
        const QString user = environment.contains(QStringLiteral("HOME")) ? environment.value(QStringLiteral("HOME"))
                                                                          : environment.value(QStringLiteral("USERPROFILE"));
        if (user.isEmpty())
            throw ValidationFailure(uncheckedText);
        home = user + QStringLiteral("/.codex");
    }
    const QString folder = home + QStringLiteral("/sessions");
    if (!QFileInfo(folder).isDir())
        throw ValidationFailure(uncheckedText);
    return QFileInfo(folder).canonicalFilePath();
}

// The file the thread names: it exists, is no link, and lies in the sessions folder.
std::optional<QString> namedSessionFile(const QString &path, const QString &root)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isSymLink() || !hostPathWithin(info.canonicalFilePath(), root))
        return std::nullopt;
    return info.canonicalFilePath();
}

// The one regular file below the sessions folder whose name ends with the thread's id.
std::optional<QString> foundSessionFile(const Json &thread, const QString &root)
{
    static const QRegularExpression idPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,160}")));
    const auto id = jsonField<QString>(thread, "id");
    if (!id.present() || !idPattern.match(id.value).hasMatch())
        throw ValidationFailure(QStringLiteral("Некорректный ID исходного чата"));
    const QString suffix = id.value + QStringLiteral(".jsonl");
    std::optional<QString> taken;
    QDirIterator files(root, QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (!path.endsWith(suffix) || !files.fileInfo().isFile())
            continue;
        if (!hostPathWithin(files.fileInfo().canonicalFilePath(), root))
            continue;
        if (taken)
            throw ValidationFailure(QStringLiteral("Найдены две исходные сессии"));
        taken = path;
    }
    return taken;
}

// The last of "task_started", "task_complete" and "turn_aborted" the log records, or none.
std::optional<std::string> lastTaskEvent(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ValidationFailure(unreadableText);
    std::optional<std::string> last;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        Json record;
        try {
            // parseJson refuses malformed UTF-8 as well as anything that is not JSON.
            record = parseJson(line, sessionLineLimit);
        } catch (const ValidationFailure &) {
            throw ValidationFailure(unreadableText);
        }
        if (jsonField<std::string>(record, "type").value != "event_msg")
            continue;
        const std::string event = jsonField<std::string>(record.value("payload", Json::object()), "type").value;
        if (event == "task_started" || event == "task_complete" || event == "turn_aborted")
            last = event;
    }
    if (file.error() != QFileDevice::NoError)
        throw ValidationFailure(unreadableText);
    return last;
}

} // namespace

void requireIdleVscodeChat(const Json &thread, const QProcessEnvironment &environment)
{
    const JsonArray turns = jsonField<JsonArray>(thread, "turns").value;
    if (const Json *direct = jsonMember(thread, "canAcceptDirectInput"); direct && *direct == false)
        throw ValidationFailure(QStringLiteral("Этот служебный чат не принимает прямые поручения"));
    const QString status = threadStatus(thread);
    const bool running = std::any_of(turns.begin(), turns.end(), [](const Json &turn) { return turnStatusIn(turn, {"inProgress"}); });
    if (status == QLatin1String("active") || status == QLatin1String("systemError") || running)
        throw ValidationFailure(chatBusyText);

    const QString root = sessionsRoot(environment);
    const auto path = jsonField<QString>(thread, "path");
    const std::optional<QString> session = path.present() ? namedSessionFile(path.value, root) : foundSessionFile(thread, root);
    if (!session)
        throw ValidationFailure(QStringLiteral("Исходная сессия недоступна; новый чат вместо неё не создаётся"));

    const std::optional<std::string> last = lastTaskEvent(*session);
    if (last == "task_complete" || last == "turn_aborted")
        return;
    const bool allFinished = std::all_of(turns.begin(), turns.end(), [](const Json &turn) {
        return turnStatusIn(turn, {"completed", "failed", "interrupted"});
    });
    if (last || turns.empty() || !allFinished)
        throw ValidationFailure(unconfirmedText);
}

} // namespace brevanta
