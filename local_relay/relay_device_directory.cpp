/*
 * Answers the routes for a network's name, a device's own settings, its lifecycle and its restored
 * grants. Where a device stands is kept in its record in RelayDevices, under "access_state";
 * lifecycle() writes it, signInRefusal() reads it and signedIn() clears the signed-out value.
 * Network names and grants are kept here, and travel through state() and restore() when the relay
 * starts again. A lifecycle request passes manager() first, then readmit() if it brings a device
 * back, and the record changes only after both agree.
 */
#include "local_relay/relay_device_directory.h"

#include "app/common/base64.h"
#include "app/common/json_members.h"
#include "local_relay/relay_fields.h"

namespace brevanta::local_relay {

namespace {

// The directory a client of this relay reads: one whose devices carry settings and whose
// controls are offered their restored grants.
constexpr int directoryVersion = 2;
constexpr qsizetype longestName = 64;
// A restored grant is a pair response and its signature: a few hundred bytes.
constexpr qsizetype longestGrant = 16 * 1024;

const QString deviceNotFound = QStringLiteral("Устройство не найдено");

// The decoded pair response of a restored grant's packet, or null when it is none.
Json restoredResponse(const Json &grant)
{
    // A body that cannot be decoded or parsed becomes null here rather than an exception, so
    // readmit() carries on to its own checks and their answer.
    try {
        const QByteArray body = base64Decode(jsonMemberText(grant, "body"));
        const Json response = parseJson(body, std::size_t(body.size()));
        return jsonMemberText(response, "kind") == QLatin1String("pair-response") ? response : Json();
    } catch (const std::exception &) {
        return Json();
    }
}

// Setting `name` of `body`, one of `allowed`; refused otherwise.
Json allowedSetting(const Json &body, const char *name, std::initializer_list<const char *> allowed)
{
    // A missing member reads as null, which is no string and so is refused like a value off the
    // list.
    const Json value = body.value(name, Json());
    if (value.is_string() && std::find(allowed.begin(), allowed.end(), value.get<std::string>()) != allowed.end())
        return value;
    QStringList listed;
    for (const char *each : allowed)
        listed.append(QStringLiteral("«%1»").arg(QLatin1String(each)));
    // No value is returned after this call, so the function relies on refuse() leaving by an
    // exception.
    relay_fields::refuse(name, QStringLiteral("должно быть одним из: %1").arg(listed.join(QStringLiteral(", "))));
}

} // namespace

// The handlers capture this object and m_devices is a reference, so the directory must stay in
// place while the relay can still call its routes, and the device list must outlive it.
RelayDeviceDirectory::RelayDeviceDirectory(RelayDouble &relay, RelayDevices &devices, RelayAccess access,
                                           std::function<void(const QString &device)> endSignIns)
    : m_devices(devices)
    , m_access(std::move(access))
    , m_endSignIns(std::move(endSignIns))
{
    relay.route("GET", "/api/network/profile", [this](const RelayRequest &request) { return profile(request); });
    relay.route("POST", "/api/network/profile", [this](const RelayRequest &request) { return rename(request); });
    relay.route("POST", "/api/devices/*/settings", [this](const RelayRequest &request) { return settings(request); });
    relay.route("POST", "/api/devices/*/lifecycle", [this](const RelayRequest &request) { return lifecycle(request); });
    relay.route("GET", "/api/security/restored-grants",
                [this](const RelayRequest &request) { return restoredGrants(request); });
}

// Only a blocked or forgotten device is turned away. A signed-out one may sign in again, and
// signedIn() then clears that state.
QString RelayDeviceDirectory::signInRefusal(const QString &device) const
{
    const QString state = jsonMemberText(m_devices.device(device), "access_state");
    if (state == QLatin1String("blocked"))
        return QStringLiteral("Устройство заблокировано владельцем сети");
    if (state == QLatin1String("forgotten"))
        return QStringLiteral("Устройство удалено из сети. Восстановите его на подтверждённом устройстве");
    return {};
}

void RelayDeviceDirectory::signedIn(const QString &device)
{
    // The null value makes update() remove the key. Other states are left alone, so that signing
    // in can't lift a block.
    if (jsonMemberText(m_devices.device(device), "access_state") == QLatin1String("signed_out"))
        m_devices.update(device, {{"access_state", nullptr}});
}

// Grants are nested as in memory: a grant for control "c1" signed by "h1" is found at
// restored_grants, "c1", "h1".
Json RelayDeviceDirectory::state() const
{
    Json grants = Json::object();
    for (auto control = m_restoredGrants.begin(); control != m_restoredGrants.end(); ++control) {
        for (auto grant = control->begin(); grant != control->end(); ++grant)
            grants[control.key().toStdString()][grant.key().toStdString()] = grant.value();
    }
    Json names = Json::object();
    for (auto name = m_networkNames.begin(); name != m_networkNames.end(); ++name)
        names[name.key().toStdString()] = name.value();
    return Json{{"network_names", names}, {"restored_grants", grants}};
}

void RelayDeviceDirectory::restore(const Json &state, const QString &firstAccount)
{
    // What is held now is replaced, not merged. The single older name goes in first, so an entry
    // for the same account in "network_names" overrides it.
    m_networkNames.clear();
    if (const QString name = jsonMemberText(state, "network_name"); !name.isEmpty())
        m_networkNames[firstAccount] = name;
    if (const Json *names = jsonMember(state, "network_names"); names && names->is_object()) {
        for (const auto &[account, name] : names->items()) {
            if (name.is_string())
                m_networkNames[QString::fromStdString(account)] = QString::fromStdString(name.get<std::string>());
        }
    }
    m_restoredGrants.clear();
    // value() throws on anything but an object, so a state of another kind is read as having no
    // grants.
    const Json grants = state.is_object() ? state.value("restored_grants", Json::object()) : Json::object();
    if (!grants.is_object())
        return;
    for (const auto &[control, signedBy] : grants.items()) {
        if (!signedBy.is_object())
            continue;
        for (const auto &[computer, grant] : signedBy.items())
            m_restoredGrants[QString::fromStdString(control)][QString::fromStdString(computer)] = grant;
    }
}

RelayReply RelayDeviceDirectory::profile(const RelayRequest &request) const
{
    const QString device = m_access.caller(request);
    if (device.isEmpty())
        return relayRefusal(401, relayNotSignedIn);
    // The account stands as the owner's name; "name" is left out until the network has been given
    // one.
    Json profile{{"directory_version", directoryVersion}, {"owner_name", m_access.accountOf(device)}};
    if (const QString name = m_networkNames.value(m_access.accountOf(device)); !name.isEmpty())
        profile["name"] = name;
    return RelayReply::json(profile);
}

RelayReply RelayDeviceDirectory::rename(const RelayRequest &request)
{
    const QString device = m_access.caller(request);
    if (device.isEmpty())
        return relayRefusal(401, relayNotSignedIn);
    if (!jsonMemberTrue(m_devices.device(device), "trusted"))
        return relayRefusal(403, QStringLiteral("Переименовать сеть может только подтверждённое устройство"));
    // Trimmed before it is measured, so a name of spaces counts as empty. The size is in UTF-16
    // units: a character outside the basic plane, such as most emoji, takes two of the 64.
    const QString name = jsonMemberText(request.object(), "name").trimmed();
    if (name.isEmpty() || name.size() > longestName)
        relay_fields::refuse("name", QStringLiteral("должно быть названием сети до %1 символов").arg(longestName));
    m_networkNames[m_access.accountOf(device)] = name;
    return profile(request);
}

RelayReply RelayDeviceDirectory::settings(const RelayRequest &request)
{
    const QString device = m_access.caller(request);
    if (device.isEmpty())
        return relayRefusal(401, relayNotSignedIn);
    // The id in the path must be the caller's own; being trusted gives no right to another
    // device's settings.
    if (request.captures.at(0) != device)
        return relayRefusal(403, QStringLiteral("Настройки устройства меняются на самом устройстве"));
    const Json body = request.object();
    const QString name = jsonMemberText(body, "name").trimmed();
    if (name.isEmpty() || name.size() > longestName)
        relay_fields::refuse("name", QStringLiteral("должно быть непустым текстом до %1 символов").arg(longestName));
    // Each setting is checked before the record is touched, so one refused value leaves the record
    // as it was.
    const Json usage = allowedSetting(body, "usage", {"personal", "shared"});
    const Json form = allowedSetting(body, "form", {"phone", "tablet", "desktop", "laptop", "unknown"});
    const Json platform = allowedSetting(body, "platform", {"linux", "windows", "macos", "android", "ios"});
    const Json saved{{"name", name}, {"usage", usage}, {"form", form}, {"platform", platform}};
    // update() merges these four keys, so trust, access state and generation stay in the record.
    m_devices.update(device, saved);
    return RelayReply::json(saved);
}

// Returns an empty id with `refusal` filled when the caller may not act. The checks run in order:
// signed in, trusted, same account, not itself.
QString RelayDeviceDirectory::manager(const RelayRequest &request, const QString &device, RelayReply &refusal) const
{
    const QString caller = m_access.caller(request);
    if (caller.isEmpty()) {
        refusal = relayRefusal(401, relayNotSignedIn);
        return {};
    }
    if (!jsonMemberTrue(m_devices.device(caller), "trusted")) {
        refusal = relayRefusal(403, QStringLiteral("Управлять устройствами сети может только подтверждённое устройство"));
        return {};
    }
    // An unknown id and one of another account get the same answer, which doesn't tell the caller
    // that the other exists.
    if (m_devices.device(device).is_null() || m_access.accountOf(device) != m_access.accountOf(caller)) {
        refusal = relayRefusal(404, deviceNotFound);
        return {};
    }
    if (device == caller) {
        refusal = relayRefusal(409, QStringLiteral("Это устройство нельзя отключить с него самого"));
        return {};
    }
    return caller;
}

RelayReply RelayDeviceDirectory::lifecycle(const RelayRequest &request)
{
    const QString device = request.captures.at(0);
    RelayReply refusal;
    // `refusal` is set on each path where manager() returns an empty id, so it is ready to send
    // here.
    if (manager(request, device, refusal).isEmpty())
        return refusal;
    const Json body = request.object();
    const QString action = QString::fromStdString(
        allowedSetting(body, "action", {"disconnect", "block", "forget", "unblock", "restore"}).get<std::string>());
    const QString state = jsonMemberText(m_devices.device(device), "access_state");
    // A signed-out device is not shut out in this sense: it can still be disconnected again,
    // blocked or forgotten.
    const bool shutOut = state == QLatin1String("blocked") || state == QLatin1String("forgotten");
    Json changes;
    if (action == QLatin1String("unblock") || action == QLatin1String("restore")) {
        // A 200 from readmit() is only leave to go on; its body is dropped and the record is
        // changed below.
        const RelayReply readmitted = readmit(device, body, action == QLatin1String("unblock") ? "blocked" : "forgotten");
        if (readmitted.status != 200)
            return readmitted;
        changes = {{"access_state", nullptr}, {"revoked", nullptr}};
    } else if (action == QLatin1String("disconnect") && !shutOut) {
        changes = {{"access_state", "signed_out"}};
    } else if (action == QLatin1String("block")) {
        // Blocking is open from any state. A forgotten device that is then blocked has "blocked"
        // as its state, so it comes back by "unblock" and no longer by "restore".
        changes = {{"access_state", "blocked"}, {"revoked", true}};
    } else if (action == QLatin1String("forget") && !shutOut) {
        changes = {{"access_state", "forgotten"}, {"revoked", true}};
    } else {
        // Disconnecting or forgetting a device already shut out.
        return relayRefusal(409, QStringLiteral("Устройство уже отключено от сети"));
    }
    // Each change that goes through raises the generation, whatever the action. If the list showed
    // 3 and a block made it 4, an unblock still carrying 3 is refused by readmit().
    changes["lifecycle_generation"] = m_devices.device(device).value("lifecycle_generation", 0) + 1;
    m_devices.update(device, changes);
    // Each branch that gets here has set "access_state", so at() finds it; null means the device
    // was let back in and has no sign-ins to end. The record is updated first, so a sign-in tried
    // meanwhile already meets the new state.
    if (!changes.at("access_state").is_null())
        m_endSignIns(device);
    return RelayReply::json(m_devices.device(device));
}

RelayReply RelayDeviceDirectory::readmit(const QString &device, const Json &body, const char *from)
{
    const Json record = m_devices.device(device);
    if (jsonMemberText(record, "access_state") != QLatin1String(from))
        return relayRefusal(409, std::string_view(from) == "blocked" ? QStringLiteral("Устройство не заблокировано")
                                                                        : QStringLiteral("Устройство не в забытых"));
    // The generation is required: a missing one reads as null, which never equals a number. A
    // record without one counts as 0.
    if (body.value("expected_generation", Json()) != record.value("lifecycle_generation", Json(0)))
        return relayRefusal(409, QStringLiteral("Список устройств изменился. Обновите его и повторите"));
    // The grant is optional. Without it the device is readmitted and the grants already kept for
    // it stay as they are.
    if (const Json *grant = jsonMember(body, "grant")) {
        // Measured before it is decoded, so an oversized grant costs no decoding.
        relay_fields::checkSize(*grant, "grant", longestGrant);
        const Json response = restoredResponse(*grant);
        // Signed by a computer of the account: a control keeps one grant of each.
        const QString target = jsonMemberText(response, "target");
        // The response must name the readmitted device as its peer and a known device of the same
        // account as its target.
        if (jsonMemberText(response, "peer") != device || m_devices.device(target).is_null()
            || m_access.accountOf(target) != m_access.accountOf(device))
            return relayRefusal(400, QStringLiteral("Восстановленное разрешение относится к другому устройству"));
        // Keyed by the signing computer, so a later grant from it replaces the earlier one while
        // those of other computers remain.
        m_restoredGrants[device][target] = *grant;
    }
    return RelayReply::json(Json::object());
}

RelayReply RelayDeviceDirectory::restoredGrants(const RelayRequest &request) const
{
    const QString device = m_access.caller(request);
    if (device.isEmpty())
        return relayRefusal(401, relayNotSignedIn);
    Json items = Json::array();
    // A device without grants gets an empty list; otherwise they come in order of computer id, as
    // QMap sorts its keys.
    for (const Json &grant : m_restoredGrants.value(device))
        items.push_back(grant);
    return RelayReply::json({{"items", items}});
}

} // namespace brevanta::local_relay
