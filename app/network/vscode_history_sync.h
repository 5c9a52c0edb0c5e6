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

// Mirrors this computer's VS Code chats to the relay: a pass checks that the local history
// belongs to the signed-in network, uploads the chat catalogue when it changed, asks the relay
// which conversations it wants and uploads each in a begin / batch / finish exchange. The link
// ticks it every 3 s while its bridge is up and on every snapshot it publishes.
class VscodeHistorySync : public QObject
{
    Q_OBJECT

public:
    // What the uploader takes from its link.
    struct Link
    {
        RelayCall call;
        // The history scope ("<relay base>|<network id>|<device id>"), or none while the link
        // may not mirror anything.
        std::function<std::optional<QString>()> scope;
        // The controller's own chat entries.
        std::function<const JsonArray &()> chats;
        // Records the relay's conversation id on the catalogue entries of a thread.
        std::function<void(const Json &threadId, const Json &conversationId)> linkConversation;
        std::function<QCoro::Task<Json>(QString threadId)> readThread;
        // Fails unless the profile's history belongs to the signed-in network.
        std::function<void()> ensureOwner;
        // Reloads the chat list unless it is fresh.
        std::function<QCoro::Task<>()> refreshChats;
        std::function<void()> changed;
    };

    VscodeHistorySync(Link link, Clock &clock);

    // Runs one pass unless one runs, the uploader is disposed, there is no scope, or the last
    // pass started less than 3 s ago. Never fails: a failed pass is retried by a later tick.
    QCoro::Task<> tick();
    // Stops for good: a running pass sends nothing further.
    void dispose();

    bool running() const { return m_running; }

private:
    QCoro::Task<> pass(QString scope);
    QCoro::Task<> uploadCatalog(QString scope);
    QCoro::Task<> uploadConversation(QString scope, Json work);
    QCoro::Task<> sendMessages(QString scope, QString id, JsonObject ticket, JsonArray messages, bool pending);
    QCoro::Task<> finish(QString id, JsonObject ticket, std::int64_t expected, bool failed);
    // Ends the pass quietly when it no longer runs under `scope`.
    void requireCurrent(const QString &scope) const;
    bool hasChat(const Json &threadId);

    Link m_link;
    Clock &m_clock;
    bool m_disposed = false;
    bool m_running = false;
    std::optional<QString> m_lastCatalog;
    std::optional<qint64> m_nextRunMs;
};

} // namespace brevanta
