/*
 * Follows a wake route through its normal life: an offer and a permission configure it, a
 * reservation claims it for one signal id, and the signal sends a datagram and starts the
 * cooldown. Each test sets up its own WakeBrokers and moves time with n.later, so the limits of 40
 * s for a reservation and 15 s for the cooldown can be met to the second. The refusals here arise
 * along that path, from steps taken too early, too late, twice or with a permission that does not
 * fit.
 */
#include <string>

#include <gtest/gtest.h>

#include "tests/security/broker/wake_brokers.h"

namespace keystead {
namespace {

using test::AllowedMember;
using test::CodeOf;
using test::NewSignalId;
using test::ReplyOf;
using test::ConfiguredRoute;
using test::Route;
using test::RoutesOf;
using test::WakeBrokers;

// Also follows the cooldown a route reports. It is 0 when idle and 40 while reserved, and once the
// signal is out it counts 15 s from the signal, so 5 s later 10 remain.
TEST(WakeRoute, AReservedSignalSendsOneDatagramAndItsReplaySendsNone)
{
    WakeBrokers n;
    const Route route = ConfiguredRoute(n);
    EXPECT_EQ(route.cooldown, 0);

    const std::string signalId = NewSignalId();
    const std::string reserved = n.reserve(route.profile, route.revision, signalId, n.permission());
    ASSERT_EQ(CodeOf(reserved), "allowed") << reserved;
    EXPECT_EQ(ReplyOf(reserved).at("expires").asNumber(), n.now() + 40);
    EXPECT_EQ(RoutesOf(n.routes())[0].cooldown, 40);

    // Kept in a variable because a replay must be the identical signed intent; building it anew
    // could change the signature.
    const Signed intent = n.signalIntent(route.profile, route.revision, signalId);
    const JsonValue::Object first = ReplyOf(n.signal(intent));
    EXPECT_EQ(first.at("state").asText(), "signal_accepted");
    EXPECT_TRUE(first.at("signal_confirmed").asBool());
    // The member is absent from a first answer, not false, so clients can only test for its
    // presence there.
    EXPECT_FALSE(first.contains("replayed"));
    ASSERT_EQ(n.lan.sent.size(), 1u);
    EXPECT_EQ(n.lan.sent[0].interface, "eth0");
    // A broadcast address, since a sleeping machine does not answer the address lookup that a
    // datagram to its own address would need.
    EXPECT_EQ(n.lan.sent[0].to, *ParseIPv4("192.168.1.255"));

    const JsonValue::Object replay = ReplyOf(n.signal(intent));
    EXPECT_EQ(replay.at("state").asText(), "signal_accepted");
    EXPECT_TRUE(replay.at("replayed").asBool());
    EXPECT_EQ(n.lan.sent.size(), 1u) << "a replay sends nothing";

    n.later(5);
    EXPECT_EQ(RoutesOf(n.routes())[0].cooldown, 10);
}

// The signal uses up its reservation, so what holds back the next one is the cooldown and not
// "wake_reservation_busy". At 14 s it is still refused, at 15 s it is allowed.
TEST(WakeRoute, TheNextReservationWaitsOutTheCooldown)
{
    WakeBrokers n;
    const Route route = ConfiguredRoute(n);
    const std::string signalId = NewSignalId();
    ASSERT_EQ(CodeOf(n.reserve(route.profile, route.revision, signalId, n.permission())), "allowed");
    ASSERT_EQ(ReplyOf(n.signal(n.signalIntent(route.profile, route.revision, signalId))).at("state").asText(),
              "signal_accepted");

    n.later(14);
    EXPECT_EQ(CodeOf(n.reserve(route.profile, route.revision, NewSignalId(), n.permission())), "wake_cooldown");
    n.later(1);
    EXPECT_EQ(CodeOf(n.reserve(route.profile, route.revision, NewSignalId(), n.permission())), "allowed");
}

// The refused reserve still has an effect: it stores the newer generation, which gives the profile
// a new revision. The caller has to read the routes again and repeat the request with that
// revision.
TEST(WakeRoute, ANewerPermissionGenerationChangesTheProfile)
{
    WakeBrokers n;
    const Route route = ConfiguredRoute(n);
    EXPECT_EQ(CodeOf(n.reserve(route.profile, route.revision, NewSignalId(), n.permission(2))),
              "wake_profile_changed");
    const Route changed = RoutesOf(n.routes())[0];
    EXPECT_NE(changed.revision, route.revision);
    EXPECT_EQ(CodeOf(n.reserve(changed.profile, changed.revision, NewSignalId(), n.permission(2))), "allowed");
}

// While one signal id holds the route, another id can neither signal nor reserve. The holder loses
// its claim with time as well: 41 s is one second past the reservation's 40.
TEST(WakeRoute, ASignalNeedsItsOwnLiveReservation)
{
    WakeBrokers n;
    const Route route = ConfiguredRoute(n);
    const std::string signalId = NewSignalId();
    ASSERT_EQ(CodeOf(n.reserve(route.profile, route.revision, signalId, n.permission())), "allowed");
    EXPECT_EQ(CodeOf(n.signal(n.signalIntent(route.profile, route.revision, NewSignalId()))),
              "wake_reservation_required");
    EXPECT_EQ(CodeOf(n.reserve(route.profile, route.revision, NewSignalId(), n.permission())),
              "wake_reservation_busy");
    n.later(41);
    EXPECT_EQ(CodeOf(n.signal(n.signalIntent(route.profile, route.revision, signalId))), "wake_reservation_required");
    EXPECT_TRUE(n.lan.sent.empty());
}

// The second intent is built a second later, so it has the same id but other content. It is
// refused as changed and not answered as a replay.
TEST(WakeRoute, TheSameRequestIdWithAnotherSignatureIsRefused)
{
    WakeBrokers n;
    const Route route = ConfiguredRoute(n);
    const std::string signalId = NewSignalId();
    ASSERT_EQ(CodeOf(n.reserve(route.profile, route.revision, signalId, n.permission())), "allowed");
    ASSERT_EQ(CodeOf(n.signal(n.signalIntent(route.profile, route.revision, signalId))), "allowed");
    n.later(1);
    EXPECT_EQ(CodeOf(n.signal(n.signalIntent(route.profile, route.revision, signalId))), "wake_request_changed");
    EXPECT_EQ(n.lan.sent.size(), 1u);
}

// A send that fails may still have had an effect, so the attempt is not reopened: its id is spent
// and the cooldown runs.
TEST(WakeRoute, AFailedSendLeavesTheAttemptUnknownAndIsNeverRetried)
{
    WakeBrokers n;
    const Route route = ConfiguredRoute(n);
    const std::string signalId = NewSignalId();
    ASSERT_EQ(CodeOf(n.reserve(route.profile, route.revision, signalId, n.permission())), "allowed");
    n.lan.failOpen = true;
    const Signed intent = n.signalIntent(route.profile, route.revision, signalId);
    const JsonValue::Object failed = ReplyOf(n.signal(intent));
    EXPECT_EQ(failed.at("state").asText(), "unknown");
    EXPECT_FALSE(failed.at("signal_confirmed").asBool());
    // The LAN works again before the replay, so a retry would show up in n.lan.sent.
    n.lan.failOpen = false;
    const JsonValue::Object replay = ReplyOf(n.signal(intent));
    EXPECT_EQ(replay.at("state").asText(), "unknown");
    EXPECT_TRUE(replay.at("replayed").asBool());
    EXPECT_TRUE(n.lan.sent.empty());
    EXPECT_EQ(RoutesOf(n.routes())[0].cooldown, 15) << "the failed signal still counts for the cooldown";
}

// Each request has one fault, and the final check shows that none of the refused ones left a route
// behind.
TEST(WakeRoute, ConfigureRefusesOffersAndPermissionsThatDoNotHold)
{
    WakeBrokers n;
    WakeTargetOffer otherRequester = n.offerOf();
    // The signed result is still addressed to "requester", so it is the name inside the offer that
    // does not fit.
    otherRequester.requester = "someone";
    WakeTargetOffer tooManyInterfaces = n.offerOf();
    // Copies of a valid interface, so the number of them, 17, is what is refused and not their
    // content.
    tooManyInterfaces.interfaces->resize(17, (*tooManyInterfaces.interfaces)[0]);
    WakeTargetOffer farExpiry = n.offerOf();
    farExpiry.expires = n.now() + 66;
    WakePermission otherConfiguration = n.permissionOf(1);
    otherConfiguration.configuration = std::string(64, 'a');

    EXPECT_EQ(CodeOf(n.configure(n.targetSigns(otherRequester, "requester"), n.permission())), "wake_offer_expired");
    EXPECT_EQ(CodeOf(n.configure(n.targetSigns(tooManyInterfaces, "requester"), n.permission())),
              "wake_offer_expired");
    EXPECT_EQ(CodeOf(n.configure(n.targetSigns(farExpiry, "requester"), n.permission())), "wake_offer_expired");
    EXPECT_EQ(CodeOf(n.configure(n.offer(), n.permission(1, false))), "wake_permission_denied");
    EXPECT_EQ(CodeOf(n.configure(n.offer(), n.targetSigns(otherConfiguration, "target"))), "wake_permission_denied");
    // Configuring without a permission gets the same code as one that is switched off.
    EXPECT_EQ(CodeOf(n.configure(n.offer(), std::nullopt)), "wake_permission_denied");
    EXPECT_EQ(CodeOf(n.configure(n.targetSigns(n.offerOf("10.0.0.20"), "requester"), n.permission())),
              "wake_no_lan_route");
    n.lan.failList = true;
    EXPECT_EQ(CodeOf(n.configure(n.offer(), n.permission())), "wake_interface_unavailable");
    n.lan.failList = false;

    const Signed offer = n.offer();
    // Calls n.offer() a second time, so the intent names a different offer from the one sent
    // beside it.
    const WakeOfferValue value{n.offer(), n.permission()};
    EXPECT_EQ(CodeOf(n.ask("wake.configure", n.requesterSigns("power.configure", Canonical(value)), offer)),
              "wake_offer_mismatch");
    EXPECT_TRUE(RoutesOf(n.routes()).empty());
}

TEST(WakeRoute, AnOfferOnTheSecondInterfaceUsesIt)
{
    WakeBrokers n;
    n.lan = WakeBrokers::lanWith({{"eth0", "192.168.1.10"}, {"eth1", "10.0.5.10"}});
    ASSERT_EQ(CodeOf(n.configure(n.targetSigns(n.offerOf("10.0.5.20"), "requester"), n.permission())), "allowed");
    const Route route = RoutesOf(n.routes())[0];
    const std::string signalId = NewSignalId();
    ASSERT_EQ(CodeOf(n.reserve(route.profile, route.revision, signalId, n.permission())), "allowed");
    ASSERT_EQ(CodeOf(n.signal(n.signalIntent(route.profile, route.revision, signalId))), "allowed");
    ASSERT_EQ(n.lan.sent.size(), 1u);
    EXPECT_EQ(n.lan.sent[0].interface, "eth1");
}

// Generations may only rise: with 4 stored, a permission of generation 3 is refused even though it
// is correctly signed and comes with a fresh offer.
TEST(WakeRoute, AnOlderPermissionThanTheStoredOneIsStale)
{
    WakeBrokers n;
    ASSERT_EQ(CodeOf(n.configure(n.offer(), n.permission(4))), "allowed");
    EXPECT_EQ(CodeOf(n.configure(n.offer(), n.permission(3))), "wake_permission_stale");
}

// The permission is signed by the target and differs only in its configuration. The good reserve
// that follows is allowed, so the refused one did not occupy the route.
TEST(WakeRoute, AReservationNeedsAPermissionForTheProfilesConfiguration)
{
    WakeBrokers n;
    const Route route = ConfiguredRoute(n);
    WakePermission otherConfiguration = n.permissionOf(1);
    otherConfiguration.configuration = std::string(64, 'a');
    const Signed otherPermission = n.targetSigns(otherConfiguration, "target");
    EXPECT_EQ(CodeOf(n.reserve(route.profile, route.revision, NewSignalId(), otherPermission)),
              "wake_permission_denied");
    EXPECT_EQ(CodeOf(n.reserve(route.profile, route.revision, NewSignalId(), n.permission())), "allowed");
}

// The refusal is not without effect. The withdrawn permission is stored with the profile, which
// then no longer appears among the routes.
TEST(WakeRoute, ADisabledPermissionIsRecordedAndHidesTheRoute)
{
    WakeBrokers n;
    const Route route = ConfiguredRoute(n);
    EXPECT_EQ(CodeOf(n.reserve(route.profile, route.revision, NewSignalId(), n.permission(1, false))),
              "wake_permission_denied");
    EXPECT_TRUE(RoutesOf(n.routes()).empty());
}

TEST(WakeRoute, AReservationNeedsAWellFormedSignalIdAndProfile)
{
    WakeBrokers n;
    const Route route = ConfiguredRoute(n);
    // The first id is too short at 15 characters; the second is longer, at 17, but ends in a
    // character that is not accepted.
    for (const std::string &id : {std::string(15, 'a'), std::string(16, 'a') + "!"})
        EXPECT_EQ(CodeOf(n.reserve(route.profile, route.revision, id, n.permission())), "wake_reservation_invalid")
            << id;
    // Dropping the first character leaves an id of the wrong length, which is refused for its
    // form, before any question of whether such a profile exists.
    EXPECT_EQ(CodeOf(n.reserve(route.profile.substr(1), route.revision, NewSignalId(), n.permission())),
              "wake_reservation_invalid")
        << "a profile that is no hash";
}

} // namespace
} // namespace keystead
