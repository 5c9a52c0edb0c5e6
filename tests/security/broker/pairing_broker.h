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
#include "tests/security/broker/isolated_wake.h"
#include "tests/security/broker/pairing_client.h"

// A broker (by default of "dev1", owner of "net1") served in this process on a wall clock
// that the test moves forward, with the steps of pairing a remote control.
namespace keystead::test {

// A remote control's own key pair.
struct PeerIdentity
{
    Ed25519Key key = Ed25519Key::FromSeed(RandomBytes(kEd25519SeedSize));
    std::string publicKey = Encode(key.publicKey());

    PeerIdentity() = default;
    // The identity of a device whose 64-byte private key is known.
    explicit PeerIdentity(const std::string &privateKey)
        : key(*Ed25519Key::FromPrivateKey(DecodeSecret(privateKey, kEd25519PrivateKeySize).view()))
    {
    }

    template <class Record>
    Signed sign(const Record &record) const
    {
        return Sign(record, key.privateKey().view());
    }
};

// A desktop intent of `action` alive from `now` for 30 s.
inline DesktopIntent IntentOf(const std::string &sender, const std::string &target, const std::string &action,
                              std::int64_t now, const std::string &network = "net1")
{
    return {1, "desktop-command", network, sender, target, "intent-" + Hex(RandomBytes(8)), action, "", now,
            now + 30};
}

inline std::string DesktopLine(const std::string &op, const DesktopIntent &intent)
{
    Wire request;
    request.op = op;
    request.desktop = intent;
    return Canonical(request) + "\n";
}

// A request to open a signed intent or membership from `peer`.
inline std::string SignedLine(const std::string &op, const std::string &network, const std::string &peer,
                              const Signed &signed_)
{
    Wire request;
    request.op = op;
    request.network = network;
    request.peer = peer;
    request.signed_ = signed_;
    return Canonical(request) + "\n";
}

struct PairingBroker
{
    brevanta::test::TempDir temp;
    std::filesystem::path dir = temp / "broker";
    std::shared_ptr<std::atomic<std::int64_t>> offset = std::make_shared<std::atomic<std::int64_t>>(0);
    std::shared_ptr<Server> server;

    // The clock stands still unless the test moves it.
    std::chrono::system_clock::time_point start;
    explicit PairingBroker(const std::string &device = "dev1", const std::string &network = "net1",
                           WakeLinks wake = IsolatedWake(),
                           std::chrono::system_clock::time_point startAt = std::chrono::system_clock::now())
        : start(startAt)
    {
        Provision(dir, device, network);
        server = Server::Open(dir, kExchangeLimit, shiftedClock(), wake);
    }

    WallClock shiftedClock() const
    {
        return {[start = start, offset = offset] { return start + std::chrono::seconds(offset->load()); },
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
