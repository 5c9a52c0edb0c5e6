#pragma once

#include "app/common/completion.h"
#include "app/common/json.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace brevanta::test {

// A relay conversation's archive in memory, answering the scrollback's page paths as the relay
// does: the newest page for "before=0", pages before or after a cursor, "limit" items at most.
// A test may change a reply before it leaves, or hold replies until it lets them go.
class HistoryPages
{
public:
    explicit HistoryPages(QString conversationId);

    // Appends items numbered from the next sequence, alternating user and assistant.
    void addMessages(int count, const std::string &textPrefix = "сообщение ", bool pending = false);
    void addMessage(Json item);
    JsonArray &items() { return m_items; }

    // The loader to give the scrollback.
    std::function<QCoro::Task<JsonObject>(QString path)> loader();
    // The reply for a path as the relay would give it.
    JsonObject reply(const QString &path) const;

    // Applied to every reply before it leaves.
    std::function<void(JsonObject &)> tamper;
    // Replies wait until release() while set.
    void hold();
    void release();
    const QStringList &paths() const { return m_paths; }
    int limit = 40;

private:
    QString m_conversationId;
    JsonArray m_items;
    QStringList m_paths;
    std::shared_ptr<Completion> m_gate;
};

// A text of `units` UTF-16 code units, so that its cost is known.
std::string textOfUnits(std::int64_t units, char fill = 'a');

} // namespace brevanta::test
