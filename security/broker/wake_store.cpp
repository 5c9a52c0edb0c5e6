#include "security/broker/wake_store.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <cerrno>

#include "security/broker/private_files.h"
#include "security/broker/server.h"
#include "security/crypto.h"
#include "security/json_writer.h"
#include "security/patterns.h"
#include "security/posix_file.h"
#include "security/rejected.h"
#include "security/strict.h"

namespace keystead {

namespace {

constexpr std::size_t kMaxStateFile = 262144;
constexpr std::size_t kMaxStatePlain = 131072;
constexpr std::size_t kMaxAttemptFile = 4096;
constexpr const char *kStateFile = "wake-amt.enc";
constexpr const char *kAttemptDirectory = "wake-attempts";

// 64 profiles of 32 requesters each hold more values than a request line may.
const JsonLimits kStateJsonLimits{kMaxJsonBytes, 1 << 16, kMaxJsonDepth};

const char *const kStateUnavailable = "wake_state_unavailable";
const char *const kAttemptUnavailable = "wake_attempt_store_unavailable";

std::string stateData(const Server &server)
{
    return "wake-amt-v1|" + server.Policy().device;
}

std::string attemptData(const Server &server, const std::string &id)
{
    return "wake-attempt-v2|" + server.Policy().device + "|" + id;
}

// Wipes a plaintext that may hold an AMT password once it is no longer needed.
struct WipedText
{
    std::string text;
    ~WipedText() { OPENSSL_cleanse(text.data(), text.size()); }
};

// The nonce and the sealed JSON, as both stores keep them.
Bytes seal(const Server &server, std::string_view plain, const std::string &associated)
{
    Gcm cipher = server.stateCipher();
    Bytes file = RandomBytes(kGcmNonceSize);
    const Bytes sealed = cipher.seal(file, AsBytes(plain), AsBytes(associated));
    file.insert(file.end(), sealed.begin(), sealed.end());
    return file;
}

template <class Record>
void unseal(const Server &server, const std::string &sealed, const std::string &associated, Record &out,
            const JsonLimits &limits = {})
{
    Gcm cipher = server.stateCipher();
    RejectUnless(sealed.size() >= kGcmNonceSize + kGcmTagSize, "state_corrupt");
    const ByteView bytes = AsBytes(sealed);
    const std::optional<SecretBytes> plain
        = cipher.open(bytes.first(kGcmNonceSize), bytes.subspan(kGcmNonceSize), AsBytes(associated));
    RejectUnless(plain.has_value(), "state_corrupt");
    Strict(AsText(plain->view()), out, limits);
}

// Creates the directory private when missing and checks what is there; syncs its parent
// when this call created it.
void privateDirectory(const std::filesystem::path &path)
{
    int made = 0;
    do
        made = ::mkdir(path.c_str(), 0700);
    while (made != 0 && errno == EINTR);
    const bool created = made == 0;
    if (!created && errno != EEXIST)
        throw Rejected(kAttemptUnavailable);
    std::optional<struct stat> info;
    try {
        info = posix::StatNoFollow(path);
    } catch (...) {
        throw Rejected(kAttemptUnavailable);
    }
    RejectUnless(info && S_ISDIR(info->st_mode) && !posix::GrantsOthers(info->st_mode), kAttemptUnavailable);
    if (created)
        syncParent(path);
}

// The entry at `path` without following links; a failure to examine it is `refusal`.
std::optional<struct stat> examine(const std::filesystem::path &path, const char *refusal)
{
    try {
        return posix::StatNoFollow(path);
    } catch (...) {
        throw Rejected(refusal);
    }
}

bool isPrivateRegular(const struct stat &info)
{
    return S_ISREG(info.st_mode) && !posix::GrantsOthers(info.st_mode);
}

} // namespace

WakeState readWakeState(const Server &server)
{
    const std::filesystem::path path = server.directory() / kStateFile;
    WakeState state;
    if (!examine(path, kStateUnavailable)) {
        state.profiles.emplace();
        state.attempts.emplace();
        return state;
    }
    try {
        const std::string sealed = readPrivateBytes(path, kMaxStateFile);
        unseal(server, sealed, stateData(server), state, kStateJsonLimits);
    } catch (...) {
        throw Rejected(kStateUnavailable);
    }
    RejectUnless(state.profiles && state.attempts, kStateUnavailable);
    return state;
}

void saveWakeState(const Server &server, const WakeState &state)
{
    WipedText plain;
    try {
        plain.text = Canonical(state);
    } catch (...) {
        throw Rejected("wake_state_limit");
    }
    RejectUnless(plain.text.size() <= kMaxStatePlain, "wake_state_limit");
    const std::filesystem::path path = server.directory() / kStateFile;
    try {
        placeSibling(path, seal(server, plain.text, stateData(server)));
    } catch (...) {
        throw Rejected(kStateUnavailable);
    }
    syncParent(path);
}

std::filesystem::path wakeAttemptPath(const Server &server, const std::string &id)
{
    RejectUnless(pattern::hashID(id), "wake_request_invalid");
    const std::filesystem::path directory = server.directory() / kAttemptDirectory;
    privateDirectory(directory);
    const std::filesystem::path shard = directory / id.substr(0, 2);
    privateDirectory(shard);
    return shard / (id + ".enc");
}

std::optional<WakeAttempt> readWakeAttempt(const Server &server, const std::string &id)
{
    const std::filesystem::path path = wakeAttemptPath(server, id);
    if (!examine(path, kAttemptUnavailable))
        return std::nullopt;
    WakeAttempt attempt;
    try {
        const std::string sealed = readPrivateBytes(path, kMaxAttemptFile);
        unseal(server, sealed, attemptData(server, id), attempt);
    } catch (...) {
        throw Rejected(kAttemptUnavailable);
    }
    return attempt;
}

void saveWakeAttempt(const Server &server, const std::string &id, const WakeAttempt &attempt)
{
    const std::filesystem::path path = wakeAttemptPath(server, id);
    const std::optional<struct stat> existing = examine(path, kAttemptUnavailable);
    RejectUnless(!existing || isPrivateRegular(*existing), kAttemptUnavailable);
    std::string plain;
    try {
        plain = Canonical(attempt);
    } catch (...) {
        throw Rejected(kAttemptUnavailable);
    }
    const Bytes file = seal(server, plain, attemptData(server, id));
    try {
        placeSibling(path, file);
    } catch (...) {
        throw Rejected(kAttemptUnavailable);
    }
    syncParent(path);
}

} // namespace keystead
