#pragma once

#include "app/common/json.h"
#include "local_relay/relay_access.h"
#include "local_relay/relay_double.h"
#include "local_relay/relay_history_archive.h"

#include <QHash>
#include <QString>

#include <functional>
#include <vector>

namespace brevanta::local_relay {

// The VS Code chats the computers mirror to the stateful relay. A computer posts its chat
// catalogue to POST "/api/vscode-history/catalog" and is given a relay conversation per chat;
// any device of the account pages a computer's catalogue (GET "/api/vscode-history/catalog?
// host_id=") and resolves a chat to its conversation (GET "/api/vscode-history/resolve"). Reading
// a chat's history asks for it (POST "/api/vscode-history/<id>/load"); the computer finds the
// chats asked for in GET "/api/vscode-history/work" and uploads each whole with begin, batch and
// finish, after which the conversation's view (GET "/api/conversations/<id>") and its pages tell
// it, until the chat changes on the computer again.
class RelayVscodeHistory
{
public:
    // `online` tells whether a computer's bridge is up now.
    RelayVscodeHistory(RelayDouble &relay, RelayAccess access, RelayHistoryArchive &archive,
                       std::function<bool(const QString &host)> online);

    // The view of VS Code conversation `id` for the caller of `request`, or null when it is none
    // of the caller's account.
    Json view(const QString &id, const RelayRequest &request) const;

private:
    struct Chat
    {
        QString host;
        QString thread;
        QString conversation;
        // What the computer said of it last: title, project, archived, native revision.
        Json entry;
        // "not_loaded", "queued", "loading", "ready", "stale" or "error".
        QString state = QStringLiteral("not_loaded");
        std::int64_t generation = 0;
        // The native revision the history was uploaded at, and the one an upload now takes.
        QString uploaded;
        QString uploading;
        QString upload;
        std::vector<Json> terminal;
        std::vector<Json> pending;
    };

    RelayReply catalogue(const RelayRequest &request);
    RelayReply catalogPage(const RelayRequest &request) const;
    // The bytes the chats of computer `host` would take with catalogue `items` kept.
    qint64 catalogueWeight(const QString &host, const Json &items) const;
    RelayReply resolve(const RelayRequest &request) const;
    RelayReply work(const RelayRequest &request) const;
    RelayReply load(const RelayRequest &request);
    RelayReply begin(const RelayRequest &request);
    RelayReply batch(const RelayRequest &request);
    RelayReply finish(const RelayRequest &request);

    // The chat of the request's conversation id whose computer the caller is, or null with the
    // refusal to give; with `anyDevice`, any device of the computer's account may ask.
    Chat *chatOf(const RelayRequest &request, RelayReply &refusal, bool anyDevice = false);
    // That chat when the request names its upload in progress, else null with the refusal to give.
    Chat *uploadingChat(const RelayRequest &request, RelayReply &refusal);
    // The budget key of what an upload of `chat` holds until it finishes.
    static QString uploadKey(const Chat &chat);
    // Lets go of what an upload of `chat` held.
    void dropUpload(Chat &chat);
    // Whether the caller of `request` may read what computer `host` mirrored.
    bool readable(const RelayRequest &request, const QString &host) const;

    RelayAccess m_access;
    RelayHistoryArchive &m_archive;
    std::function<bool(const QString &)> m_online;
    // In the order the computers listed them, and the place of each by its computer and thread.
    std::vector<Chat> m_chats;
    QHash<QString, std::size_t> m_chatPlaces;
    int m_lastUpload = 0;
};

} // namespace brevanta::local_relay
