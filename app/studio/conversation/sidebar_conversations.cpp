/*
 * Builds the rows of the chat list from two JSON lists and decides which rows a search query
 * keeps. Projects are entered first, so that each chat can be looked up among the rows already
 * there and either written into one of them or appended as a row of its own. No state is kept
 * between calls, and the input lists are left unchanged.
 */
#include "app/studio/conversation/sidebar_conversations.h"

namespace brevanta {

namespace {

bool hasVisibleText(const Json *value)
{
    return value && value->is_string() && !QString::fromStdString(value->get<std::string>()).trimmed().isEmpty();
}

std::string projectLabel(const Json &project)
{
    // A "title" of nothing but spaces counts as absent, so "name" gets its turn; the chosen text
    // is returned untrimmed.
    for (const char *key : {"title", "name"}) {
        const Json *value = jsonMember(project, key);
        if (hasVisibleText(value))
            return value->get<std::string>();
    }
    return "Разговор";
}

std::string chatLabel(const Json &chat)
{
    const Json *name = jsonMember(chat, "name");
    return name && name->is_string() ? name->get<std::string>() : "Чат VS Code";
}

Json memberOrNull(const Json &object, const char *key)
{
    const Json *value = jsonMember(object, key);
    return value ? *value : Json();
}

// The first row that continues the chat: its project id, or the project's agent thread.
Json *rowOfChat(JsonArray &rows, const Json &chat)
{
    // An absent member reads as null, so the null checks below matter: without them a chat that
    // has no project would match the first row without an id.
    const Json projectId = memberOrNull(chat, "project_id");
    const Json chatId = memberOrNull(chat, "id");
    for (Json &row : rows) {
        if (!projectId.is_null() && memberOrNull(row, "id") == projectId)
            return &row;
        const Json threadId = memberOrNull(row, "thread_id");
        if (!threadId.is_null() && threadId == chatId)
            return &row;
    }
    return nullptr;
}

Json chatRow(const Json &chat)
{
    const Json chatId = memberOrNull(chat, "id");
    const Json projectId = memberOrNull(chat, "project_id");
    // Used only for a chat without a project: a chat id "7" gives the row id "ide:7".
    const std::string id = chatId.is_string() ? chatId.get<std::string>() : plainJson(chatId);
    // Only a JSON true counts; an absent member or the text "true" gives false.
    const Json *canContinue = jsonMember(chat, "can_continue");
    return Json{
        {"id", projectId.is_null() ? Json("ide:" + id) : projectId},
        {"label", chatLabel(chat)},
        {"directory", memberOrNull(chat, "directory")},
        {"vscode_id", chatId},
        {"from_vscode", true},
        {"can_continue", canContinue && *canContinue == true},
    };
}

} // namespace

JsonArray sidebarConversations(const JsonArray &projects, const JsonArray &vscodeChats)
{
    JsonArray rows;
    for (const Json &project : projects) {
        // An entry that is not an object still gets its row, with little more than a label.
        Json row = project.is_object() ? project : Json::object();
        row["label"] = projectLabel(project);
        rows.push_back(std::move(row));
    }
    for (const Json &chat : vscodeChats) {
        if (!chat.is_object())
            continue;
        // Rows added for earlier chats are searched too, so a second chat with the same project id
        // updates that row instead of adding another. The pointer is used before the next append,
        // which could move the rows.
        if (Json *row = rowOfChat(rows, chat)) {
            const Json *canContinue = jsonMember(chat, "can_continue");
            (*row)["from_vscode"] = true;
            (*row)["vscode_id"] = memberOrNull(chat, "id");
            (*row)["can_continue"] = canContinue && *canContinue == true;
        } else {
            rows.push_back(chatRow(chat));
        }
    }
    return rows;
}

bool sidebarRowMatches(const Json &row, const QString &query)
{
    const QString wanted = query.trimmed().toLower();
    if (wanted.isEmpty())
        return true;
    const Json *label = jsonMember(row, "label");
    const Json *directory = jsonMember(row, "directory");
    QString haystack = label && label->is_string() ? QString::fromStdString(label->get<std::string>()) : QString();
    // The space keeps a match from running over the seam: label "ab" and directory "cd" do not
    // match "bc".
    haystack += QLatin1Char(' ');
    if (directory && directory->is_string())
        haystack += QString::fromStdString(directory->get<std::string>());
    return haystack.toLower().contains(wanted);
}

} // namespace brevanta
