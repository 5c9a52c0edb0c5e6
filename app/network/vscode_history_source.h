#pragma once

#include "app/common/json.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace brevanta {

class NetworkLink;

// The paged history of one VS Code chat: read from the copy a computer uploaded to the relay, or
// held locally after reading the chat from the agent on this computer. Every field is fixed when
// the source is made.
struct VscodeHistorySource
{
    // The history scope of this source; the pages start over when it changes.
    QString id;
    // Whether the source may still be used.
    std::function<bool()> valid;
    // The status view ("conversation_id", "history_state", "archive_total", ...).
    std::function<QCoro::Task<JsonObject>()> status;
    // One page for a relay-style messages path ("...?before=41&limit=40").
    std::function<QCoro::Task<JsonObject>(QString path)> page;
    // Asks the computer to load the whole chat; the relay form only.
    std::function<QCoro::Task<>(bool force)> load;
    // The link the source belongs to; its changed() tells the reader to look again.
    QPointer<NetworkLink> link;

    // The local form over messages already held: the finished ones, then the pending ones.
    static VscodeHistorySource local(QString conversationId, JsonArray messages, std::function<bool()> valid,
                                     NetworkLink *link);
};

} // namespace brevanta
