#pragma once

#include "app/common/json.h"
#include "app/usage/usage_values.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <string>

namespace brevanta {

// The agent's session log, read to measure one turn from the log's own counters. Each line is a
// JSON record {"type", "payload"}; only the records that name turns, models, user messages,
// sub-agent calls and token counts matter, and a line naming none of them is never decoded.

// The most of a log's tail that an audit reads.
inline constexpr qint64 usageLogTail = 16 * 1024 * 1024;

// The user's own text of a "response_item" payload: the texts of its "input_text" and "text"
// items joined by line feeds, leaving out the instructions the agent injects; else nothing.
std::optional<QString> usageUserText(const Json &payload);

// Measures one turn of a log fed line by line, oldest first.
class UsageAuditParser
{
public:
    explicit UsageAuditParser(const QString &turnId);

    // One line without its ending; bytes that are not UTF-8 read as replacement characters.
    void feed(QByteArrayView line);
    // {"counts", "quality", "max_step_input_tokens", "model", "mixed_models", "finished",
    // "status", "children", "baseline", "operation"}, or nothing when the log did not measure
    // the turn.
    std::optional<Json> result() const;

private:
    void record(const std::string &type, const Json &payload);
    void userItem(const Json &payload);
    void tokenCount(const Json &info);
    bool inTurn() const { return m_current && *m_current == m_turn; }

    std::string m_turn;
    std::optional<std::string> m_current;
    bool m_started = false;
    bool m_finished = false;
    std::optional<std::string> m_status;
    std::optional<UsageCounters> m_counts;
    std::optional<UsageCounters> m_baseline;
    std::optional<UsageCounters> m_lastTotal;
    std::int64_t m_maxStepInput = 0;
    std::optional<std::string> m_model;
    bool m_mixed = false;
    bool m_children = false;
    bool m_incomplete = false;
    std::optional<QString> m_operation;
    std::optional<QString> m_lastSignal;
};

// Whether an audit may open `path`, the log the agent named: it ends in ".jsonl", is no symbolic
// link itself, and resolves into "sessions/" or "archived_sessions/" of the resolved `agentHome`.
bool usageLogAllowed(const QString &agentHome, const QString &path);
// The agent's home: CODEX_HOME, else ".codex" in the home directory.
QString usageAgentHome();

// Reads the last 16 MiB of the log at `path` (never through a symbolic link) and measures
// `turnId`; a partial first line is dropped when reading began after the start. Throws a
// FileFailure when the file cannot be read.
std::optional<Json> usageAuditLog(const QString &path, const QString &turnId);

} // namespace brevanta
