/*
 * Drives a served broker over socket connections and checks what it answers to `prepare`,
 * `dispatch` and `result`. A test prepares an intent to get its signed envelope, then sends both
 * back in a dispatch; the server answers with an interim line, waits for the client's finish line
 * and closes with a signed receipt. Requests turned down before admission get a plain refusal and
 * leave no result behind, while admitted ones keep an outcome that later queries return. The last
 * tests replace the wall clock and use a second connection to show that the server lock is held
 * during both waits.
 */
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "security/broker/profile_audit.h"
#include "security/encoding.h"
#include "tests/security/broker/broker_fixture.h"
#include "tests/security/broker/dispatch_client.h"
#include "tests/security/broker/joined_computers.h"

namespace keystead {
namespace {

using namespace std::chrono_literals;
using test::AdmittedLine;
using test::BrokerFixture;
using test::DispatchThrough;
using test::Exchange;
using test::FinishLine;
using test::OpRequest;
using test::PrepareLine;
using test::ReceiptOf;
using test::RequestLine;
using test::ServedConnection;

// Compared byte for byte with the whole reply. It has two members and no receipt, so ReceiptOf
// would throw on it.
std::string refusal(const std::string &code)
{
    return "{\"admitted\":false,\"code\":\"" + code + "\"}\n";
}

Intent localIntent(const std::string &id)
{
    return test::RunIntent(id, "dev1", "dev1", "net1");
}

// A served broker of "dev1" and the envelopes it prepares for its own commands.
struct DispatchingBroker : BrokerFixture
{
    // One test closes this server and puts a reopened one in its place, so the helpers below read
    // the pointer anew at each call.
    std::shared_ptr<Server> server;

    explicit DispatchingBroker(WallClock clock = SystemWallClock()) : server(open(kExchangeLimit, std::move(clock))) {}

    // EnvelopeOf throws when the broker refuses, so a test stops here instead of dispatching an
    // empty envelope.
    Envelope prepare(const Intent &intent) const { return test::EnvelopeOf(Exchange(server, PrepareLine(intent))); }

    Outcome outcomeOf(const std::string &finalLine) const
    {
        return test::OpenedReceipt(ReceiptOf(finalLine), server->Policy().deviceKey).outcome;
    }

    // The final line of a dispatch whose client answers `finishLine` after the interim line.
    std::string dispatch(const Intent &intent, const Envelope &envelope, const std::string &finishLine) const
    {
        ServedConnection connection(server);
        return DispatchThrough(connection.client(), AdmittedLine("dispatch", intent, envelope), finishLine);
    }

    // An envelope for the payload of `payloadIntent`, its command changed by `change` and signed
    // again with the device key.
    template <class Change>
    Envelope resigned(const Envelope &envelope, const Intent &payloadIntent, Change change) const
    {
        // Starting from the prepared command keeps every field that neither the new hash nor
        // `change` touches.
        Command command;
        Strict(AsText(Decode(envelope.request.command.body, -1)), command);
        const std::string payload = Canonical(payloadIntent);
        // The prepared hash belongs to another payload. With a matching one the request gets past
        // the payload check and reaches the comparison of intent and command. It is set before
        // `change` runs, so `change` could still override it.
        command.payloadHash = Hash(AsBytes(payload));
        change(command);
        const SecretBytes deviceKey = DecodeSecret(test::CredentialsOf(dir).device, 64);
        // The grant stays as issued; only the command gets a new signature.
        return {{envelope.request.grant, Sign(command, deviceKey.view())}, Encode(AsBytes(payload))};
    }
};

// The wall clock moved by an offset that the test sets. Its sleep waits at the gate when
// one is set, then moves the offset on instead of waiting.
class ShiftedClock
{
public:
    // Both functions capture `this`, so the ShiftedClock must outlive the server that uses them.
    // Tests declare it before the broker for that reason.
    WallClock clock()
    {
        return {[this] { return std::chrono::system_clock::now() + std::chrono::nanoseconds(m_offset.load()); },
                [this](std::chrono::system_clock::duration span) {
                    // Stored before the promise is fulfilled, which lets the test thread read it
                    // after its wait without a lock.
                    m_slept = span;
                    // A promise can be fulfilled once, so a second sleep on the same clock would
                    // throw.
                    m_sleeping.set_value();
                    m_gate.wait();
                    // Makes the wait appear to have passed. With an offset of -3 s and a sleep of
                    // 2.6 s the offset becomes -0.4 s, and the server sees the time it was waiting
                    // for.
                    m_offset += std::chrono::nanoseconds(span).count();
                }};
    }
    void shift(std::chrono::nanoseconds by) { m_offset += by.count(); }
    // Waits until the server sleeps, and returns how long it asked to.
    std::chrono::system_clock::duration sleeping()
    {
        // get_future may be called once per promise, so a test can call this once per clock.
        m_sleeping.get_future().wait();
        return m_slept;
    }
    void wake() { m_open.set_value(); }

private:
    // Atomic because the test shifts it while the server may be reading the time.
    std::atomic<std::int64_t> m_offset{0};
    std::chrono::system_clock::duration m_slept{};
    std::promise<void> m_sleeping;
    std::promise<void> m_open;
    // Taken from `m_open`, which must therefore be declared first. Once opened, the gate stays
    // open.
    std::shared_future<void> m_gate = m_open.get_future().share();
};

// True when the client has something to read within the time.
bool replied(test::SocketClient &client, std::chrono::milliseconds within)
{
    pollfd entry{client.fd(), POLLIN, 0};
    // A closed connection counts as readable too. A timeout gives 0 and an error -1, and both read
    // as no reply.
    return ::poll(&entry, 1, static_cast<int>(within.count())) == 1;
}

// A status request on another connection is answered only after `finishDispatch` has taken
// the dispatch that holds the server lock to its final line.
void expectStatusHeldBy(const DispatchingBroker &b, const std::function<std::string()> &finishDispatch)
{
    // The dispatch must already hold the lock when this is called, either past its interim line or
    // asleep on the clock; otherwise the status request could be served first.
    ServedConnection status(b.server);
    status.client().send(RequestLine(OpRequest("status")));
    // Silence alone could also mean a lost request; the status reply read at the end shows that it
    // was only held up.
    EXPECT_FALSE(replied(status.client(), 200ms));
    EXPECT_EQ(b.outcomeOf(finishDispatch()).state, "completed");
    EXPECT_NE(status.client().readUntilClosed().find("\"device\":\"dev1\""), std::string::npos);
}

TEST(Dispatch, RunsTheCommandOnceBetweenTheInterimAndTheFinishLine)
{
    DispatchingBroker b;
    const Intent intent = localIntent("cmd-1");
    const Envelope envelope = b.prepare(intent);

    const std::string finalLine = b.dispatch(intent, envelope, FinishLine("dispatched"));
    const Receipt receipt = test::OpenedReceipt(ReceiptOf(finalLine), b.server->Policy().deviceKey);
    EXPECT_EQ(receipt.outcome, (Outcome{"completed", "dispatch_acknowledged", std::nullopt}));
    EXPECT_EQ(receipt.id, "cmd-1");
    EXPECT_EQ(receipt.subject, "dev1");
    EXPECT_EQ(receipt.network, "net1");

    // Neither a result query nor a second dispatch of the same request sends an interim line.
    EXPECT_EQ(Exchange(b.server, AdmittedLine("result", intent, envelope)), finalLine);
    // The whole reply must equal the first final line, so an interim line in front of it or a
    // newly made receipt would fail the comparison.
    EXPECT_EQ(Exchange(b.server, AdmittedLine("dispatch", intent, envelope)), finalLine);
}

TEST(Dispatch, TheClientsFinishLineDecidesTheOutcome)
{
    DispatchingBroker b;
    // Only a well-formed finish object ended by a newline settles the outcome. Another state, an
    // extra key, another op or a missing newline leaves it unknown, because the server cannot tell
    // whether the client acted.
    const struct
    {
        std::string finish;
        Outcome outcome;
    } cases[] = {
        {FinishLine("failed"), {"failed", "dispatch_failed", std::nullopt}},
        {FinishLine("done"), {"unknown", "dispatch_unconfirmed", std::nullopt}},
        {R"({"op":"finish","state":"dispatched","x":1})" "\n", {"unknown", "dispatch_unconfirmed", std::nullopt}},
        {R"({"op":"status","state":"dispatched"})" "\n", {"unknown", "dispatch_unconfirmed", std::nullopt}},
        {R"({"op":"finish","state":"dispatched"})", {"unknown", "dispatch_unconfirmed", std::nullopt}}, // no newline
        {"", {"unknown", "dispatch_unconfirmed", std::nullopt}}, // the client only ends its writing
    };
    int index = 0;
    for (const auto &c : cases) {
        // A new id for each case, finish-1 to finish-6, because a request that already has an
        // outcome is not run again.
        const Intent intent = localIntent("finish-" + std::to_string(++index));
        const Envelope envelope = b.prepare(intent);
        const std::string finalLine = b.dispatch(intent, envelope, c.finish);
        EXPECT_EQ(b.outcomeOf(finalLine), c.outcome) << c.finish;

        // A failure is final and kept; an unknown outcome is never run again.
        const std::string again = Exchange(b.server, AdmittedLine("dispatch", intent, envelope));
        // After "failed" the stored line comes back unchanged. After an unknown outcome the code
        // moves from dispatch_unconfirmed to unconfirmed_previous_dispatch, so the outcome is
        // compared instead of the line.
        if (c.outcome.state == "failed")
            EXPECT_EQ(again, finalLine);
        else
            EXPECT_EQ(b.outcomeOf(again), (Outcome{"unknown", "unconfirmed_previous_dispatch", std::nullopt}));
    }
}

TEST(Dispatch, AClientThatDisappearsLeavesTheActionUnresolved)
{
    DispatchingBroker b;
    const Intent afterInterim = localIntent("gone-after");
    const Envelope afterEnvelope = b.prepare(afterInterim);
    {
        // Leaving this scope drops the connection after the interim line was read but before a
        // finish line is sent.
        ServedConnection connection(b.server);
        test::DispatchUntilInterim(connection.client(), AdmittedLine("dispatch", afterInterim, afterEnvelope));
    }
    const Intent beforeInterim = localIntent("gone-before");
    const Envelope beforeEnvelope = b.prepare(beforeInterim);
    {
        ServedConnection connection(b.server);
        // This client goes away without reading anything, so the server may notice the loss at a
        // different step; the outcome must be the same.
        connection.client().send(AdmittedLine("dispatch", beforeInterim, beforeEnvelope));
    }
    const std::pair<Intent, Envelope> gone[] = {{afterInterim, afterEnvelope}, {beforeInterim, beforeEnvelope}};
    for (const auto &[intent, envelope] : gone) {
        const std::string result = Exchange(b.server, AdmittedLine("result", intent, envelope));
        EXPECT_EQ(b.outcomeOf(result), (Outcome{"unknown", "unconfirmed_previous_dispatch", std::nullopt}));
    }
    b.server->Close();
    // One for each abandoned dispatch: asking for the result reported them as unknown but did not
    // resolve them.
    EXPECT_EQ(AuditProfile(b.dir).unresolvedActions, 2);
}

TEST(Dispatch, RefusesAPayloadThatIsNotTheRequestsIntent)
{
    DispatchingBroker b;
    const Intent intent = localIntent("cmd-1");
    const Envelope envelope = b.prepare(intent);
    // Swaps the payload alone; the signed command still carries the hash of the original bytes.
    const auto withPayload = [&](const std::string &json) {
        Envelope changed = envelope;
        changed.payload = Encode(AsBytes(json));
        return changed;
    };
    std::string spaced = Canonical(intent);
    // Puts a space after the opening brace: the same JSON value in different bytes.
    spaced.insert(1, " ");
    Envelope notBase64 = envelope;
    notBase64.payload += "=";
    Intent otherText = intent;
    otherText.text += ".";

    // The middle variant has the same members, but reading and writing them generically sorts the
    // keys, which is not the record order that was signed.
    const Envelope refused[] = {withPayload(spaced), withPayload(Canonical(ReadJson(Canonical(intent)))), notBase64};
    for (const Envelope &changed : refused)
        EXPECT_EQ(Exchange(b.server, AdmittedLine("dispatch", intent, changed)), refusal("transport_intent_mismatch"));
    // The reverse case: the envelope is intact, and the intent beside it differs by one full stop.
    EXPECT_EQ(Exchange(b.server, AdmittedLine("dispatch", otherText, envelope)), refusal("transport_intent_mismatch"));

    // Both requests need the intent and the envelope together; leaving out either one gives the
    // same refusal.
    Wire noEnvelope = OpRequest("dispatch");
    noEnvelope.intent = intent;
    Wire noIntent = OpRequest("result");
    noIntent.envelope = envelope;
    EXPECT_EQ(Exchange(b.server, RequestLine(noEnvelope)), refusal("signature_required"));
    EXPECT_EQ(Exchange(b.server, RequestLine(noIntent)), refusal("signature_required"));

    // The intent and envelope are the genuine pair here, so this refusal shows that none of the
    // attempts above left an entry.
    EXPECT_EQ(Exchange(b.server, AdmittedLine("result", intent, envelope)), refusal("result_unavailable"))
        << "nothing was journaled";
}

TEST(Dispatch, ComparesTheIntentAsWrittenAgainInItsOwnForm)
{
    DispatchingBroker b;
    // Keys in another order: the request is read, then written again in record order.
    const Intent intent = localIntent("reordered");
    // Sorts the keys of the whole line, the intent's included. The payload inside the envelope is
    // an encoded string, so its bytes keep the record order and still match.
    const std::string sortedKeys = Canonical(ReadJson(AdmittedLine("dispatch", intent, b.prepare(intent)))) + "\n";
    ServedConnection reordered(b.server);
    EXPECT_EQ(b.outcomeOf(DispatchThrough(reordered.client(), sortedKeys, FinishLine("dispatched"))).state,
              "completed");

    // An absent key counts as its empty value: "" for a text, null for the list.
    Intent empty = localIntent("absent-keys");
    empty.attachments.reset();
    const Envelope envelope = b.prepare(empty);
    JsonValue line = ReadJson(AdmittedLine("dispatch", empty, envelope));
    // Only the readable copy loses these keys. The signed payload still spells them out, so the
    // two match only when the server fills in the empty values.
    JsonValue::Object &sent = line.asObject().at("intent").asObject();
    sent.erase("decision");
    sent.erase("attachments");
    ServedConnection absent(b.server);
    EXPECT_EQ(b.outcomeOf(DispatchThrough(absent.client(), Canonical(line) + "\n", FinishLine("dispatched"))).state,
              "completed");

    Intent listed = localIntent("empty-list");
    // An empty list, not null. Once the key is erased the intent reads as null, while the payload
    // says [], and the two no longer match.
    listed.attachments.emplace();
    JsonValue withoutList = ReadJson(AdmittedLine("dispatch", listed, b.prepare(listed)));
    withoutList.asObject().at("intent").asObject().erase("attachments");
    EXPECT_EQ(Exchange(b.server, Canonical(withoutList) + "\n"), refusal("transport_intent_mismatch"));
}

TEST(Dispatch, FailsAnIntentThatDoesNotFitItsCommandWithoutAskingTheClient)
{
    DispatchingBroker b;
    // A second network of this computer under the same owner, for a command signed there.
    b.server->Close();
    // Added while the server is closed; the reopened one reads the changed directory. Reusing
    // net1's owner key puts both networks under one owner.
    test::JoinedComputers::addNetworkGrant(b.dir, "net2", test::PolicyOf(b.dir).network("net1")->ownerKey,
                                           kLocalOwnerGrant, "dev1");
    b.server = b.open();
    const Envelope envelope = b.prepare(localIntent("cmd-1"));
    const Envelope inNet2 = b.prepare(test::RunIntent("cmd-5", "dev1", "dev1", "net2"));
    // Its type stays "command". The signed command below takes the same id and the stop action, so
    // the type is the only thing that does not fit.
    Intent stopAsCommand = localIntent("stop-1");
    stopAsCommand.action = "stop";
    const Intent otherId = localIntent("cmd-2");
    Intent fromPhone = localIntent("cmd-3");
    fromPhone.sender = "phone";
    const Intent otherAction = localIntent("cmd-4"), otherNetwork = localIntent("cmd-5");

    // Each payload is hashed and signed anew, so the transport check passes and one mismatch
    // remains. For example, cmd-2 travels with a command signed as cmd-9. The last case needs no
    // change, because both sides already say cmd-5 and only net1 and net2 differ.
    const struct
    {
        Intent intent;
        Envelope envelope;
        const char *why;
    } cases[] = {
        {stopAsCommand, b.resigned(envelope, stopAsCommand, [](Command &c) {
             c.id = "stop-1";
             c.action = "agent.turn.stop";
         }),
         "a stop typed as a command"},
        {otherId, b.resigned(envelope, otherId, [](Command &c) { c.id = "cmd-9"; }), "another command id"},
        {fromPhone, b.resigned(envelope, fromPhone, [](Command &c) { c.id = "cmd-3"; }),
         "another sender than the command's subject"},
        {otherAction, b.resigned(envelope, otherAction, [](Command &c) {
             c.id = "cmd-4";
             c.action = "agent.turn.stop";
         }),
         "a command signed for another action"},
        {otherNetwork, b.resigned(inNet2, otherNetwork, [](Command &) {}), "a command signed in another network"},
    };
    for (const auto &c : cases) {
        // No finish line is sent. An interim line would put two lines into this reply, and reading
        // it as a single receipt would throw. Unlike a transport mismatch, the failure comes as a
        // signed receipt.
        const std::string all = Exchange(b.server, AdmittedLine("dispatch", c.intent, c.envelope));
        EXPECT_EQ(b.outcomeOf(all), (Outcome{"failed", "intent_mismatch", std::nullopt})) << c.why;
    }
}

TEST(Dispatch, HoldsEveryOtherRequestWhileItWaitsForTheFinishLine)
{
    DispatchingBroker b;
    const Intent intent = localIntent("cmd-1");
    const Envelope envelope = b.prepare(intent);
    ServedConnection dispatching(b.server);
    // Having read the interim line, the test knows that the server has taken the lock and is
    // waiting for this client.
    test::DispatchUntilInterim(dispatching.client(), AdmittedLine("dispatch", intent, envelope));

    expectStatusHeldBy(b, [&] {
        // The newline completes the answer, so the server finishes without the client ending its
        // writing.
        dispatching.client().send(FinishLine("dispatched"));
        return dispatching.client().readUntilClosed();
    });
}

TEST(Dispatch, WaitsForACommandIssuedAheadOfItsClockWithTheLockHeld)
{
    ShiftedClock shifted;
    DispatchingBroker b(shifted.clock());
    const Intent intent = localIntent("cmd-1");
    const Envelope envelope = b.prepare(intent);
    // Shifted after the prepare, so the issue time now lies ahead of the server's clock.
    shifted.shift(-3s);

    ServedConnection dispatching(b.server);
    dispatching.client().send(AdmittedLine("dispatch", intent, envelope));
    // Issue times are whole seconds, so the wait is up to a second shorter than the shift.
    const auto slept = shifted.sleeping();
    // A command prepared at 10.4 s is issued at 10 s; with the clock back at 7.4 s the wait is 2.6
    // s. The lower bound leaves a further second for a slow run.
    EXPECT_GT(slept, 1s);
    EXPECT_LE(slept, 3s);

    expectStatusHeldBy(b, [&] {
        // The gate must open first: the interim line is sent only after the sleep, so reading it
        // before waking the server would block for good.
        shifted.wake();
        return test::FinishAfterInterim(dispatching.client(), FinishLine("dispatched"));
    });
}

TEST(Dispatch, RefusesACommandIssuedMoreThanFiveSecondsAheadOfItsClock)
{
    ShiftedClock shifted;
    DispatchingBroker b(shifted.clock());
    const Intent intent = localIntent("cmd-1");
    const Envelope envelope = b.prepare(intent);
    // Far beyond the five seconds, so that a slow run cannot bring the command within them.
    shifted.shift(-60s);
    // The refusal has to come without a sleep, since nothing opens the gate in this test and a
    // sleeping server would never answer.
    EXPECT_EQ(Exchange(b.server, AdmittedLine("dispatch", intent, envelope)), refusal("command_denied"));
    shifted.shift(60s);
    // With the clock right again the time no longer stands in the way, so this answer shows that
    // the denied dispatch left no result.
    EXPECT_EQ(Exchange(b.server, AdmittedLine("result", intent, envelope)), refusal("result_unavailable"));
}

} // namespace
} // namespace keystead
