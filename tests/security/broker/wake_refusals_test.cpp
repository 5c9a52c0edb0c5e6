#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "security/broker/wake_permission.h"
#include "tests/security/broker/wake_brokers.h"
#include "tests/support/code_of.h"

namespace keystead {
namespace {

using test::CodeOf;
using test::ConfiguredRoute;
using test::IntentOf;
using test::NewSignalId;
using test::PeerIdentity;
using test::ReplyOf;
using test::Route;
using test::WakeBrokers;

// A configured route with a live reservation for `signalId`.
Route reservedRoute(const WakeBrokers &n, const std::string &signalId)
{
    const Route route = ConfiguredRoute(n);
    const std::string reserved = n.reserve(route.profile, route.revision, signalId, n.permission());
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and does not
    // compile in a function that returns a Route. The broker's whole line is printed on failure.
    EXPECT_EQ(CodeOf(reserved), "allowed") << reserved;
    return route;
}

// The requester's "power.signal" intent for the route, before it is signed.
DesktopIntent signalOf(const WakeBrokers &n, const Route &route, const std::string &signalId)
{
    // Issued at the broker's current time, so a test that moves the clock first still gets a fresh
    // intent, and one that moves it afterwards gets an ageing one.
    DesktopIntent intent = IntentOf("requester", "mediator", "power.signal", n.now());
    intent.value = Canonical(WakeSignalValue{route.profile, route.revision});
    // The reservation is matched by this id, so it has to be the one given to reserve. Signing
    // comes later, which lets callers alter fields and still have a signature that fits them.
    intent.id = signalId;
    return intent;
}

// An admitted signal may end as "signal_accepted" or as "unknown", so tests that care about the
// outcome read the state instead of the code.
std::string stateOf(const std::string &line)
{
    return ReplyOf(line).at("state").asText();
}

// One way to spoil an intent. The change is applied before signing, so the signature fits the
// altered content and the refusal must come from the field itself; signedByTarget covers the
// opposite case, a sound intent under the wrong key.
struct BadSignal
{
    const char *name;
    std::function<void(DesktopIntent &)> change;
    bool signedByTarget = false;
};

// Each case alters the same sound intent in one respect and must get the same code. The good
// signal sent at the end, under the same id, proves that the route and its reservation were usable
// all along.
TEST(WakeRefusal, ASignalThatDoesNotOpenOrNameAProfileSendsNothing)
{
    WakeBrokers n;
    const std::string signalId = NewSignalId();
    const Route route = reservedRoute(n, signalId);
    const std::vector<BadSignal> cases{
        {"another action", [](DesktopIntent &i) { i.action = "power.reserve"; }},
        {"another network", [](DesktopIntent &i) { i.network = "net2"; }},
        {"another sender", [](DesktopIntent &i) { i.sender = "target"; }},
        {"another target", [](DesktopIntent &i) { i.target = "target"; }},
        {"signed by another key", [](DesktopIntent &) {}, true},
        {"expired",
         [](DesktopIntent &i) {
             // Both times move back by the same 60 s, so the intent keeps its normal length and is
             // wrong only in where it lies in time.
             i.issued -= 60;
             i.expires -= 60;
         }},
        {"value that is no JSON", [](DesktopIntent &i) { i.value = "profile"; }},
        {"value with an unknown member",
         [](DesktopIntent &i) { i.value.insert(1, R"("extra":1,)"); }},
        {"profile id that is no lowercase hash",
         [&](DesktopIntent &i) { i.value = Canonical(WakeSignalValue{std::string(64, 'A'), route.revision}); }},
    };
    // The intent is built anew on each pass, so no change carries over into the next case.
    for (const BadSignal &bad : cases) {
        SCOPED_TRACE(bad.name);
        DesktopIntent intent = signalOf(n, route, signalId);
        bad.change(intent);
        const Signed signed_ = bad.signedByTarget ? n.targetId.sign(intent) : n.requesterId.sign(intent);
        EXPECT_EQ(CodeOf(n.signal(signed_)), "wake_request_denied");
    }
    // A request without any intent gets the same answer as one whose intent is wrong.
    EXPECT_EQ(CodeOf(n.askAs("requester", "wake.signal", std::nullopt)), "wake_request_denied");
    EXPECT_TRUE(n.lan.sent.empty());

    // None of them used up the reservation.
    EXPECT_EQ(stateOf(n.signal(n.requesterId.sign(signalOf(n, route, signalId)))), "signal_accepted");
    // Exactly one send in the whole test, the good signal's, so none of the refused ones went out
    // late.
    EXPECT_EQ(n.lan.sent.size(), 1u);
}

// Uses wake.routes, which needs no profile or reservation, so that only the opening of the intent
// can decide the answer.
TEST(WakeRefusal, AWakeRequestOpensOnlyTheRequestersIntentOfItsOwnActionForThisComputer)
{
    WakeBrokers n;
    const std::vector<BadSignal> cases{
        {"another action", [](DesktopIntent &i) { i.action = "power.reserve"; }},
        {"another network", [](DesktopIntent &i) { i.network = "net2"; }},
        {"another sender", [](DesktopIntent &i) { i.sender = "target"; }},
        {"another target", [](DesktopIntent &i) { i.target = "target"; }},
    };
    // The operation asked for stays wake.routes while the intent varies, which lets a case pair
    // the request with an intent for another action.
    const auto routesAsked = [&](const DesktopIntent &intent) {
        return CodeOf(n.askAs("requester", "wake.routes", n.requesterId.sign(intent)));
    };
    // The unchanged intent must pass first. Otherwise the denials below could come from the set-up
    // and not from the changed field.
    ASSERT_EQ(routesAsked(IntentOf("requester", "mediator", "power.routes", n.now())), "allowed");
    for (const BadSignal &bad : cases) {
        DesktopIntent intent = IntentOf("requester", "mediator", "power.routes", n.now());
        bad.change(intent);
        EXPECT_EQ(routesAsked(intent), "wake_request_denied") << bad.name;
    }
    EXPECT_EQ(CodeOf(n.askAs("requester", "wake.routes", std::nullopt)), "wake_request_denied");

    // This computer's own request, in a network it does not hold.
    Wire own;
    // Wire and intent both say "net9" and the mediator signs with its own key, so the two agree
    // with each other and what remains to refuse is the network.
    own.op = "wake.routes";
    own.network = "net9";
    own.peer = "mediator";
    own.signed_ = n.mediatorId.sign(IntentOf("mediator", "mediator", "power.routes", n.now(), "net9"));
    EXPECT_EQ(CodeOf(n.mediator.ask(Canonical(own) + "\n")), "wake_request_denied");
}

// Reserving is itself refused during the cooldown, so this checks that the signal makes its own
// cooldown check and does not rely on the reservation having passed one.
TEST(WakeRefusal, ASignalSoonAfterTheProfilesLastOneCoolsDownThoughReserved)
{
    WakeBrokers n;
    const std::string first = NewSignalId(), second = NewSignalId();
    const Route route = reservedRoute(n, first);
    ASSERT_EQ(stateOf(n.signal(n.requesterId.sign(signalOf(n, route, first)))), "signal_accepted");
    // A reservation for the second signal, as one made before the first went out would stand.
    WakeState state = n.state();
    // A reference into the copied state, so the edits below are part of what writeState stores.
    // Signal id, key and end time must all suit the second signal, or the answer would be about
    // the reservation instead of the cooldown.
    WakeReservation &reservation = state.profiles->at(route.profile).reservation;
    reservation.signal = second;
    reservation.key = n.requesterId.publicKey;
    reservation.until = n.now() + 30;
    n.writeState(Canonical(state));

    EXPECT_EQ(CodeOf(n.signal(n.requesterId.sign(signalOf(n, route, second)))), "wake_cooldown");
    EXPECT_EQ(n.lan.sent.size(), 1u);
}

// The requests are for "net1" while the stored profile is moved to "net9" under its old id.
// Finding a profile by id is therefore not enough; its network has to match as well.
TEST(WakeRefusal, AProfileKeptForAnotherNetworkServesNoRequestOfThisOne)
{
    WakeBrokers n;
    const std::string signalId = NewSignalId();
    const Route route = reservedRoute(n, signalId);
    // Changed after the reservation was made, so the signal below has a reservation of its own and
    // is still refused because of the profile.
    WakeState state = n.state();
    state.profiles->at(route.profile).network = "net9";
    n.writeState(Canonical(state));

    EXPECT_EQ(CodeOf(n.reserve(route.profile, route.revision, NewSignalId(), n.permission())), "wake_profile_denied");
    EXPECT_EQ(CodeOf(n.signal(n.requesterId.sign(signalOf(n, route, signalId)))), "wake_profile_denied");
    EXPECT_TRUE(n.lan.sent.empty());
}

// Goes from a wrong profile or revision, to a requester the profile does not list, to a target
// whose pairing is gone. The revocation comes last because from then on the route answers
// "wake_target_changed", which would hide the earlier reasons.
TEST(WakeRefusal, ASignalNeedsTheProfileItNamesAndItsTargetsKey)
{
    WakeBrokers n;
    const std::string signalId = NewSignalId();
    const Route route = reservedRoute(n, signalId);
    // Paired with the mediator, so requests signed with this key open properly and get as far as
    // the profile, which was configured for "requester" alone.
    const PeerIdentity other;
    n.mediator.pair("other", other);

    Route unknown = route;
    // An id in the proper form, made for another method, under which no profile is stored. The
    // changed revision likewise keeps its length of 64, so neither is refused for its form.
    unknown.profile = WakeProfileId("net1", "target", "amt");
    Route oldRevision = route;
    oldRevision.revision = std::string(64, '0');
    EXPECT_EQ(CodeOf(n.signal(n.requesterId.sign(signalOf(n, unknown, signalId)))), "wake_profile_denied");
    EXPECT_EQ(CodeOf(n.signal(n.requesterId.sign(signalOf(n, oldRevision, signalId)))), "wake_profile_denied");
    DesktopIntent fromOther = signalOf(n, route, signalId);
    // The sender must agree with the peer asking and the key signing, or the answer would be
    // "wake_request_denied" before the profile is looked at.
    fromOther.sender = "other";
    EXPECT_EQ(CodeOf(n.askAs("other", "wake.signal", other.sign(fromOther))), "wake_profile_denied")
        << "a requester the profile does not allow";
    // Nor is a reservation made for them.
    EXPECT_EQ(CodeOf(n.reserve(unknown.profile, unknown.revision, NewSignalId(), n.permission())),
              "wake_profile_denied");
    EXPECT_EQ(CodeOf(n.reserve(oldRevision.profile, oldRevision.revision, NewSignalId(), n.permission())),
              "wake_profile_denied");
    DesktopIntent reserveFromOther = IntentOf("other", "mediator", "power.reserve", n.now());
    reserveFromOther.value = Canonical(WakeReserveValue{route.profile, route.revision, NewSignalId(), n.permission()});
    EXPECT_EQ(CodeOf(n.askAs("other", "wake.reserve", other.sign(reserveFromOther))), "wake_profile_denied");

    // Revoking the pairing takes away the target's key. The reservation made at the start does not
    // help: both the signal and a new reservation now find the target changed.
    ASSERT_EQ(CodeOf(n.mediator.ask(test::PeerLine("peer.revoke", "net1", "target"))), "allowed");
    EXPECT_EQ(CodeOf(n.signal(n.requesterId.sign(signalOf(n, route, signalId)))), "wake_target_changed");
    EXPECT_EQ(CodeOf(n.reserve(route.profile, route.revision, NewSignalId(), n.permission())),
              "wake_target_changed");
    EXPECT_TRUE(n.lan.sent.empty());
}

// The target's permission is recorded by each reservation; the signal holds to it.
TEST(WakeRefusal, ASignalAfterTheTargetWithdrewOrLetLapseItsPermissionIsRefused)
{
    {
        WakeBrokers n;
        const std::string signalId = NewSignalId();
        const Route route = reservedRoute(n, signalId);
        // This reserve is refused, yet the withdrawal it carries is recorded with the profile.
        // That is why the signal below fails although its earlier reservation was granted with a
        // valid permission.
        ASSERT_EQ(CodeOf(n.reserve(route.profile, route.revision, signalId, n.permission(1, false))),
                  "wake_permission_denied");
        EXPECT_EQ(CodeOf(n.signal(n.requesterId.sign(signalOf(n, route, signalId)))), "wake_permission_denied");
        EXPECT_TRUE(n.lan.sent.empty());
    }
    {
        WakeBrokers n;
        const std::string signalId = NewSignalId();
        const Route route = ConfiguredRoute(n);
        WakePermission lapsing = n.permissionOf(1);
        // Shorter than the reservation's 40 s. Eleven seconds later the reservation still stands
        // and only the permission has run out, by one second.
        lapsing.expires = n.now() + 10;
        ASSERT_EQ(CodeOf(n.reserve(route.profile, route.revision, signalId, n.targetSigns(lapsing, "target"))),
                  "allowed");
        n.later(11);
        // The intent is signed after the clock has moved, so it is fresh and cannot be what is
        // refused.
        EXPECT_EQ(CodeOf(n.signal(n.requesterId.sign(signalOf(n, route, signalId)))), "wake_permission_denied");
        EXPECT_TRUE(n.lan.sent.empty());
    }
}

// The intent is still valid enough to be admitted but has no time left for sending. The attempt is
// recorded and stays "unknown", and the LAN is not even opened.
TEST(WakeRefusal, ASignalWhoseRequestExpiresAsItIsAdmittedSendsNothing)
{
    WakeBrokers n;
    const std::string signalId = NewSignalId();
    const Route route = reservedRoute(n, signalId);
    const Signed intent = n.requesterId.sign(signalOf(n, route, signalId));
    // The reservation lasts 40 s, so at 30 s it is still live and does not interfere.
    n.later(30); // the intent's last second
    const JsonValue::Object late = ReplyOf(n.signal(intent));
    EXPECT_EQ(late.at("state").asText(), "unknown");
    EXPECT_FALSE(late.at("signal_confirmed").asBool());
    EXPECT_EQ(n.lan.opened, 0);
    // The same signed intent is answered from the recorded attempt. A second try would be wrong
    // here, since an id that has been admitted once is spent whatever came of it.
    EXPECT_TRUE(ReplyOf(n.signal(intent)).at("replayed").asBool());
    EXPECT_EQ(n.lan.opened, 0);
}

// Attempts that older state files carry count for replays and for the cooldown.
TEST(WakeRefusal, TheCarriedAttemptsAnswerReplaysAndHoldTheCooldown)
{
    WakeBrokers n;
    const std::string signalId = NewSignalId();
    const Route route = ConfiguredRoute(n);
    // Signed now but not sent until its attempt has been planted in the state, so the first
    // request the broker sees already counts as a replay.
    const Signed intent = n.requesterId.sign(signalOf(n, route, signalId));
    const std::string attemptId = WakeAttemptId("net1", "requester", signalId);
    // The hash covers the signed intent as a whole, which is how a true replay is told from
    // another request under the same id. Issued 100 s ago, the attempt lies well outside the 15 s
    // cooldown.
    const WakeAttempt carried{Hash(AsBytes(Canonical(intent))), kSignalAccepted, route.profile, n.now() - 100};

    WakeState state = n.state();
    (*state.attempts)[attemptId] = carried;
    n.writeState(Canonical(state));
    const JsonValue::Object replay = ReplyOf(n.signal(intent));
    EXPECT_EQ(replay.at("state").asText(), "signal_accepted");
    EXPECT_TRUE(replay.at("replayed").asBool());
    DesktopIntent changed = signalOf(n, route, signalId);
    // One second less gives the same id with different content, so the hash no longer matches the
    // carried attempt.
    --changed.expires;
    EXPECT_EQ(CodeOf(n.signal(n.requesterId.sign(changed))), "wake_request_changed");

    const std::string next = NewSignalId();
    ASSERT_EQ(CodeOf(n.reserve(route.profile, route.revision, next, n.permission())), "allowed");
    // Read again because the reserve above has just stored a reservation. Writing back the older
    // copy would erase it, and the signal would fail for lack of a reservation instead of the
    // cooldown.
    state = n.state();
    (*state.attempts)[attemptId].issued = n.now() - 14;
    n.writeState(Canonical(state));
    // At 14 s the attempt is one second short of the cooldown. The refusal leaves the reservation
    // in place, since the same id succeeds once that second has passed.
    EXPECT_EQ(CodeOf(n.signal(n.requesterId.sign(signalOf(n, route, next)))), "wake_cooldown");
    EXPECT_TRUE(n.lan.sent.empty());

    n.later(1);
    EXPECT_EQ(stateOf(n.signal(n.requesterId.sign(signalOf(n, route, next)))), "signal_accepted");
    EXPECT_EQ(n.lan.sent.size(), 1u);
    // Sending the next signal rewrote the state, so this compares the carried attempt with the
    // copy written before it, field for field in canonical form.
    EXPECT_EQ(Canonical(n.state().attempts->at(attemptId)), Canonical(state.attempts->at(attemptId)))
        << "the carried attempt is written back as it was";
}

// The missing method shows only after the signal has been admitted. By then its attempt is
// recorded, so it can neither be repeated nor followed at once by another.
TEST(WakeRefusal, AProfileWithoutAMethodToSendByConsumesItsReservationAndSendsNothing)
{
    const std::vector<std::pair<const char *, std::function<void(WakeProfile &)>>> cases{
        {"wol without its settings", [](WakeProfile &p) { p.wol.reset(); }},
        {"another method", [](WakeProfile &p) { p.method = "ipmi"; }},
    };
    for (const auto &[name, change] : cases) {
        SCOPED_TRACE(name);
        WakeBrokers n;
        const std::string signalId = NewSignalId();
        const Route route = reservedRoute(n, signalId);
        WakeState state = n.state();
        // Made after reserving, with the revision left as it was, so the request still names the
        // stored profile correctly.
        change(state.profiles->at(route.profile));
        n.writeState(Canonical(state));

        const Signed intent = n.requesterId.sign(signalOf(n, route, signalId));
        EXPECT_EQ(CodeOf(n.signal(intent)), "wake_method_denied");
        // The first answer names the reason, while the repeat of the same intent reports only the
        // recorded state.
        EXPECT_EQ(stateOf(n.signal(intent)), "unknown") << "the attempt stays unknown";
        // The answer is the cooldown and not "wake_reservation_busy": the reservation is gone, but
        // the attempt counts although nothing was sent.
        EXPECT_EQ(CodeOf(n.reserve(route.profile, route.revision, NewSignalId(), n.permission())), "wake_cooldown");
        EXPECT_EQ(n.lan.opened, 0);
        // Neither way of reaching the target was tried, so an unknown method does not fall back to
        // the other one.
        EXPECT_EQ(n.firmware.dials, 0);
    }
}

// An attempt is stored before the send and again with its outcome. Here the first store works and
// the second fails, so the signal has gone out while the record still says "unknown".
TEST(WakeRefusal, ASentSignalWhoseOutcomeCannotBeStoredIsReportedUnknown)
{
    WakeBrokers n;
    const std::string signalId = NewSignalId();
    const Route route = reservedRoute(n, signalId);
    const std::string attemptId = WakeAttemptId("net1", "requester", signalId);
    // The path the new content is written to beside the attempt's file, in the shard named by the
    // first two characters of the id. A file already there makes the store fail.
    const std::filesystem::path blocker
        = n.mediator.dir / "wake-attempts" / attemptId.substr(0, 2) / (attemptId + ".enc.new");
    // Runs when the LAN is opened, between the two stores. Put there any earlier, the file would
    // stop the first store and nothing would be sent.
    n.lan.onOpen = [&] { std::ofstream(blocker) << "left"; };

    const Signed intent = n.requesterId.sign(signalOf(n, route, signalId));
    EXPECT_EQ(CodeOf(n.signal(intent)), "wake_result_unknown");
    EXPECT_EQ(n.lan.sent.size(), 1u);

    n.lan.onOpen = nullptr;
    // With the obstacle gone the replay could be stored and sent, so the unchanged count below
    // shows that the record alone prevents a second datagram.
    std::filesystem::remove(blocker);
    const JsonValue::Object replay = ReplyOf(n.signal(intent));
    EXPECT_EQ(replay.at("state").asText(), "unknown");
    EXPECT_TRUE(replay.at("replayed").asBool());
    EXPECT_EQ(n.lan.sent.size(), 1u);
}

// The attempt store keeps its directories to this user: one that others may enter or read
// refuses the signal before anything is sent.
TEST(WakeRefusal, AnAttemptDirectoryOpenToOthersRefusesTheSignal)
{
    namespace fs = std::filesystem;
    // The store and its shard are checked one at a time, so a check of just one of the two
    // directories would fail a case.
    const std::vector<std::pair<const char *, bool>> cases{{"the store", false}, {"its shard", true}};
    for (const auto &[name, shardOpen] : cases) {
        SCOPED_TRACE(name);
        WakeBrokers n;
        const std::string signalId = NewSignalId();
        const Route route = reservedRoute(n, signalId);
        const fs::path store = n.mediator.dir / "wake-attempts";
        const fs::path shard = store / WakeAttemptId("net1", "requester", signalId).substr(0, 2);
        fs::create_directories(shard);
        // create_directories follows the process's umask, so both directories are first closed to
        // everyone but the owner. The one opened below is then the only difference.
        fs::permissions(store, fs::perms::owner_all);
        fs::permissions(shard, fs::perms::owner_all);
        fs::permissions(shardOpen ? shard : store, fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);

        EXPECT_EQ(CodeOf(n.signal(n.requesterId.sign(signalOf(n, route, signalId)))),
                  "wake_attempt_store_unavailable");
        // Not even opened, as the attempt has to be on disk before anything may leave.
        EXPECT_EQ(n.lan.opened, 0);
    }
}

// An attempt file that was opened to others while the signal went out is not written over.
TEST(WakeRefusal, AnAttemptFileOpenedToOthersDuringTheSendIsNotWrittenOver)
{
    WakeBrokers n;
    const std::string signalId = NewSignalId();
    const Route route = reservedRoute(n, signalId);
    const std::string attemptId = WakeAttemptId("net1", "requester", signalId);
    const std::filesystem::path file = n.mediator.dir / "wake-attempts" / attemptId.substr(0, 2) / (attemptId + ".enc");
    n.lan.onOpen = [&] {
        // The file must exist by now, because permissions throws for a missing path. It does,
        // since the attempt is stored before the LAN is opened.
        std::filesystem::permissions(file, std::filesystem::perms::others_read, std::filesystem::perm_options::add);
    };

    EXPECT_EQ(CodeOf(n.signal(n.requesterId.sign(signalOf(n, route, signalId)))), "wake_result_unknown");
    EXPECT_EQ(n.lan.sent.size(), 1u);
    // A replaced file would have come with its own permissions, so the bit still being set shows
    // that the old file was left in place.
    EXPECT_TRUE((std::filesystem::status(file).permissions() & std::filesystem::perms::others_read)
                != std::filesystem::perms::none);
}

// The limit is on the size of the whole state, so a reservation that would only add a little is
// refused once the state is that large.
TEST(WakeRefusal, AStateThatWouldGrowPastItsLimitIsNotWritten)
{
    WakeBrokers n;
    const Route route = ConfiguredRoute(n);
    WakeState state = n.state();
    // Adds one attempt per pass until the canonical text is longer than 131072 bytes. Hashing the
    // counter gives distinct keys, and an issue time of 1 lies too far back to count for the
    // cooldown.
    for (int i = 0; Canonical(state).size() <= 131072; ++i)
        (*state.attempts)[Hash(AsBytes(std::to_string(i)))]
            = WakeAttempt{std::string(64, 'd'), kSignalUnknown, route.profile, 1};
    n.writeState(Canonical(state));
    const std::filesystem::file_time_type written = std::filesystem::last_write_time(n.stateFile());

    EXPECT_EQ(CodeOf(n.reserve(route.profile, route.revision, NewSignalId(), n.permission())), "wake_state_limit");
    EXPECT_EQ(std::filesystem::last_write_time(n.stateFile()), written);
    // None of the attempts was dropped to make room for the reservation.
    EXPECT_EQ(n.state().attempts->size(), state.attempts->size());
}

// The offer and the permission are good throughout; only the intent, its signer or the offer sent
// beside it varies. The last request combines the sound parts and is allowed.
TEST(WakeRefusal, ConfigureNeedsTheRequestersOwnIntentAndTheOffer)
{
    WakeBrokers n;
    const Signed offer = n.offer();
    // The intent's value contains the very offer that is also sent beside it, because the two have
    // to agree.
    const std::string value = Canonical(WakeOfferValue{offer, n.permission()});
    const PeerIdentity stranger;
    DesktopIntent reserveIntent = IntentOf("requester", "mediator", "power.reserve", n.now());
    reserveIntent.value = value;
    DesktopIntent configureIntent = IntentOf("requester", "mediator", "power.configure", n.now());
    configureIntent.value = value;
    DesktopIntent fromStranger = configureIntent;
    // Sender and key belong together here, but the mediator was never paired with them.
    fromStranger.sender = "stranger";

    EXPECT_EQ(CodeOf(n.askAs("requester", "wake.configure", n.requesterId.sign(configureIntent))),
              "wake_offer_required");
    EXPECT_EQ(CodeOf(n.askAs("requester", "wake.configure", n.requesterId.sign(reserveIntent), offer)),
              "wake_offer_required");
    EXPECT_EQ(CodeOf(n.askAs("requester", "wake.configure", n.targetId.sign(configureIntent), offer)),
              "wake_offer_required");
    EXPECT_EQ(CodeOf(n.askAs("stranger", "wake.configure", stranger.sign(fromStranger), offer)),
              "wake_offer_required");
    EXPECT_EQ(CodeOf(n.askAs("requester", "wake.configure", n.requesterId.sign(configureIntent), offer)), "allowed");
}

// One way to spoil the result that wraps an offer, applied before the target signs it, so the
// signature holds and the offer inside stays good.
struct BadOffer
{
    const char *name;
    std::function<void(WakeOfferResult &)> change;
};

// Separates three answers: "wake_offer_invalid" for a result that cannot be read or has wrong
// fields, "wake_offer_mismatch" for an intent that does not name the offer, and
// "wake_offer_signature" for a signature that is not the target's.
TEST(WakeRefusal, ConfigureRefusesAnOfferResultThatDoesNotHoldOrIsNotTheTargets)
{
    WakeBrokers n;
    const WakeOfferResult good{1,           "resource-result", "net1", "target", "requester",
                               "result-0000000000000001",      std::string(64, 'a'),
                               "completed", n.offerOf(),       "",     n.now()};
    const std::vector<BadOffer> cases{
        {"version 2", [](WakeOfferResult &r) { r.version = 2; }},
        {"another kind", [](WakeOfferResult &r) { r.kind = "resource"; }},
        {"another network", [](WakeOfferResult &r) { r.network = "net2"; }},
        {"for another requester", [](WakeOfferResult &r) { r.target = "someone"; }},
        {"a failed result", [](WakeOfferResult &r) { r.state = "failed"; }},
        {"with an error", [](WakeOfferResult &r) { r.error = "asleep"; }},
        {"issued 66 s ago", [](WakeOfferResult &r) { r.issued -= 66; }},
        {"issued 6 s ahead", [](WakeOfferResult &r) { r.issued += 6; }},
    };
    for (const BadOffer &bad : cases) {
        SCOPED_TRACE(bad.name);
        WakeOfferResult result = good;
        bad.change(result);
        EXPECT_EQ(CodeOf(n.configure(n.targetId.sign(result), n.permission())), "wake_offer_invalid");
    }
    Signed notBase64 = n.targetId.sign(good);
    // The signature no longer fits this body either, yet the answer is "wake_offer_invalid": a
    // body that cannot be decoded is reported as such.
    notBase64.body.insert(0, "!");
    EXPECT_EQ(CodeOf(n.configure(notBase64, n.permission())), "wake_offer_invalid");
    EXPECT_EQ(CodeOf(n.ask("wake.configure", n.requesterSigns("power.configure", "{}"), n.targetId.sign(good))),
              "wake_offer_mismatch")
        << "an intent that names no offer";

    EXPECT_EQ(CodeOf(n.configure(n.requesterId.sign(good), n.permission())), "wake_offer_signature");
    Signed shortSignature = n.targetId.sign(good);
    shortSignature.signature = Encode(RandomBytes(63));
    EXPECT_EQ(CodeOf(n.configure(shortSignature, n.permission())), "wake_offer_signature");

    // Last, because it stores a profile, and to show that the result the cases started from was
    // good.
    EXPECT_EQ(CodeOf(n.configure(n.targetId.sign(good), n.permission())), "allowed");
}

// Unlike BadOffer, this has its own expected code, because some cases sit exactly on a limit and
// must pass with "ok".
struct PermissionCase
{
    const char *name;
    std::function<void(WakePermissionResult &)> change;
    const char *code;
};

// Calls verifyWakePermission directly, with a fixed time, so the limits are tested to the second.
// Content that does not hold gives "wake_permission_expired", a bad signature or an oversized body
// "wake_permission_invalid", and no permission at all "wake_permission_required".
TEST(WakeRefusal, APermissionHoldsForAtMostSevenDaysFromItsIssueAndFromGenerationOne)
{
    WakeBrokers n;
    const std::int64_t now = n.now();
    const WakePermissionResult good{1,           "resource-result", "net1", "target", "target",
                                    "result-0000000000000001",      std::string(64, 'a'),
                                    "completed", n.permissionOf(1), "",     now};
    const std::vector<PermissionCase> cases{
        {"valid for exactly 7 days", [now](WakePermissionResult &r) { r.result.expires = now + 604800; }, "ok"},
        {"valid for 7 days and a second", [now](WakePermissionResult &r) { r.result.expires = now + 604801; },
         "wake_permission_expired"},
        {"issued 7 days ago, expiring now",
         [now](WakePermissionResult &r) {
             // 7 × 86400 = 604800 s from issue to expiry, just within the limit, and an expiry
             // equal to the current time still holds. One second earlier, in the next case, the
             // span is 604801 s and fails.
             r.issued = now - 604800;
             r.result.expires = now;
         },
         "ok"},
        {"issued 7 days and a second ago",
         [now](WakePermissionResult &r) {
             r.issued = now - 604801;
             r.result.expires = now;
         },
         "wake_permission_expired"},
        {"issued 6 s ahead", [](WakePermissionResult &r) { r.issued += 6; }, "wake_permission_expired"},
        {"expired a second ago", [now](WakePermissionResult &r) { r.result.expires = now - 1; },
         "wake_permission_expired"},
        {"generation 0", [](WakePermissionResult &r) { r.result.generation = 0; }, "wake_permission_expired"},
        {"about another target",
         [](WakePermissionResult &r) {
             // All three names change together, so the result agrees with itself and is refused
             // only because the caller asked about "target".
             r.sender = r.target = r.result.target = "requester";
         },
         "wake_permission_expired"},
        {"a configuration of 63 characters", [](WakePermissionResult &r) { r.result.configuration.pop_back(); },
         "wake_permission_expired"},
        {"a failed result", [](WakePermissionResult &r) { r.state = "failed"; }, "wake_permission_expired"},
    };
    for (const PermissionCase &c : cases) {
        SCOPED_TRACE(c.name);
        WakePermissionResult result = good;
        c.change(result);
        const std::string code = CodeOf(
            [&] { verifyWakePermission(n.targetId.sign(result), n.targetId.publicKey, "net1", "target", now); });
        EXPECT_EQ(code, c.code);
    }
    const std::string otherKey = CodeOf(
        [&] { verifyWakePermission(n.requesterId.sign(good), n.targetId.publicKey, "net1", "target", now); });
    EXPECT_EQ(otherKey, "wake_permission_invalid");
    WakePermissionResult large = good;
    // Signed by the right key, so it is the length that is refused.
    large.id = std::string(12000, 'i');
    EXPECT_EQ(CodeOf([&] { verifyWakePermission(n.targetId.sign(large), n.targetId.publicKey, "net1", "target", now); }),
              "wake_permission_invalid");
    EXPECT_EQ(CodeOf([&] { verifyWakePermission(std::nullopt, n.targetId.publicKey, "net1", "target", now); }),
              "wake_permission_required");
}

// Has two parts: a permission older than the profile's generation is refused, and a reservation
// belongs to the key that made it, even when another allowed requester uses the same signal id.
TEST(WakeRefusal, AReservationHoldsToTheProfilesGenerationAndItsReserversKey)
{
    WakeBrokers n;
    ASSERT_EQ(CodeOf(n.configure(n.offer(), n.permission(2))), "allowed");
    const Route route = test::RoutesOf(n.routes()).at(0);
    EXPECT_EQ(CodeOf(n.reserve(route.profile, route.revision, NewSignalId(), n.permission(1))),
              "wake_permission_denied")
        << "an older generation than the profile follows";

    // A second requester, allowed on the same profile through its own offer.
    const PeerIdentity other;
    n.mediator.pair("other", other);
    WakeTargetOffer offerForOther = n.offerOf();
    // Name and key both change, as the offer binds the profile to this requester's key as well.
    offerForOther.requester = "other";
    offerForOther.requesterKey = other.publicKey;
    const Signed otherOffer = n.targetId.sign(WakeOfferResult{1, "resource-result", "net1", "target", "other",
                                                              "result-0000000000000002", std::string(64, 'a'),
                                                              "completed", offerForOther, "", n.now()});
    DesktopIntent configure = IntentOf("other", "mediator", "power.configure", n.now());
    configure.value = Canonical(WakeOfferValue{otherOffer, n.permission(2)});
    ASSERT_EQ(CodeOf(n.askAs("other", "wake.configure", other.sign(configure), otherOffer)), "allowed");
    // Read again after the second configure, so that the requests below name the profile's present
    // revision.
    const Route shared = test::RoutesOf(n.routes()).at(0);

    const std::string signalId = NewSignalId();
    ASSERT_EQ(CodeOf(n.reserve(shared.profile, shared.revision, signalId, n.permission(2))), "allowed");
    DesktopIntent reserve = IntentOf("other", "mediator", "power.reserve", n.now());
    reserve.value = Canonical(WakeReserveValue{shared.profile, shared.revision, signalId, n.permission(2)});
    EXPECT_EQ(CodeOf(n.askAs("other", "wake.reserve", other.sign(reserve))), "wake_reservation_busy")
        << "the same signal id under another key";
    DesktopIntent signal = signalOf(n, shared, signalId);
    signal.sender = "other";
    // "other" is allowed on the profile and names the reserved id, so the only thing missing is a
    // reservation under its own key.
    EXPECT_EQ(CodeOf(n.askAs("other", "wake.signal", other.sign(signal))), "wake_reservation_required");
    EXPECT_TRUE(n.lan.sent.empty());
}

} // namespace
} // namespace keystead
