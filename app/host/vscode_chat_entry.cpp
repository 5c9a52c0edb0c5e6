#include "app/host/vscode_chat_entry.h"

#include "app/common/crypto.h"
#include "app/common/json_members.h"
#include "app/control/visible_messages.h"
#include "app/host/project_paths.h"

#include <algorithm>

namespace brevanta {

namespace {

constexpr qsizetype nameLimit = 120;
constexpr qsizetype messageTextLimit = 1500;
constexpr std::size_t messageLimit = 8;

// The first `limit` code points of the text.
std::string cutToCodePoints(const QString &text, qsizetype limit)
{
    const std::u32string points = text.toStdU32String();
    return QString::fromStdU32String(points.substr(0, std::size_t(std::min<qsizetype>(limit, qsizetype(points.size())))))
        .toStdString();
}

QString entryName(const Json &record)
{
    for (const char *key : {"name", "preview"}) {
        if (const std::optional<QString> name = jsonMemberTextForm(record, key))
            return *name;
    }
    return QStringLiteral("Чат VS Code");
}

QString chatUserText(const Json &item)
{
    QStringList parts;
    for (const Json &part : jsonField<JsonArray>(item, "content").value) {
        if (jsonField<std::string>(part, "type").value == "text")
            parts.append(jsonField<QString>(part, "text").value);
    }
    return parts.join(QLatin1Char('\n'));
}

} // namespace

QString vscodeChatProjectId(const QString &threadId)
{
    return QStringLiteral("vscode-") + sha256Hex(threadId.toUtf8());
}

Json vscodeChatEntry(const Json &record, const QStringList &projectRoots)
{
    const QString threadId = jsonField<QString>(record, "id").value;
    const QString directory = jsonMemberTextForm(record, "cwd").value_or(QString());
    const bool inRoot = !directory.isEmpty() && std::any_of(projectRoots.begin(), projectRoots.end(), [&](const QString &root) {
        return hostPathWithin(directory, root);
    });
    const Json *updatedAt = jsonMember(record, "updatedAt");
    return Json{
        {"id", threadId.toStdString()},
        {"project_id", vscodeChatProjectId(threadId).toStdString()},
        {"directory", directory.toStdString()},
        {"archived", jsonField<bool>(record, "_archived").value},
        {"can_continue", inRoot},
        {"name", cutToCodePoints(entryName(record), nameLimit)},
        {"updated_at", updatedAt ? *updatedAt : Json()},
        {"status", "unknown"},
        {"status_label", "Текущее выполнение в VS Code неизвестно"},
        {"messages", Json::array()},
    };
}

JsonArray vscodeChatMessages(const Json &thread)
{
    JsonArray messages;
    for (const Json &turn : jsonField<JsonArray>(thread, "turns").value) {
        for (const Json &item : jsonField<JsonArray>(turn, "items").value) {
            const std::string type = jsonField<std::string>(item, "type").value;
            const bool user = type == "userMessage";
            if (!user && type != "agentMessage")
                continue;
            const QString text = user ? chatUserText(item) : jsonField<QString>(item, "text").value;
            if (text.isEmpty())
                continue;
            Json message{{"role", user ? "user" : "assistant"}, {"text", cutToCodePoints(text, messageTextLimit)}};
            if (!user) {
                if (const std::optional<std::string> phase = visibleAssistantPhase(item.value("phase", Json())))
                    message["phase"] = *phase;
            }
            messages.push_back(std::move(message));
        }
    }
    if (messages.size() > messageLimit)
        messages.erase(messages.begin(), messages.end() - std::ptrdiff_t(messageLimit));
    return messages;
}

Json lastTurnStatus(const Json &thread)
{
    const JsonArray turns = jsonField<JsonArray>(thread, "turns").value;
    if (turns.empty())
        return Json();
    const Json *status = jsonMember(turns.back(), "status");
    return status ? *status : Json();
}

} // namespace brevanta
