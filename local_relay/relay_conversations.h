#pragma once

#include "app/common/json.h"

#include <QString>

#include <optional>
#include <vector>

namespace brevanta::local_relay {

// An account's relay conversations on the stateful relay: one per computer, folder and agent
// thread, its id derived from these three, made when the computer publishes a snapshot whose
// selected folder runs in a thread (a folder without a thread has no conversation yet, so the
// first task in it goes to the computer's plain command route). Also the account's shared
// selection: the current conversation and its revision, moved by "select" with the revision the
// device last saw.
class RelayConversations
{
public:
    struct Conversation
    {
        QString id;
        QString host;
        QString project;
        QString thread;
    };

    // The computer `host` published `snapshot`.
    void observe(const QString &host, const Json &snapshot);
    // The conversation of `thread` in folder `project` on `host`, made when there is none yet.
    const Conversation &ensure(const QString &host, const QString &project, const QString &thread);
    // The id ensure() gives that conversation.
    static QString idOf(const QString &host, const QString &project, const QString &thread);

    const Conversation *find(const QString &id) const;
    // The newest conversation of `project` on `host`.
    const Conversation *resolve(const QString &host, const QString &project) const;
    // The account's current conversation, none until a device selected one.
    const Conversation *current() const;
    qint64 revision() const { return m_revision; }

    // Makes `id` the current conversation as `request` ({} or {"expected_revision", "request_id"})
    // asks; the revision after it, or none when the expected revision is stale. A repeat of the
    // request that moved the selection last answers as it did.
    std::optional<qint64> select(const QString &id, const Json &request);

    // The view of `conversation` through the latest `snapshot` of its computer: the snapshot
    // shows this conversation only while the computer still has its folder and thread selected.
    Json view(const Conversation &conversation, const Json &snapshot, bool online) const;

private:
    std::vector<Conversation> m_conversations;
    std::optional<QString> m_current;
    qint64 m_revision = 0;
    QString m_lastRequest;
};

} // namespace brevanta::local_relay
