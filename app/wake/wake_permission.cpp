/*
 * Decides whether a target's signed answer permits waking it, and finds the pair of addresses to
 * wake it over. verifyWakePermission works from the outside in: signature, then the decoded result
 * record, then the permission inside it, so no field is read from a body whose signature failed.
 * selectWakeLANPair is independent of that check and shares no state with it. It expands the local
 * interfaces into candidates and returns the first one that fits a target entry, using the wake
 * packet functions as validators.
 */
#include "app/wake/wake_permission.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/trust/device_vault.h"
#include "app/trust/pairing_records.h"
#include "app/wake/wake_packet.h"

#include <optional>

namespace brevanta {

namespace {

// A permission's signed body is a small result record; anything longer is not one.
constexpr qsizetype bodyLimit = 16000;
// A permission lasts at most a week from its signature.
constexpr std::int64_t permissionLifetime = 604800;
// A target's clock may run this far ahead of the mediator's.
constexpr std::int64_t permissionClockAllowance = 5;

const QString unsignedPermission = QStringLiteral("Подпись разрешения цели не подтверждена");
const QString foreignPermission = QStringLiteral("Разрешение цели устарело или не относится к этому устройству");

// A member that does not read as text is unequal to every value, so a missing field fails the
// comparison instead of passing as empty.
bool textEquals(const Json &object, std::string_view key, const QString &value)
{
    const std::optional<QString> text = jsonMemberAs<QString>(object, key);
    return text && *text == value;
}

bool privateIpv4(std::uint32_t address)
{
    return (address >> 24) == 10 || (address >> 20) == ((172u << 4) | 1u) || (address >> 16) == ((192u << 8) | 168u);
}

// The dotted mask of a prefix length from 8 to 30.
QString prefixMask(std::int64_t prefix)
{
    // Prefix 24 shifts by 8 and gives 255.255.255.0. The caller must keep the range, since prefix
    // 0 would shift a 32-bit value by 32, which is undefined.
    return wakeDottedIpv4(~std::uint32_t(0) << (32 - prefix));
}

// The local entries to pair from: each entry with its own address, then one per listed address.
JsonArray candidates(const Json &local)
{
    JsonArray all;
    if (!local.is_array())
        return all;
    for (const Json &entry : local) {
        if (!entry.is_object())
            continue;
        if (jsonMemberAs<QString>(entry, "address") && jsonMemberAs<QString>(entry, "mask"))
            all.push_back(entry);
        const Json *addresses = jsonMember(entry, "addresses");
        if (!addresses || !addresses->is_array())
            continue;
        for (const Json &element : *addresses) {
            if (!element.is_object())
                continue;
            const std::optional<std::int64_t> prefix = jsonMemberAs<std::int64_t>(element, "prefix");
            if (!prefix || *prefix < 8 || *prefix > 30)
                continue;
            // Copying the whole entry keeps its other members, such as the "name" that
            // selectWakeLANPair reports as the interface; only the address and mask are replaced.
            Json copy = entry;
            copy["address"] = element.value("address", Json());
            copy["mask"] = prefixMask(*prefix).toStdString();
            all.push_back(std::move(copy));
        }
    }
    return all;
}

} // namespace

Json verifyWakePermission(const Json &signedPermission, const QString &targetKey, const QString &network,
                          const QString &target, std::int64_t now)
{
    const std::optional<QString> body = jsonMemberAs<QString>(signedPermission, "body");
    // The envelope must hold exactly two members, and the body length is tested before the
    // signature, so an oversized body is refused without verifying or decoding it.
    if (!signedPermission.is_object() || signedPermission.size() != 2 || !body || body->size() > bodyLimit
        || !DeviceVault::verify(signedPermission, targetKey))
        throw ValidationFailure(unsignedPermission);
    Json record;
    try {
        record = decodeRecordBody(signedPermission);
    } catch (const Failure &) {
        // The signature already held, so a body that cannot be decoded is reported as not fitting
        // rather than as unsigned.
        throw ValidationFailure(foreignPermission);
    }
    const std::optional<std::int64_t> issued = jsonMemberAs<std::int64_t>(record, "issued");
    // Sender and target must both be the expected target, so a result signed for another device
    // does not fit. With now = 1000000, "issued" may lie from 395200 to 1000005. Its presence is
    // tested before it is dereferenced, so the order of these conditions matters.
    const bool resultFits = jsonMemberAs<std::int64_t>(record, "version") == 1
                            && textEquals(record, "kind", QStringLiteral("resource-result"))
                            && textEquals(record, "network", network) && textEquals(record, "sender", target)
                            && textEquals(record, "target", target) && textEquals(record, "state", QStringLiteral("completed"))
                            && textEquals(record, "error", QString()) && issued && *issued <= now + permissionClockAllowance
                            && *issued >= now - permissionLifetime;
    const Json permission = record.value("result", Json());
    if (!resultFits || !permission.is_object())
        throw ValidationFailure(foreignPermission);
    const std::optional<std::int64_t> generation = jsonMemberAs<std::int64_t>(permission, "generation");
    const std::optional<std::int64_t> expires = jsonMemberAs<std::int64_t>(permission, "expires");
    // The inner permission repeats network and target, and both are compared again. "expires" may
    // equal now but may not pass seven days after the signature, whatever the target wrote.
    // Dereferencing issued relies on the throw above for a record without it.
    const bool permissionFits = textEquals(permission, "kind", QStringLiteral("wake-permission"))
                                && textEquals(permission, "network", network) && textEquals(permission, "target", target)
                                && generation && *generation >= 1 && jsonMemberAs<QString>(permission, "configuration")
                                && jsonMemberAs<bool>(permission, "enabled") && expires && *expires >= now
                                && *expires <= *issued + permissionLifetime;
    if (!permissionFits)
        throw ValidationFailure(foreignPermission);
    return permission;
}

Json selectWakeLANPair(const Json &local, const Json &target)
{
    if (!target.is_array())
        return Json();
    for (const Json &candidate : candidates(local)) {
        const std::optional<std::uint32_t> a = wakeIpv4Number(jsonMemberText(candidate, "address"));
        const std::optional<std::uint32_t> m = wakeIpv4Number(jsonMemberText(candidate, "mask"));
        // Here the mask only has to parse; its shape is checked later by wakeBroadcast.
        if (!a || !m || !privateIpv4(*a))
            continue;
        for (const Json &entry : target) {
            if (!entry.is_object())
                continue;
            const std::optional<std::uint32_t> t = wakeIpv4Number(jsonMemberText(entry, "address"));
            if (!t || *t == *a || !privateIpv4(*t) || (*a & *m) != (*t & *m))
                continue;
            // A Failure thrown by either wake packet function rejects just this pair, and the
            // search goes on with the next target entry.
            try {
                const std::optional<std::uint32_t> broadcast
                    = wakeIpv4Number(wakeBroadcast(jsonMemberText(candidate, "address"), jsonMemberText(candidate, "mask")));
                const QString mac = jsonMemberText(entry, "mac");
                if (*t == broadcast || *t == (*a & *m))
                    continue;
                // Called for its check alone: the packet is dropped, and a malformed, group or
                // all-zero address throws before the pair is returned.
                wakeMagicPacket(mac);
                return Json{{"interface", candidate.value("name", Json())},
                            {"address", candidate.at("address")},
                            {"mask", candidate.at("mask")},
                            {"target_address", entry.at("address")},
                            {"target_mac", mac.toStdString()}};
            } catch (const Failure &) {
                continue;
            }
        }
    }
    return Json();
}

} // namespace brevanta
