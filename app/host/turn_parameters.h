#pragma once

#include "app/common/json.h"
#include "app/host/chat_attachment.h"

#include <QString>

#include <optional>
#include <vector>

namespace brevanta {

// The line that introduces a course task's conditions at the end of a prompt. The conversation
// never shows what follows it.
extern const QString taskContextHeading;

// The built-in instructions a managed project's thread gives the agent.
extern const QString developerInstructions;

// How freely a turn may act: review wins over full access.
struct TurnAccess
{
    bool fullAccess = false;
    bool review = false;
};

// What one turn/start carries besides the access mode.
struct TurnSettings
{
    QString threadId;
    // The project's folder: the turn's working directory and, by default, its one writable root.
    QString folder;
    QString prompt;
    // The images among them also go to the agent as image inputs, in order.
    std::vector<ChatAttachment> attachments;
    TurnAccess access;
    std::optional<QString> model;
    std::optional<QString> effort;
};

// {"approvalPolicy", "sandboxPolicy"} of the access mode for a turn in `folder`.
JsonObject accessModeParameters(const TurnAccess &access, const QString &folder);

// The parameters of turn/start.
JsonObject turnParameters(const TurnSettings &settings);

// What a thread is started or resumed with.
struct ThreadSettings
{
    QString folder;
    // The tool-server configuration {"mcp_servers": ...}; left out when none.
    std::optional<Json> config;
    // A managed project (no folder of its own) gets the built-in instructions.
    bool managed = false;
    std::optional<QString> model;
    // Set for thread/resume.
    std::optional<QString> threadId;
};

// The parameters of thread/start, or of thread/resume with a thread id.
JsonObject threadParameters(const ThreadSettings &settings);

// The prompt followed by the course task's conditions, when there are any.
QString promptWithTaskContext(const QString &prompt, const std::optional<QString> &taskContext);

// The user's message as the conversation shows it: the trimmed text and, with attachments, a
// line with a paper clip and their names.
QString visibleUserText(const QString &trimmedText, const std::vector<ChatAttachment> &attachments);

// A user message's text without the course task's conditions that its prompt carried.
std::string withoutTaskContext(const std::string &text);

} // namespace brevanta
