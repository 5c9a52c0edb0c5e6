#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "security/broker/pairing_records.h"
#include "security/crypto.h"
#include "security/ed25519.h"
#include "security/encoding.h"
#include "tests/security/broker/broker_fixture.h"
#include "tests/security/broker/pairing_client.h"

// A broker of "dev1", owner of "net1", served in this process on a wall clock that the test
// moves forward, with the steps of pairing a remote control.
namespace keystead::test {

// A remote control's own key pair.
struct PeerIdentity
{
    Ed25519Key key = Ed25519Key::FromSeed(RandomBytes(kEd25519SeedSize));
    std::string publicKey = Encode(key.publicKey());
};

struct PairingBroker : BrokerFixture
{
    std::shared_ptr<std::atomic<std::int64_t>> offset = std::make_shared<std::atomic<std::int64_t>>(0);
    std::shared_ptr<Server> server = open(kExchangeLimit, shiftedClock());

    WallClock shiftedClock() const
    {
        return {[offset = offset] { return std::chrono::system_clock::now() + std::chrono::seconds(offset->load()); },
                [](std::chrono::system_clock::duration) {}};
    }
    void later(std::int64_t seconds) { *offset += seconds; }
    std::int64_t now() const { return server->unixNow(); }

    std::string ask(const std::string &line) const { return Exchange(server, line); }

    Invitation invite(const std::string &network = "net1") const
    {
        return InvitationOfLink(AllowedMember<std::string>(ask(InviteLine(network)), "link"));
    }
    std::string enroll(const PairPacket &packet) const { return ask(EnrollLine(packet)); }
    // Enrols `peer` with its key through a fresh invitation; returns the pair response.
    PairPacket pair(const std::string &peer, const PeerIdentity &identity) const
    {
        const Invitation invitation = invite();
        return AllowedMember<PairPacket>(enroll(PacketOf(RequestFor(invitation, peer, identity.publicKey), invitation)),
                                         "pair");
    }
};

} // namespace keystead::test
