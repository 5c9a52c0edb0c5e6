#pragma once

#include <stdexcept>
#include <string>

#include "security/broker/pair_mac.h"
#include "security/broker/pair_request.h"
#include "security/broker/pairing_records.h"
#include "security/broker/wire.h"
#include "security/encoding.h"
#include "security/json_binder.h"
#include "security/json_reader.h"
#include "security/json_writer.h"
#include "security/strict.h"

// What a remote control does with a pairing link: it reads the invitation from the link and
// answers a pair request authenticated with the invitation's secret.
namespace keystead::test {

inline const std::string kPairLinkPrefix = "orvendal://pair?data=";

inline Invitation InvitationOfLink(const std::string &link)
{
    if (link.rfind(kPairLinkPrefix, 0) != 0)
        throw std::runtime_error("not a pairing link: " + link);
    Invitation invitation;
    Strict(AsText(DecodeURL(link.substr(kPairLinkPrefix.size()))), invitation);
    return invitation;
}

inline PairRequest RequestFor(const Invitation &invitation, const std::string &peer, const std::string &publicKey)
{
    return {1, "pair-request", invitation.id, invitation.network, invitation.target, peer, publicKey};
}

// The request's JSON as the packet body, with the MAC of the invitation's secret.
inline PairPacket PacketOf(const std::string &json, const Invitation &invitation)
{
    const std::string body = Encode(AsBytes(json));
    return {body, pairMAC(invitation.secret, body)};
}

inline PairPacket PacketOf(const PairRequest &request, const Invitation &invitation)
{
    return PacketOf(Canonical(request), invitation);
}

inline JoinResponse ResponseOf(const PairPacket &packet)
{
    JoinResponse response;
    Strict(AsText(Decode(packet.body, -1)), response);
    return response;
}

inline std::string InviteLine(const std::string &network)
{
    Wire request;
    request.op = "peer.invite";
    request.network = network;
    return Canonical(request) + "\n";
}

inline std::string EnrollLine(const PairPacket &packet)
{
    Wire request;
    request.op = "peer.enroll";
    request.pair = packet;
    return Canonical(request) + "\n";
}

// A request of an op that names a network and, when given, a peer.
inline std::string PeerLine(const std::string &op, const std::string &network, const std::string &peer = "")
{
    Wire request;
    request.op = op;
    request.network = network;
    request.peer = peer;
    return Canonical(request) + "\n";
}

// The members of a reply line.
inline JsonValue::Object MembersOf(const std::string &line)
{
    return ReadJson(line).asObject();
}

// The value of a member of an allowed reply, read into a record.
template <class T>
T AllowedMember(const std::string &line, const std::string &key)
{
    JsonValue::Object members = MembersOf(line);
    if (!members.contains("allowed") || !members.at("allowed").asBool())
        throw std::runtime_error("refused: " + line);
    T value;
    BindJson(std::move(members.at(key)), value);
    return value;
}

// The code of a refusal, or "allowed" when the reply allowed the op.
inline std::string CodeOf(const std::string &line)
{
    const JsonValue::Object members = MembersOf(line);
    if (members.contains("allowed") && members.at("allowed").asBool())
        return "allowed";
    return members.at("code").asText();
}

} // namespace keystead::test
