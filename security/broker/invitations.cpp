#include "security/broker/invitations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "security/broker/credential_keys.h"
#include "security/broker/private_files.h"
#include "security/broker/server.h"
#include "security/crypto.h"
#include "security/encoding.h"
#include "security/patterns.h"
#include "security/posix_file.h"
#include "security/rejected.h"

namespace keystead {

namespace {

constexpr std::int64_t kInvitationLifetime = 600;
constexpr std::size_t kRandomDraw = 32;
constexpr std::size_t kIdBytes = 16;
constexpr std::size_t kInvitationIdLength = 32;
constexpr std::size_t kMaxInvitationEntries = 4096;
constexpr const char *kPairLinkPrefix = "orvendal://pair?data=";

std::string freshInvitationId()
{
    const Bytes drawn = RandomBytes(kRandomDraw);
    return Hex(ByteView(drawn).first(kIdBytes));
}

std::string freshSecret()
{
    Bytes drawn = RandomBytes(kRandomDraw);
    const ScopedWipe wipe(drawn);
    return Encode(drawn);
}

// invitations inside the broker directory, created private when missing.
std::filesystem::path invitationDirectory(const std::filesystem::path &directory)
{
    const std::filesystem::path path = directory / kInvitationDirectory;
    posix::CreateDirectories(path, 0700);
    if (!InvitationDirectoryIsReal(directory))
        throw std::runtime_error("invitations is not a private directory");
    return path;
}

struct DirectoryClose
{
    void operator()(DIR *stream) const { ::closedir(stream); }
};

} // namespace

std::filesystem::path InvitationPath(const std::filesystem::path &directory, const std::string &id)
{
    return directory / kInvitationDirectory / (id + ".json");
}

bool IsInvitationId(const std::string &id)
{
    return id.size() == kInvitationIdLength && pattern::id(id);
}

Invitation Invite(Server &server, const std::string &network)
{
    const LocalPolicy policy = server.livePolicy();
    const NetworkPolicy *known = policy.network(network);
    RejectUnless(known != nullptr, "network_denied");
    RejectUnless(HoldsOwnerKey(server.credentials(), known->ownerKey), "native_owner_invite_required");

    Invitation invitation;
    invitation.version = 1;
    invitation.id = freshInvitationId();
    invitation.secret = freshSecret();
    invitation.network = network;
    invitation.target = policy.device;
    invitation.ownerKey = known->ownerKey;
    invitation.deviceKey = policy.deviceKey;
    invitation.expires = server.unixNow() + kInvitationLifetime;
    privateJSON(invitationDirectory(server.directory()) / (invitation.id + ".json"), invitation);
    return invitation;
}

std::string pairLink(const Invitation &invitation)
{
    return kPairLinkPrefix + EncodeURL(AsBytes(Canonical(invitation)));
}

bool InvitationDirectoryIsReal(const std::filesystem::path &directory)
{
    const auto status = posix::StatNoFollow(directory / kInvitationDirectory);
    return status && S_ISDIR(status->st_mode);
}

std::optional<std::vector<std::string>> InvitationEntries(const std::filesystem::path &directory)
{
    const std::filesystem::path path = directory / kInvitationDirectory;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const std::unique_ptr<DIR, DirectoryClose> stream(::fdopendir(fd));
    if (!stream) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(stream.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        RejectUnless(names.size() < kMaxInvitationEntries, "enrollment_archive_too_large");
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace keystead
