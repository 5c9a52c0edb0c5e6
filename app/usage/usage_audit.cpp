/*
 * Works out how many tokens one turn of an agent session used, from the tail of its JSON-lines
 * log. usageAuditLog() reads the file in pieces, feedLines() cuts them into lines, and
 * UsageAuditParser takes these in file order, since the last total, the current turn and the last
 * user signal carry over from one line to later ones. A quick scan for quoted words spares lines
 * without a relevant one the JSON decoding. Totals in the log are cumulative, so the usage is the
 * newest total less a baseline taken at the turn's start. result() is asked for after the last
 * line has been fed.
 */
#include "app/usage/usage_audit.h"

#include "app/common/json_members.h"
#include "app/common/private_files.h"
#include "app/usage/usage_category.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brevanta {

namespace {

// The words a line must hold, each between quotation marks, to be decoded at all.
struct Markers
{
    // Set by one decisive word, or by "response_item" and "user" together; without it feed() drops
    // the line undecoded.
    bool any = false;
    // Tells feed() that a line it could not decode may have held a token count, which makes the
    // turn's figures incomplete.
    bool tokenCount = false;
};

// A hit is a hint, since the word may stand in some unrelated text; record() looks at the decoded
// members to decide what the line really is.
Markers markersOf(std::string_view line)
{
    static constexpr std::string_view decisive[] = {
        "token_count",  "task_started", "task_complete", "task_interrupted", "turn_context",
        "spawn_agent",  "send_input",   "resume_agent",  "turn_aborted",
    };
    Markers found;
    bool responseItem = false;
    bool user = false;
    // Every text enclosed by quotation marks is the span between two neighbouring ones.
    std::size_t open = line.find('"');
    while (open != std::string_view::npos) {
        const std::size_t close = line.find('"', open + 1);
        if (close == std::string_view::npos)
            break;
        const std::string_view word = line.substr(open + 1, close - open - 1);
        // The bounds are the shortest and longest words looked for, "user" with 4 characters and
        // "task_interrupted" with 16. A new marker outside them would never match until they are
        // widened.
        if (word.size() >= 4 && word.size() <= 16) {
            if (word == "token_count") {
                found.any = true;
                found.tokenCount = true;
                // Both flags are set by now, so the rest of the line cannot change the answer.
                return found;
            }
            if (std::find(std::begin(decisive), std::end(decisive), word) != std::end(decisive))
                found.any = true;
            else if (word == "response_item")
                responseItem = true;
            else if (word == "user")
                user = true;
        }
        // The closing mark opens the next span too: "type":"user" gives type, then a colon, then
        // user. A stray or escaped quotation mark inside a text therefore cannot put the later
        // words out of step.
        open = close;
    }
    found.any = found.any || (responseItem && user);
    return found;
}

std::optional<Json> decodeLine(QByteArrayView line)
{
    const std::string_view bytes(line.data(), std::size_t(line.size()));
    try {
        return parseJson(bytes, bytes.size());
    } catch (const std::exception &) {
    }
    // Malformed UTF-8 reads as replacement characters, as the agent's own text would.
    const QByteArray replaced = QString::fromUtf8(line).toUtf8();
    // With nothing replaced, a second parse would see the same bytes and fail the same way.
    if (replaced == line)
        return std::nullopt;
    try {
        return parseJson(replaced, std::size_t(replaced.size()));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

bool startsWithInjected(QStringView text)
{
    static const QString injected[] = {
        QStringLiteral("# AGENTS.md instructions"),
        QStringLiteral("<environment_context>"),
        QStringLiteral("<permissions instructions>"),
        QStringLiteral("<collaboration_mode>"),
    };
    // Leading white space and a byte order mark are passed over, so injected text is recognised
    // behind them as well.
    qsizetype start = 0;
    while (start < text.size() && (text[start].isSpace() || text[start] == QChar(0xFEFF)))
        ++start;
    const QStringView rest = text.mid(start);
    return std::any_of(std::begin(injected), std::end(injected),
                       [&](const QString &prefix) { return rest.startsWith(prefix); });
}

bool subAgentCall(const QString &name)
{
    return name == QLatin1String("spawn_agent") || name == QLatin1String("send_input")
        || name == QLatin1String("resume_agent");
}

FileFailure logFailure(const char *action, const QString &path, int error)
{
    return FileFailure(FileFailure::Kind::System,
                       QStringLiteral("%1 %2: %3").arg(QString::fromUtf8(action), path,
                                                       QString::fromLocal8Bit(std::strerror(error))),
                       error);
}

} // namespace

// Gives nothing both for a payload that is not a user message and for one whose text items were
// all injected, so neither counts as something the user said. Two kept items "a" and "b" become
// one text with a line feed between them.
std::optional<QString> usageUserText(const Json &payload)
{
    const Json *content = jsonMember(payload, "content");
    if (jsonMemberText(payload, "type") != QLatin1String("message")
        || jsonMemberText(payload, "role") != QLatin1String("user") || !content || !content->is_array())
        return std::nullopt;
    QStringList kept;
    for (const Json &item : *content) {
        const QString type = jsonMemberText(item, "type");
        const std::optional<QString> text = jsonMemberAs<QString>(item, "text");
        if ((type == QLatin1String("input_text") || type == QLatin1String("text")) && text
            && !startsWithInjected(*text))
            kept.push_back(*text);
    }
    if (kept.isEmpty())
        return std::nullopt;
    return kept.join(QLatin1Char('\n'));
}

UsageAuditParser::UsageAuditParser(const QString &turnId) : m_turn(turnId.toStdString()) {}

void UsageAuditParser::feed(QByteArrayView line)
{
    const Markers markers = markersOf(std::string_view(line.data(), std::size_t(line.size())));
    if (!markers.any)
        return;
    const std::optional<Json> decoded = decodeLine(line);
    if (!decoded) {
        if (markers.tokenCount && inTurn())
            m_incomplete = true;
        return;
    }
    const Json *payload = jsonMember(*decoded, "payload");
    if (!payload || !payload->is_object())
        return;
    record(jsonMemberAs<std::string>(*decoded, "type").value_or(std::string()), *payload);
}

void UsageAuditParser::record(const std::string &type, const Json &payload)
{
    if (type == "turn_context") {
        const std::optional<std::string> model = jsonMemberAs<std::string>(payload, "model");
        if (jsonMemberAs<std::string>(payload, "turn_id") == m_turn && model) {
            // The comparison has to come before the assignment: m_model ends up as the turn's
            // latest model, while m_mixed stays set after a single change.
            if (m_model && *m_model != *model)
                m_mixed = true;
            m_model = model;
        }
        return;
    }
    if (type == "response_item") {
        userItem(payload);
        return;
    }
    if (type != "event_msg")
        return;
    const std::string event = jsonMemberAs<std::string>(payload, "type").value_or(std::string());
    if (event == "task_started") {
        // Each start replaces the current turn, whichever turn it names; the end events below
        // leave m_current alone.
        m_current = jsonMemberAs<std::string>(payload, "turn_id");
        if (inTurn()) {
            m_started = true;
            // Empty if no total has been read yet, for instance when the tail begins shortly
            // before the turn; tokenCount() then derives the baseline from the first step.
            m_baseline = m_lastTotal;
        }
    } else if (event == "token_count") {
        if (const Json *info = jsonMember(payload, "info"); info && info->is_object())
            tokenCount(*info);
    } else if (event == "task_complete" || event == "task_interrupted" || event == "turn_aborted") {
        // Matched by the event's own turn_id, so the end is recorded even if the turn's start was
        // not read.
        if (jsonMemberAs<std::string>(payload, "turn_id") == m_turn) {
            m_finished = true;
            m_status = event == "task_complete" ? "completed" : "interrupted";
        }
    }
}

void UsageAuditParser::userItem(const Json &payload)
{
    if (const std::optional<QString> text = usageUserText(payload)) {
        // A message without a signal of its own takes over the previous one, also across turns.
        // Within the audited turn the latest message decides m_operation.
        std::optional<QString> signal = usageCategorySignal(*text);
        if (!signal)
            signal = m_lastSignal;
        if (inTurn())
            m_operation = signal;
        m_lastSignal = signal;
    }
    if (inTurn() && jsonMemberText(payload, "type") == QLatin1String("function_call")
        && subAgentCall(jsonMemberText(payload, "name")))
        m_children = true;
}

void UsageAuditParser::tokenCount(const Json &info)
{
    const Json *givenTotal = jsonMember(info, "total_token_usage");
    const Json *givenLast = jsonMember(info, "last_token_usage");
    const std::optional<UsageCounters> total = givenTotal ? usageCounters(*givenTotal) : std::nullopt;
    const std::optional<UsageCounters> last = givenLast ? usageCounters(*givenLast) : std::nullopt;
    // The agent repeats its totals without a step; that measures nothing.
    if (total && !last && total == m_lastTotal)
        return;
    // One half of the pair is not enough to measure a step. m_lastTotal keeps its older value
    // here.
    if (!total || !last) {
        if (inTurn())
            m_incomplete = true;
        return;
    }
    if (inTurn()) {
        // The first total less its own step is what stood before the turn: a total of 1200 with a
        // step of 200 gives a baseline of 1000, and a later total of 1500 then makes 500 for the
        // turn.
        if (!m_baseline && m_started)
            m_baseline = usageCountersDifference(*total, *last);
        if (m_baseline) {
            // Replaced rather than added up, because the total already contains the earlier steps.
            // When no difference can be formed, the last good counts stay and the turn is marked
            // incomplete.
            if (const std::optional<UsageCounters> counts = usageCountersDifference(*total, *m_baseline))
                m_counts = counts;
            else
                m_incomplete = true;
        }
        m_maxStepInput = std::max(m_maxStepInput, (*last)[0]);
    }
    // Kept outside the audited turn too, since the total of the turn before becomes the baseline
    // at task_started.
    m_lastTotal = total;
}

// Nothing without counts; values that were never seen become JSON null. Quality drops to "partial"
// once a count was missed or a sub-agent was called, even though counts are given.
std::optional<Json> UsageAuditParser::result() const
{
    if (!m_counts)
        return std::nullopt;
    return Json{
        {"counts", usageCountsJson(*m_counts)},
        {"quality", m_started && !m_incomplete && !m_children ? "reported" : "partial"},
        {"max_step_input_tokens", m_maxStepInput},
        {"model", m_model ? Json(*m_model) : Json()},
        {"mixed_models", m_mixed},
        {"finished", m_finished},
        {"status", m_status ? Json(*m_status) : Json()},
        {"children", m_children},
        {"baseline", m_baseline ? usageCountsJson(*m_baseline) : Json()},
        {"operation", m_operation ? Json(m_operation->toStdString()) : Json()},
    };
}

bool usageLogAllowed(const QString &agentHome, const QString &path)
{
    if (!path.endsWith(QLatin1String(".jsonl")))
        return false;
    struct stat info {};
    // lstat() looks at the last path component itself, which must not be a link. Links in the
    // directories above are resolved by canonicalFilePath() below, which is empty for a path that
    // does not exist.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || S_ISLNK(info.st_mode))
        return false;
    const QString home = QFileInfo(agentHome).canonicalFilePath();
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (home.isEmpty() || resolved.isEmpty())
        return false;
    // The closing slash matters: without it a sibling such as "sessions-old" would match as well.
    return resolved.startsWith(home + QLatin1String("/sessions/"))
        || resolved.startsWith(home + QLatin1String("/archived_sessions/"));
}

QString usageAgentHome()
{
    const QString configured = qEnvironmentVariable("CODEX_HOME");
    if (!configured.isEmpty())
        return configured;
    return QDir::homePath() + QLatin1String("/.codex");
}

namespace {

// Feeds the lines of `text` that end in a line feed, and at the end of the stream also the rest;
// gives how many bytes it took. A carriage return ends a line too, alone or before a line feed.
qsizetype feedLines(UsageAuditParser &parser, QByteArrayView text, bool last, bool &skip)
{
    const char *const begin = text.data();
    const char *const end = begin + text.size();
    const char *line = begin;
    while (line < end) {
        const char *feedAt = static_cast<const char *>(std::memchr(line, '\n', std::size_t(end - line)));
        // An unfinished line is left untaken, and the caller offers it again with more bytes
        // behind it.
        if (!feedAt && !last)
            break;
        const char *spanEnd = feedAt ? feedAt : end;
        const char *piece = line;
        while (true) {
            const char *returnAt = static_cast<const char *>(std::memchr(piece, '\r', std::size_t(spanEnd - piece)));
            const char *pieceEnd = returnAt ? returnAt : spanEnd;
            // A carriage return just before the line feed is one ending with it.
            if (!(returnAt == nullptr && piece == spanEnd && piece != line)) {
                // The flag belongs to the caller and is used up by the first piece, so exactly one
                // is dropped per log. The view points into a buffer that is overwritten later, so
                // it holds only during the call.
                if (!std::exchange(skip, false))
                    parser.feed(QByteArrayView(piece, pieceEnd - piece));
            }
            if (!returnAt)
                break;
            piece = returnAt + 1;
        }
        line = feedAt ? feedAt + 1 : end;
    }
    return line - begin;
}

// Closes the descriptor on every way out.
struct OpenLog
{
    int fd;
    ~OpenLog()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::optional<Json> usageAuditLog(const QString &path, const QString &turnId)
{
    // O_NOFOLLOW refuses a link as the last component, and O_NONBLOCK keeps the open from waiting
    // on a pipe without a writer. The type is then checked on the open descriptor, the same file
    // that is read.
    const OpenLog log{::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (log.fd < 0)
        throw logFailure("Не удалось открыть", path, errno);
    struct stat info {};
    if (::fstat(log.fd, &info) != 0 || !S_ISREG(info.st_mode))
        throw FileFailure(FileFailure::Kind::WrongType, QStringLiteral("Это не обычный файл: %1").arg(path));
    const qint64 offset = std::max<qint64>(0, qint64(info.st_size) - usageLogTail);
    // Fixed before reading, so lines the agent appends meanwhile are left out and the loop ends.
    const qint64 end = qint64(info.st_size);

    // Read as a stream in pieces of 1 MiB; a line cut by a piece waits for the next one.
    constexpr qsizetype piece = 1 << 20;
    UsageAuditParser parser(turnId);
    // A tail that starts inside the file may begin in the middle of a line, which could not be
    // decoded.
    bool skip = offset > 0;
    QByteArray buffer(piece, Qt::Uninitialized);
    qsizetype held = 0;
    qint64 at = offset;
    while (true) {
        // Makes room for a whole piece behind the held bytes, so a line longer than 1 MiB grows
        // the buffer until its line feed arrives.
        if (buffer.size() - held < piece)
            buffer.resize(held + piece);
        const ssize_t read = at < end ? ::pread(log.fd, buffer.data() + held, std::size_t(std::min<qint64>(piece, end - at)), at) : 0;
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            throw logFailure("Не удалось прочитать", path, errno);
        at += read;
        held += read;
        // Zero comes at the fixed end, or earlier if the file has shrunk. This extra round hands
        // over a last line that has no line feed.
        const bool last = read == 0;
        const qsizetype taken = feedLines(parser, QByteArrayView(buffer.constData(), held), last, skip);
        if (last)
            break;
        // Moves the unfinished line to the front; memmove() because source and target may overlap.
        std::memmove(buffer.data(), buffer.constData() + taken, std::size_t(held - taken));
        held -= taken;
    }
    return parser.result();
}

} // namespace brevanta
