/*
 * Checks how WriteSequence orders writes of successive states: numbers come from next(), and run()
 * performs a write, skips it as superseded or gives up waiting. One test uses a single thread, the
 * other a second thread stuck inside its write.
 */
#include "app/common/write_sequence.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace brevanta {
namespace {

using namespace std::chrono_literals;

TEST(WriteSequence, AnOlderStateNeverReplacesANewerOneAndAFailedWriteCountsForNothing)
{
    WriteSequence writes;
    std::string file;
    const quint64 first = writes.next();
    const quint64 second = writes.next();
    EXPECT_EQ(writes.newest(), second);

    EXPECT_THROW(writes.run(second, [] { throw std::runtime_error("disk full"); }), std::runtime_error);
    // Had the failed write counted, the older state would be taken for covered and lost.
    EXPECT_FALSE(writes.written(first)) << "a failed write leaves the older state free to go";

    EXPECT_EQ(writes.run(second, [&] { file = "second"; }), WriteSequence::Outcome::Written);
    EXPECT_EQ(writes.run(first, [&] { file = "first"; }), WriteSequence::Outcome::Superseded);
    EXPECT_EQ(file, "second");
    // The first state was never written itself; it counts because a newer one was.
    EXPECT_TRUE(writes.written(first));
    EXPECT_FALSE(writes.written(writes.next()));
}

TEST(WriteSequence, AWaitWithALimitGivesUpOnAWriteThatHangsAndGoesOnOnceItEnded)
{
    WriteSequence writes;
    const quint64 older = writes.next();
    const quint64 newer = writes.next();
    std::promise<void> entered;
    std::promise<void> finish;
    std::thread hanging([&] {
        writes.run(older, [&] {
            entered.set_value();
            finish.get_future().wait();
        });
    });
    // Makes sure that the older write is already running before the newer one tries.
    entered.get_future().wait();

    bool ran = false;
    EXPECT_EQ(writes.run(newer, [&] { ran = true; }, 0ms), WriteSequence::Outcome::TimedOut);
    EXPECT_FALSE(ran);

    finish.set_value();
    // The 20 seconds are only an upper limit; the write can go ahead once the older one ends.
    EXPECT_EQ(writes.run(newer, [&] { ran = true; }, 20s), WriteSequence::Outcome::Written);
    hanging.join();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(writes.written(newer));
}

} // namespace
} // namespace brevanta
