#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "security/broker/pairing_records.h"

// One-time invitations into a network: issued by the computer that owns it, kept in
// invitations/<id>.json and never deleted; a used one records the enrolment it answered.
namespace keystead {

class Server;

constexpr const char *kInvitationDirectory = "invitations";

// The file of the invitation `id`; the id must have been checked before.
std::filesystem::path InvitationPath(const std::filesystem::path &directory, const std::string &id);

// An invitation id of a pair request: exactly 32 characters of an id.
bool IsInvitationId(const std::string &id);

// Issues and stores a fresh invitation, valid for 600 s. Throws a live-policy failure,
// "network_denied", "native_owner_invite_required", or a failure of the random source or
// of writing the file.
Invitation Invite(Server &server, const std::string &network);

// "orvendal://pair?data=" and the unpadded base64url of the invitation's JSON.
std::string pairLink(const Invitation &invitation);

// The entry names of the invitations directory in name order; nothing when it cannot be
// listed (also when it is a symbolic link). Throws Rejected "enrollment_archive_too_large"
// for more than 4096 entries.
std::optional<std::vector<std::string>> InvitationEntries(const std::filesystem::path &directory);

// Whether the invitations directory is a directory reached through no symbolic link.
bool InvitationDirectoryIsReal(const std::filesystem::path &directory);

} // namespace keystead
