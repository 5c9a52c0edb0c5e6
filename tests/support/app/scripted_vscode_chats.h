#pragma once

#include "app/host/vscode_chat_catalogue.h"

#include <QString>

#include <optional>

namespace brevanta::test {

// A VS Code chat list the test sets; a refresh counts itself, optionally waits until released,
// and then takes the entries the test queued for it.
class ScriptedVscodeChats : public VscodeChatCatalogue
{
    Q_OBJECT

public:
    JsonArray vscodeChats() const override { return chats; }
    QCoro::Task<> refreshVscodeChats() override;

    void setChats(JsonArray entries);
    // Lets a held refresh finish.
    void release();

    JsonArray chats;
    // What the next refresh lists.
    std::optional<JsonArray> nextChats;
    // A refresh waits for release() while this is set.
    bool holdRefresh = false;
    int refreshes = 0;

signals:
    void released();
};

} // namespace brevanta::test
