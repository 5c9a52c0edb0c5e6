#include "security/broker/provision.h"

#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "security/broker/credentials.h"
#include "security/broker/intent.h"
#include "security/broker/unix_time.h"
#include "security/crypto.h"
#include "security/ed25519.h"
#include "security/encoding.h"
#include "security/json_writer.h"
#include "security/local_policy.h"
#include "security/patterns.h"
#include "security/posix_file.h"
#include "security/rejected.h"

namespace keystead {

namespace {

constexpr std::int64_t kLocalOwnerLifetime = 31536000; // 365 days

void requireNothingAt(const std::filesystem::path &dir)
{
    bool nothing = false;
    try {
        nothing = !posix::StatNoFollow(dir);
    } catch (const std::system_error &) {
    }
    if (!nothing)
        throw std::runtime_error("security directory already exists; never rekey automatically");
}

void createPrivateDirectory(const std::filesystem::path &dir)
{
    int result;
    do {
        result = ::mkdir(dir.c_str(), 0700);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        throw std::system_error(errno, std::generic_category(), "mkdir");
}

// A fresh key pair, kept only in the library's key object.
Ed25519Key freshKey()
{
    Bytes seed = RandomBytes(kEd25519SeedSize);
    const ScopedWipe wipe(seed);
    return Ed25519Key::FromSeed(seed);
}

std::string privateKeyText(const Ed25519Key &key)
{
    return Encode(key.privateKey().view());
}

LocalPolicy firstPolicy(const std::string &device, const std::string &network, const Ed25519Key &owner,
                        const Ed25519Key &deviceKey, std::int64_t now)
{
    const LocalGrant localOwner{true, 1, device, CommandActions(), std::vector<std::string>{kWorkspaceResource},
                                now - 1, now + kLocalOwnerLifetime};
    const NetworkPolicy networkPolicy{Encode(owner.publicKey()),
                                      std::map<std::string, LocalGrant>{{kLocalOwnerGrant, localOwner}},
                                      Writer{}, std::nullopt};
    return {1, device, Encode(deviceKey.publicKey()), 1,
            std::map<std::string, NetworkPolicy>{{network, networkPolicy}}};
}

// Creates the file exclusively with mode 0600 and makes its bytes durable.
void createFile(const std::filesystem::path &path, std::string_view bytes)
{
    posix::FileHandle file = posix::CreateExclusive(path, 0600);
    ByteView rest = AsBytes(bytes);
    while (!rest.empty())
        rest = rest.subspan(posix::WriteOnce(file.fd(), rest));
    posix::SyncFile(file.fd());
    file.close();
}

} // namespace

void Provision(const std::filesystem::path &dir, const std::string &device, const std::string &network)
{
    requireNothingAt(dir);
    RejectUnless(pattern::id(device) && pattern::id(network), "invalid_local_policy");
    createPrivateDirectory(dir);

    const Ed25519Key owner = freshKey();
    const Ed25519Key deviceKey = freshKey();
    Bytes journal = RandomBytes(kAesKeySize);
    const ScopedWipe wipeJournalKey(journal);

    const LocalPolicy policy = firstPolicy(device, network, owner, deviceKey, UnixSeconds());
    policy.Validate();

    Credentials credentials{privateKeyText(owner), privateKeyText(deviceKey), Encode(journal)};
    std::string credentialsJson = Canonical(credentials);
    const ScopedWipe wipeOwner(credentials.owner), wipeDevice(credentials.device),
        wipeJournal(credentials.journal), wipeJson(credentialsJson);
    createFile(dir / "policy.json", Canonical(policy));
    createFile(dir / "credentials.json", credentialsJson);
}

JoiningScope ProvisionJoining(const std::filesystem::path &dir, const std::string &device)
{
    JoiningScope scope = NewJoiningScope(device);
    Provision(dir, scope.device, scope.network);
    return scope;
}

} // namespace keystead
