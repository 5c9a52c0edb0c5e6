/*
 * Sets up conversation archiving without an agent or a relay. The sync reads its thread from a
 * member that tests can replace, sends to a recorder that answers with a fixed id, and takes its
 * time from a manual clock. A test changes the thread, the signature or the failure, calls tick()
 * and then looks at the reads and the sizes of the batches sent.
 */
#pragma once

#include "app/common/failures.h"
#include "app/network/conversation_archive_sync.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/recorded_relay_calls.h"
#include "tests/support/app/run_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace brevanta::test {

inline const QString archivePath = QStringLiteral("/api/conversations/archive");

// A finished turn holding one user message per text.
inline Json threadOf(const std::vector<std::string> &texts)
{
    Json items = Json::array();
    // Ids follow the position, i0, i1 and so on, so messages stay distinct even when their texts
    // are equal.
    for (std::size_t i = 0; i < texts.size(); ++i)
        items.push_back({{"type", "userMessage"}, {"id", "i" + std::to_string(i)}, {"content", {{{"type", "text"}, {"text", texts[i]}}}}});
    return Json{{"id", "th"}, {"turns", {{{"id", "u1"}, {"status", "completed"}, {"items", items}}}}};
}

inline std::vector<std::string> shortTexts(std::size_t count)
{
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i)
        texts.push_back("m" + std::to_string(i));
    return texts;
}

class ConversationArchive : public ::testing::Test
{
protected:
    ConversationArchive()
    {
        relay.answer = [](const RecordedRelayCalls::Sent &) { return JsonObject{{"id", "a1"}}; };
    }

    ConversationArchiveSync::Conversation conversation(const QString &signature = QStringLiteral("t1|2")) const
    {
        // The fields are filled by position, so this line must follow the order of Conversation.
        // Tests vary the signature alone; "th" matches the id in threadOf.
        return {QString(), QStringLiteral("gpt"), QStringLiteral("p1"), signature, QStringLiteral("base|net"), QStringLiteral("th"), QString()};
    }

    // Runs the tick to its end, so counters and sent requests can be checked right after it.
    void tick(const QString &signature = QStringLiteral("t1|2")) { runTask(sync.tick(conversation(signature))); }

    std::vector<std::size_t> batchSizes() const
    {
        std::vector<std::size_t> sizes;
        // Sizes come in the order of sending: the default 100 messages appear as 40, 40 and 20.
        for (const auto &request : relay.sentTo(archivePath))
            sizes.push_back(request.body.at("messages").size());
        return sizes;
    }

    ManualClock clock;
    RecordedRelayCalls relay;
    Json thread = threadOf(shortTexts(100));
    bool current = true;
    // The agent's failure to read the thread, while set.
    std::optional<QString> readFailure;
    int reads = 0;
    int changes = 0;
    // Declared last because relay.call() and the clock are used while it is built, and its
    // callbacks reach the members above through `this`.
    ConversationArchiveSync sync{{relay.call(),
                                  [this](QString) -> QCoro::Task<Json> {
                                      // Counted before the failure is thrown, so a read that fails
                                      // counts as well.
                                      ++reads;
                                      if (readFailure)
                                          throw Failure(*readFailure);
                                      // Returns a copy, so the fixture's thread is still there for
                                      // the next read.
                                      co_return Json(thread);
                                  },
                                  [this] { ++changes; },
                                  [this](const QString &, const QString &, const QString &) { return current; }},
                                 clock};
};

} // namespace brevanta::test
