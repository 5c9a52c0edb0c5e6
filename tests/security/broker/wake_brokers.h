/*
 * Builds the signed packets of a wake exchange, sends them to the mediator and reads back what it
 * stores. The target's broker signs an offer and a permission; the requester's broker signs an
 * intent whose value is the canonical JSON of the operation's data; ask() delivers them and
 * returns the mediator's reply line. A full run is configure, then reserve with the listed profile
 * and revision, then signal with the reserved signal id. writeState() and state() go round the
 * broker and work on its sealed state file directly.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>
#include <string>

#include "security/broker/private_files.h"
#include "security/broker/state_key.h"
#include "security/broker/wake_offer_records.h"
#include "security/broker/wake_records.h"
#include "security/crypto.h"
#include "security/strict.h"
#include "security/json_reader.h"
#include "security/json_writer.h"
#include "security/wake/wake_failure.h"
#include "tests/security/broker/isolated_wake.h"
#include "tests/security/broker/joined_computers.h"
#include "tests/security/broker/pairing_broker.h"
#include "tests/security/fake_wake_network.h"
#include "tests/support/manual_clock.h"

// Three brokers of "net1" on one wall clock: the sleeping "target", the awake "mediator" on
// whose LAN it stands, and the "requester" that asks the mediator to wake it. Each knows the
// others it talks to as enrolled peers. The mediator's LAN exists only in memory and records
// every datagram.
namespace keystead::test {

// The permission and the offer both carry this value, so by default they speak of the same
// configuration.
inline constexpr const char *kConfiguration = "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00";

struct WakeBrokers
{
    // The network, the dialer and the clock are declared before the mediator, which is given
    // pointers to them. They are therefore built before it and destroyed after it.
    FakeWakeNetwork lan = lanWith({{"eth0", "192.168.1.10"}});
    UnreachableDialer firmware;
    ManualClock steady;
    // Cut to whole seconds, the unit in which now() and the times in the packets are counted.
    std::chrono::system_clock::time_point start = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    PairingBroker mediator{"mediator", "net1", WakeLinks{&lan, &firmware, &steady}, start};
    PairingBroker target{"target", "net1", {}, start};
    PairingBroker requester{"requester", "net1", {}, start};
    // The identities are read from the brokers' directories, so they must be declared after the
    // brokers that fill them.
    PeerIdentity targetId{CredentialsOf(target.dir).device};
    PeerIdentity requesterId{CredentialsOf(requester.dir).device};
    PeerIdentity mediatorId{CredentialsOf(mediator.dir).device};

    // Each call teaches one broker about one peer and nothing in return. The target is not told of
    // the mediator, nor the requester of the target.
    WakeBrokers()
    {
        mediator.pair("target", targetId);
        mediator.pair("requester", requesterId);
        target.pair("requester", requesterId);
        requester.pair("mediator", mediatorId);
    }

    struct Nic
    {
        const char *name;
        const char *address;
    };
    // Interfaces up with broadcast, each in its own /24.
    static FakeWakeNetwork lanWith(std::initializer_list<Nic> nics)
    {
        FakeWakeNetwork network;
        for (const Nic &nic : nics) {
            NetworkInterface &interface = network.nics[nic.name];
            interface.name = nic.name;
            interface.up = interface.broadcast = true;
            // The parsed addresses are dereferenced unchecked, so a test must pass valid dotted
            // IPv4 literals.
            interface.addresses.push_back({*ParseIPv4(nic.address), *ParseIPv4("255.255.255.0")});
        }
        return network;
    }

    // All three clocks move together. If one lagged, a packet signed by one broker could look
    // expired or too new to another.
    void later(std::int64_t seconds)
    {
        for (PairingBroker *broker : {&mediator, &target, &requester})
            broker->later(seconds);
    }
    // The mediator's clock speaks for all three, which holds as long as tests move time through
    // later().
    std::int64_t now() const { return mediator.now(); }

    // The target signs a result about itself (a permission) or for the requester (an offer).
    template <class Inner>
    Signed targetSigns(const Inner &inner, const std::string &to) const
    {
        // The ids and the hex field are random, so two results signed from the same inner value
        // still differ.
        WakeResult<Inner> result{1,         "resource-result", "net1", "target",   to,   "result-" + Hex(RandomBytes(8)),
                                 Hex(RandomBytes(32)), "completed", inner, "", now()};
        Wire request;
        request.op = "power.result";
        // The request takes the result as a JSON object, so the typed result is written in
        // canonical form and parsed back. The target's own broker then signs it; no key is handled
        // here.
        request.resourceResult = ReadJson(Canonical(result)).asObject();
        return AllowedMember<Signed>(target.ask(Canonical(request) + "\n"), "signed");
    }

    WakePermission permissionOf(std::int64_t generation, bool enabled = true) const
    {
        return {kConfiguration, "wake-permission", "net1", "target", generation, enabled, now() + 3600};
    }
    Signed permission(std::int64_t generation = 1, bool enabled = true) const
    {
        return targetSigns(permissionOf(generation, enabled), "target");
    }

    WakeTargetOffer offerOf(const std::string &address = "192.168.1.20") const
    {
        return {1,
                "wake-offer",
                "net1",
                "target",
                "requester",
                requesterId.publicKey,
                kConfiguration,
                now() + 60,
                std::vector<WakeOfferInterface>{{address, "255.255.255.0", "aa:bb:cc:dd:ee:01"}},
                std::vector<std::string>{},
                false};
    }
    Signed offer() const { return targetSigns(offerOf(), "requester"); }

    // The requester's broker signs one of its power intents toward the mediator.
    Signed requesterSigns(const std::string &action, const std::string &value, const std::string &id = "") const
    {
        DesktopIntent intent = IntentOf("requester", "mediator", action, now());
        intent.value = value;
        // An empty id keeps the one IntentOf chose. Only signalIntent() passes its own, because a
        // signal's intent must carry the reserved signal id.
        if (!id.empty())
            intent.id = id;
        return AllowedMember<Signed>(requester.ask(DesktopLine("power.prepare", intent)), "signed");
    }

    std::string ask(const std::string &op, const Signed &signed_, const std::optional<Signed> &offer = {}) const
    {
        return askAs("requester", op, signed_, offer);
    }
    // A wake op from `peer`, which the mediator may or may not know.
    std::string askAs(const std::string &peer, const std::string &op, const std::optional<Signed> &signed_,
                      const std::optional<Signed> &offer = {}) const
    {
        Wire request;
        request.op = op;
        request.network = "net1";
        // The claimed sender is set apart from whoever signed the packet, so a test can present
        // the requester's packet under another name.
        request.peer = peer;
        request.signed_ = signed_;
        request.wakeOffer = offer;
        return mediator.ask(Canonical(request) + "\n");
    }

    std::string configure(const Signed &offerPacket, const std::optional<Signed> &policy) const
    {
        // The offer travels twice: inside the value the requester signs, and beside it as the
        // request's wakeOffer.
        const WakeOfferValue value{offerPacket, policy};
        return ask("wake.configure", requesterSigns("power.configure", Canonical(value)), offerPacket);
    }
    std::string routes() const { return ask("wake.routes", requesterSigns("power.routes", "")); }
    std::string reserve(const std::string &profile, const std::string &revision, const std::string &signalId,
                        const Signed &policy) const
    {
        // The signal id goes inside the value here, while the intent keeps an id of its own.
        // signalIntent() later uses the same signal id as the intent's id, and that ties the
        // signal to this reservation.
        const WakeReserveValue value{profile, revision, signalId, policy};
        return ask("wake.reserve", requesterSigns("power.reserve", Canonical(value)));
    }
    // Returned rather than sent, so a test can hold one signed intent back or send the very same
    // one again.
    Signed signalIntent(const std::string &profile, const std::string &revision, const std::string &signalId) const
    {
        return requesterSigns("power.signal", Canonical(WakeSignalValue{profile, revision}), signalId);
    }
    std::string signal(const Signed &intent) const { return ask("wake.signal", intent); }

    std::filesystem::path stateFile() const { return mediator.dir / "wake-amt.enc"; }
    // Seals a state file for `device` as the mediator's broker would.
    void writeState(const std::string &json, const std::string &device = "mediator") const
    {
        Gcm cipher = StateCipher(CredentialsOf(mediator.dir).journal);
        // Holds just the nonce when it is passed to seal(); the sealed bytes are appended
        // afterwards. state() splits the file at the same point.
        Bytes file = RandomBytes(kGcmNonceSize);
        // The device name is part of the associated data. With any name but "mediator" the file is
        // sealed under the right key and still does not open for the mediator.
        const Bytes sealed = cipher.seal(file, AsBytes(json), AsBytes("wake-amt-v1|" + device));
        file.insert(file.end(), sealed.begin(), sealed.end());
        // Clears an earlier state file if there is one; remove() does not fail when the file is
        // missing.
        std::filesystem::remove(stateFile());
        replaceWithSibling(stateFile(), file);
    }
    WakeState state() const
    {
        std::ifstream in(stateFile(), std::ios::binary);
        const std::string sealed{std::istreambuf_iterator<char>(in), {}};
        const ByteView bytes = AsBytes(sealed);
        Gcm cipher = StateCipher(CredentialsOf(mediator.dir).journal);
        const std::optional<SecretBytes> plain = cipher.open(bytes.first(kGcmNonceSize), bytes.subspan(kGcmNonceSize),
                                                             AsBytes(std::string("wake-amt-v1|mediator")));
        WakeState state;
        // value() throws when the file did not open, so a test stops here instead of going on with
        // an empty state.
        Strict(AsText(plain.value().view()), state, JsonLimits{kMaxJsonBytes, 1 << 16, kMaxJsonDepth});
        return state;
    }
};

// A profile as wake.routes lists it.
struct Route
{
    std::string profile;
    std::string revision;
    std::int64_t cooldown = 0;
};

inline std::vector<Route> RoutesOf(const std::string &line)
{
    std::vector<Route> routes;
    // Expects an allowed reply; a refusal line has no profiles to list.
    const JsonValue::Object reply = ReplyOf(line);
    for (const JsonValue &entry : reply.at("profiles").asArray()) {
        const JsonValue::Object &members = entry.asObject();
        routes.push_back({members.at("profile").asText(), members.at("revision").asText(),
                          static_cast<std::int64_t>(members.at("cooldown_seconds").asNumber())});
    }
    return routes;
}

// The route that the target's offer and permission configure, listed once.
inline Route ConfiguredRoute(const WakeBrokers &n)
{
    const std::string configured = n.configure(n.offer(), n.permission());
    EXPECT_EQ(CodeOf(configured), "allowed") << configured;
    const std::vector<Route> routes = RoutesOf(n.routes());
    EXPECT_EQ(routes.size(), 1u);
    // The expectations above record a failure but do not return, so an empty list has to be
    // handled before the first element is taken.
    return routes.empty() ? Route{} : routes[0];
}

// Eight random bytes make 16 hex digits, so ids from separate calls do not collide in practice.
inline std::string NewSignalId()
{
    return "signal-" + Hex(RandomBytes(8));
}

} // namespace keystead::test
