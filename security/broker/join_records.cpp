#include "security/broker/join_records.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "security/broker/pair_mac.h"
#include "security/broker/private_files.h"
#include "security/broker/server.h"
#include "security/crypto.h"
#include "security/encoding.h"
#include "security/memory_enrollment.h"
#include "security/rejected.h"

namespace keystead {

namespace {

constexpr std::size_t kMacSize = 32;

// Both MACs must be canonical base64 of 32 bytes, compared without stopping early.
bool macMatches(const std::string &received, const std::string &computed)
{
    try {
        return ConstantTimeEqual(Decode(received, kMacSize), Decode(computed, kMacSize));
    } catch (const Rejected &) {
        return false;
    }
}

JoinResponse decodeResponse(const std::string &body)
{
    JoinResponse response;
    try {
        Strict(AsText(Decode(body, -1)), response);
    } catch (const Rejected &) {
        throw Rejected("invalid_join_response");
    }
    return response;
}

bool boundToInvitation(const JoinResponse &response, const Invitation &invitation, const std::string &device,
                       const std::string &key)
{
    return response.version == 1 && response.kind == "pair-response" && response.invitation == invitation.id
        && response.network == invitation.network && response.target == invitation.target
        && response.peer == device && response.publicKey == key && response.ownerKey == invitation.ownerKey
        && response.deviceKey == invitation.deviceKey;
}

void createJoinDirectory(const std::filesystem::path &path)
{
    int result;
    do {
        result = ::mkdir(path.c_str(), 0700);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno != EEXIST)
        throw std::system_error(errno, std::generic_category(), "mkdir");
}

// The record of the file if it is private, adopted and about this network and peer.
std::optional<JoinState> candidateRecord(const std::filesystem::path &path, const std::string &network,
                                         const std::string &peer)
{
    JoinState record;
    try {
        readPrivate(path, record);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    const bool about = record.adopted && record.response && record.invitation.network == network
        && record.invitation.target == peer;
    return about ? std::optional(std::move(record)) : std::nullopt;
}

} // namespace

std::string joinedFile(const std::string &network, const std::string &peer)
{
    return "joined-" + Hash(AsBytes(network + "|" + peer)) + ".json";
}

JoinResponse verifyJoinResponse(const PairPacket &packet, const std::string &device, const std::string &key,
                                const JoinState &record, std::int64_t now)
{
    const Invitation &invitation = record.invitation;
    const std::string computed = pairMAC(invitation.secret, packet.body);
    RejectUnless(macMatches(packet.mac, computed), "join_response_authentication_failed");
    JoinResponse response = decodeResponse(packet.body);
    RejectUnless(boundToInvitation(response, invitation, device, key), "join_response_binding_denied");
    try {
        VerifyMemoryEnrollment(response.grant, invitation.ownerKey, invitation.network, invitation.target, device,
                               key, now);
    } catch (const Rejected &) {
        throw Rejected("memory_enrollment_required");
    }
    return response;
}

std::filesystem::path Server::joinDirectory() const
{
    const std::filesystem::path path = m_directory / kJoinDirectory;
    createJoinDirectory(path);
    std::optional<struct stat> info;
    try {
        info = posix::StatNoFollow(path);
    } catch (const std::system_error &) {
    }
    RejectUnless(info && S_ISDIR(info->st_mode) && !posix::GrantsOthers(info->st_mode),
                 "private_join_directory_required");
    // Neither the broker directory nor a parent of it may be reached through a link.
    std::filesystem::path resolved;
    try {
        resolved = posix::ResolvePath(path);
    } catch (const std::exception &) {
        throw Rejected("unsafe_join_directory");
    }
    RejectUnless(resolved == std::filesystem::absolute(path).lexically_normal(), "unsafe_join_directory");
    return path;
}

JoinResponse Server::joinedPeerRecord(const std::string &network, const std::string &peer) const
{
    const std::filesystem::path directory = joinDirectory();
    const LocalPolicy live = livePolicy();
    const std::int64_t now = unixNow();
    for (const std::string &file : {std::string(kPendingJoinFile), joinedFile(network, peer)}) {
        const std::optional<JoinState> record = candidateRecord(directory / file, network, peer);
        if (!record)
            continue;
        JoinResponse response;
        try {
            response = verifyJoinResponse(*record->response, live.device, live.deviceKey, *record, now);
        } catch (const std::exception &) {
            continue;
        }
        const NetworkPolicy *known = live.network(network);
        if (known && known->ownerKey == response.ownerKey)
            return response;
    }
    throw Rejected("peer_key_not_locally_proven");
}

std::string Server::joinedPeerPublic(const std::string &network, const std::string &peer) const
{
    return joinedPeerRecord(network, peer).deviceKey;
}

} // namespace keystead
