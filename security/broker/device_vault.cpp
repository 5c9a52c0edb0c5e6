#include "security/broker/device_vault.h"

#include <algorithm>
#include <stdexcept>

#include "security/broker/private_files.h"
#include "security/broker/state_key.h"
#include "security/json_record.h"
#include "security/json_writer.h"
#include "security/map_find.h"
#include "security/posix_file.h"
#include "security/strict.h"

namespace keystead {

namespace {

constexpr std::string_view kSlotPrefix = "orvendal-device-v1-";
constexpr std::string_view kSlotSuffix = ".state";
constexpr std::size_t kSlotHexDigits = 64;

// A full vault is one object of kMaxVaultSlots texts: larger than any request line.
const JsonLimits kVaultJsonLimits{kMaxVaultMap, static_cast<int>(kMaxVaultSlots) + 1, kMaxJsonDepth};

bool isLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

[[noreturn]] void fail(const char *text)
{
    throw std::runtime_error(text);
}

} // namespace

bool IsSlotName(std::string_view key)
{
    if (key.size() != kSlotPrefix.size() + kSlotHexDigits + kSlotSuffix.size() || !key.starts_with(kSlotPrefix)
        || !key.ends_with(kSlotSuffix))
        return false;
    const std::string_view digits = key.substr(kSlotPrefix.size(), kSlotHexDigits);
    return std::all_of(digits.begin(), digits.end(), isLowerHex);
}

DeviceVault::DeviceVault(std::filesystem::path directory, std::string device, std::string_view journalKey)
    : m_directory(std::move(directory)), m_device(std::move(device)), m_journalKey(journalKey)
{
}

std::map<std::string, std::string> DeviceVault::load() const
{
    if (!posix::StatNoFollow(path()))
        return {};
    const std::string sealed = readPrivateBytes(path(), kMaxVaultFile, "private_state_required");
    Gcm cipher = StateCipher(m_journalKey);
    if (sealed.size() < kGcmNonceSize + kGcmTagSize)
        fail("state_corrupt");
    const ByteView bytes = AsBytes(sealed);
    const std::optional<SecretBytes> plain
        = cipher.open(bytes.first(kGcmNonceSize), bytes.subspan(kGcmNonceSize), AsBytes(associatedData()));
    if (!plain)
        fail("message authentication failed");
    Map<std::string> slots;
    Strict(AsText(plain->view()), slots, kVaultJsonLimits);
    return slots ? std::move(*slots) : std::map<std::string, std::string>{};
}

std::optional<std::string> DeviceVault::read(const std::string &key) const
{
    if (!IsSlotName(key))
        fail("invalid_state_key");
    const std::map<std::string, std::string> slots = load();
    const std::string *found = FindOrNull(slots, key);
    if (found == nullptr)
        return std::nullopt;
    return *found;
}

void DeviceVault::write(const std::string &key, const std::string &value) const
{
    if (!IsSlotName(key) || value.size() > kMaxVaultValue)
        fail("invalid_state_key");
    std::map<std::string, std::string> slots = load();
    if (!slots.contains(key) && slots.size() >= kMaxVaultSlots)
        fail("state_scope_limit");
    slots[key] = value;
    save(slots);
}

void DeviceVault::save(const std::map<std::string, std::string> &slots) const
{
    const std::string plain = Canonical(Map<std::string>(slots));
    if (plain.size() > kMaxVaultMap)
        fail("state_size_limit");
    Gcm cipher = StateCipher(m_journalKey);
    Bytes file = RandomBytes(kGcmNonceSize);
    const Bytes sealed = cipher.seal(file, AsBytes(plain), AsBytes(associatedData()));
    file.insert(file.end(), sealed.begin(), sealed.end());
    replaceWithSibling(path(), file);
}

} // namespace keystead
