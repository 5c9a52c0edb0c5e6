#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/relay/relay_call.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace brevanta {

// Mirrors the visible messages of the finished turns of the conversation open in the studio to
// the relay ("/api/conversations/archive"), so that remote controls can page through all of it.
// The link ticks it on every snapshot it publishes; it has no timer of its own. A pass sends the
// whole list again, in batches, and at most one pass starts per 15 s.
class ConversationArchiveSync : public QObject
{
    Q_OBJECT

public:
    // What the uploader takes from its link.
    struct Link
    {
        RelayCall call;
        // The agent thread by id, after the link checked it may mirror this profile's history.
        std::function<QCoro::Task<Json>(QString threadId)> readThread;
        std::function<void()> changed;
        // Whether the link still shows this conversation under this scope.
        std::function<bool(const QString &scope, const QString &projectId, const QString &threadId)> current;
    };

    // The conversation a tick asks to mirror, as the link sees it at that moment.
    struct Conversation
    {
        QString effort;
        QString model;
        QString projectId;
        // "<last completed turn id>|<number of messages held>": a new value means new history.
        QString signature;
        QString scope;
        QString threadId;
        QString title;
    };

    ConversationArchiveSync(Link link, Clock &clock);

    // Starts a pass and completes with it, unless one runs, this conversation was already
    // mirrored in this state, or the last pass started less than 15 s ago. Never fails.
    QCoro::Task<> tick(Conversation conversation);
    // Stops for good: a running pass makes no further request.
    void dispose();

    bool running() const { return m_running; }

private:
    QCoro::Task<> pass(Conversation conversation);
    QCoro::Task<> upload(const Conversation &conversation);
    // Sends the batch unless it is empty or the conversation moved; empties it once the relay
    // took it.
    QCoro::Task<> flush(const Conversation &conversation, const JsonObject &base, JsonArray &batch);
    bool stopped(const Conversation &conversation) const;

    Link m_link;
    Clock &m_clock;
    bool m_disposed = false;
    bool m_running = false;
    std::optional<QString> m_lastArchivedKey;
    std::optional<qint64> m_nextStartMs;
};

} // namespace brevanta
