#pragma once

#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/trust/linux_security_ingress.h"
#include "tests/app/trust/broker_reply_rows.h"
#include "tests/support/app/outside_reply_cases.h"
#include "tests/support/app/tampering_broker.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <iostream>
#include <string>

namespace brevanta::test {

// What one run of the code that reads a broker's reply came to.
struct BrokerOutcome
{
    bool done = false;
    // The Failure a person is shown.
    QString failure;
    // An exception that is no failure of the application's own: it would reach the event loop.
    std::string escaped;
};

inline BrokerOutcome attemptReading(const std::function<void()> &run)
{
    try {
        run();
        return {true, {}, {}};
    } catch (const Failure &failure) {
        return {false, failure.message(), {}};
    } catch (const std::exception &other) {
        return {false, {}, other.what()};
    }
}

// The reply of `bytes`, or null when they are no JSON.
inline Json changedBrokerReply(const std::string &bytes)
{
    try {
        return parseJson(bytes, bytes.size() + 1);
    } catch (const ValidationFailure &) {
        return Json();
    }
}

// Whether the reply lets an action go on: keystead's "allowed" member, true.
inline bool allows(const Json &reply)
{
    return LinuxSecurityIngress::allowed(reply);
}

using BrokerReplyJudge = std::function<void(const Json &changed, const BrokerOutcome &outcome)>;

// Hands the reader every change of the row of `op` through `hand`, which makes the next reply to
// `op` that change and gives back the bytes the reader was handed, once it ran (empty when it
// never asked). Every run ends done or failed in Russian, never with another exception; `judge`
// holds each run to the reply it was handed. Reports how many cases ran and how long they took.
inline void handEveryChange(const std::string &op, const std::function<void(const ReplyVariant &)> &hand,
                            const std::function<std::optional<std::string>()> &handed, const std::function<void()> &run,
                            const BrokerReplyJudge &judge)
{
    QElapsedTimer timer;
    timer.start();
    int cases = 0;
    for (const ReplyVariant &variant : outsideReplyCases(brokerReplyRow(op).valid)) {
        SCOPED_TRACE(op + " " + describe(variant));
        ++cases;
        hand(variant);
        const BrokerOutcome outcome = attemptReading(run);
        EXPECT_EQ(outcome.escaped, "");
        if (!outcome.failure.isEmpty())
            EXPECT_TRUE(inRussian(outcome.failure)) << outcome.failure.toStdString();
        const std::optional<std::string> bytes = handed();
        EXPECT_TRUE(bytes.has_value()) << "the reader never asked";
        judge(changedBrokerReply(bytes.value_or(std::string())), outcome);
    }
    std::cout << op << ": " << cases << " replies in " << timer.elapsed() << " ms\n";
}

// Runs `run` once with keystead's own reply to `op`, which must have the shape of its row, then
// once with each change of the row's reply (the same change made of the live one), and once more
// unchanged: the program goes on answering.
inline void driveBrokerOp(TamperingBroker &broker, const std::string &op, const std::function<void()> &run,
                          const BrokerReplyJudge &judge)
{
    Json live;
    broker.tamper(op, [&live](const Json &reply) {
        live = reply;
        return reply.dump();
    });
    const BrokerOutcome first = attemptReading(run);
    ASSERT_TRUE(first.done) << op << ": " << first.failure.toStdString() << first.escaped;
    ASSERT_GT(broker.changed(), 0) << "the reader never asked " << op;
    EXPECT_TRUE(sameShape(brokerReplyRow(op).valid, live)) << op << " as keystead gives it: " << live.dump().substr(0, 600);

    std::optional<std::string> handed;
    const auto hand = [&](const ReplyVariant &variant) {
        handed.reset();
        broker.tamper(op, [&handed, change = broker.sameChange(variant)](const Json &reply) {
            handed = change(reply);
            return *handed;
        });
    };
    handEveryChange(op, hand, [&handed] { return handed; }, run, judge);
    broker.tamper(std::nullopt);
    const BrokerOutcome after = attemptReading(run);
    EXPECT_TRUE(after.done) << op << " after its cases: " << after.failure.toStdString() << after.escaped;
}

// As driveBrokerOp, for an op whose valid reply keystead gives only after a setup the test does
// not make: the row's own reply stands in for keystead's, and its changes are handed as they are,
// through the program's own broker connection.
inline void driveRowOp(TamperingBroker &broker, const std::string &op, const std::function<void()> &run,
                       const BrokerReplyJudge &judge)
{
    std::optional<std::string> handed;
    const auto hand = [&](const std::string &bytes) {
        handed.reset();
        broker.tamper(op, [&handed, bytes](const Json &) {
            handed = bytes;
            return bytes;
        });
    };
    hand(brokerReplyRow(op).valid.dump());
    const BrokerOutcome first = attemptReading(run);
    ASSERT_TRUE(first.done) << op << ": " << first.failure.toStdString() << first.escaped;
    handEveryChange(op, [&](const ReplyVariant &variant) { hand(variant.bytes); }, [&handed] { return handed; }, run, judge);
    hand(brokerReplyRow(op).valid.dump());
    const BrokerOutcome after = attemptReading(run);
    EXPECT_TRUE(after.done) << op << " after its cases: " << after.failure.toStdString() << after.escaped;
}

} // namespace brevanta::test
