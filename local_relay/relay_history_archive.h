#pragma once

#include "app/common/json.h"

#include <QMap>
#include <QString>
#include <QUrlQuery>

#include <vector>

namespace brevanta::local_relay {

// The message archive of the stateful relay's conversations, in memory: what a computer archived
// of its open conversation and the VS Code chats it uploaded, each message {"item_id", "role",
// "text"} with its place in the conversation, and the pages GET
// "/api/conversations/<id>/messages" answers from it.
class RelayHistoryArchive
{
public:
    // Whether `message` is one the archive keeps: a text of "user" or "assistant" under an item id.
    static bool keepable(const Json &message);

    // The history of `conversation` with the finished messages a computer archived added, in
    // order; a message whose item id is archived already keeps its place.
    std::vector<Json> merged(const QString &conversation, const Json &messages) const;
    // The bytes `messages` take, as a budget counts them.
    static qint64 weight(const std::vector<Json> &messages);
    // The whole history of `conversation` becomes `messages`: the finished ones, then those of an
    // unfinished turn, marked "pending".
    void replace(const QString &conversation, std::vector<Json> messages);

    // Sets the history keys of a conversation's view: paging, the archive's total (its finished
    // messages, as a page counts them) and the history's (an unfinished turn's messages included,
    // as a page with pending ones counts them), whether a turn is unfinished, and a revision
    // every change moves on.
    void describe(const QString &conversation, Json &view) const;
    // The page `query` asks for ("before=<n>" or "after=<n>", "limit=<n>", and "include_pending=1"
    // for the messages of an unfinished turn too), or null when the query is malformed.
    Json page(const QString &conversation, const QUrlQuery &query) const;

private:
    // The messages of `conversation` a page counts: the finished ones, and the pending ones when
    // asked for.
    std::vector<Json> counted(const QString &conversation, bool pending) const;

    QMap<QString, std::vector<Json>> m_messages;
    QMap<QString, qint64> m_revisions;
};

} // namespace brevanta::local_relay
