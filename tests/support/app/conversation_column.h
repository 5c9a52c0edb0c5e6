#pragma once

#include "app/common/json.h"

class QScrollArea;

namespace brevanta {
class PageStorage;
}

namespace brevanta::test {

// A scrolling column of message cards for message maps {"role", "text"[, "phase", "streaming"]},
// as a conversation view lays them out.
QScrollArea *conversationColumn(const JsonArray &messages, PageStorage *storage = nullptr);

// One message of each card kind: the user, a progress note, an intermediate answer, a final answer
// and an ordinary reply.
JsonArray messagesOfEveryKind();

} // namespace brevanta::test
