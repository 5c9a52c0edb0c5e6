#pragma once

#include "app/common/json.h"

#include <string>
#include <vector>

namespace brevanta::test {

// The keys of a computer's snapshot frame, in the order it must send them.
inline const std::vector<std::string> snapshotKeys{
    "type", "resource_protocol", "projects", "selected_id", "security_core_required", "security_core_protocol",
    "project_selection", "full_access", "model_selection", "account_controls", "account_browser", "account", "model",
    "effort", "thread_id", "thread_title", "app_version", "conversation_routing", "connection_status", "models",
    "file_transfer", "photo_import", "chat_attachments", "dictation", "quota", "vscode_chats", "vscode_error",
    "vscode_checked_at", "messages", "phase", "busy", "files", "codex_connected", "requests"};

// The keys of a JSON object in their order.
inline std::vector<std::string> keysOf(const Json &object)
{
    std::vector<std::string> keys;
    for (const auto &item : object.items())
        keys.push_back(item.key());
    return keys;
}

} // namespace brevanta::test
