/*
 * Approves, blocks, forgets and restores devices through the relay, keeping this computer's own
 * broker in step. For a block or forget the broker revokes the peer before the relay is asked; for
 * a restore or unblock a local step may supply a grant that travels with the request. An exception
 * in the local step ends the action before the relay call. After a successful change the link is
 * refreshed if it still exists.
 */
#include "app/network/network_link.h"

#include "app/common/failures.h"
#include "app/relay/relay_path.h"
#include "app/trust/device_restore.h"
#include "app/trust/linux_security_ingress.h"

#include <QPointer>

namespace brevanta {

namespace {

const QString badDeviceText = QStringLiteral("Недопустимый идентификатор устройства");

} // namespace

// Needs m_networkId to be set, because it is dereferenced here without a test; deviceLifecycle
// checks it before calling.
QCoro::Task<> NetworkLink::revokeLocalPeer(QString peerId)
{
    const QString notRevoked = QStringLiteral("Не удалось отозвать локальное разрешение. Действие не завершено");
    const LinuxSecurityIngress broker(LinuxSecurityIngress::securityDirectoryOf(profileDirectory()), m_clock);
    Json reply;
    // A broker out of reach has revoked nothing either: the action stops the same way.
    try {
        QCoro::Task<Json> revoking = broker.sessionCall(Json{{"op", "peer.revoke"}, {"network", *m_networkId}, {"peer", peerId}});
        reply = co_await std::move(revoking);
    } catch (const std::exception &) {
        throw Failure(notRevoked);
    }
    // A peer the broker never enrolled has nothing to revoke, so that refusal counts as success
    // and a repeated block or forget can still reach the relay.
    if (!LinuxSecurityIngress::allowed(reply) && jsonField<QString>(reply, "code").value != QLatin1String("peer_not_enrolled"))
        throw Failure(notRevoked);
}

QCoro::Task<> NetworkLink::approve(QString deviceId)
{
    const QPointer<NetworkLink> alive(this);
    // The empty object matters: passing no body would turn the approval into a GET.
    QCoro::Task<JsonObject> approving =
        call(QStringLiteral("/api/devices/%1/approve").arg(relayIdSegment(deviceId, badDeviceText)), JsonObject());
    co_await approving;
    if (alive)
        co_await refresh();
}

QCoro::Task<> NetworkLink::deviceLifecycle(QString deviceId, QString action)
{
    const QString path = QStringLiteral("/api/devices/%1/lifecycle").arg(relayIdSegment(deviceId, badDeviceText));
    const QPointer<NetworkLink> alive(this);
    // Actions outside the block/forget and restore/unblock pairs skip both local steps and go to
    // the relay with "action" alone.
    const bool revoking = action == QLatin1String("block") || action == QLatin1String("forget");
    // The computer's broker forgets the peer first, so a blocked device cannot command it meanwhile.
    if (revoking && !m_controlOnly && m_networkId && deviceId != this->m_deviceId) {
        QCoro::Task<> revocation = revokeLocalPeer(deviceId);
        co_await revocation;
        if (!alive)
            co_return;
    }
    JsonObject body{{"action", Json(action)}};
    if (action == QLatin1String("restore") || action == QLatin1String("unblock")) {
        // Points into m_devices, so it is read only before the next await, during which the list
        // could change.
        const Json *device = nullptr;
        for (const Json &entry : m_devices) {
            if (jsonField<QString>(entry, "id").value == deviceId) {
                device = &entry;
                break;
            }
        }
        if (!device)
            throw StateRefusal(QStringLiteral("Сначала обновите список устройств"));
        const JsonField<std::int64_t> listed = jsonField<std::int64_t>(*device, "lifecycle_generation");
        // A record without its generation names none: 0 would be taken for one.
        if (!listed.present())
            throw ValidationFailure(QStringLiteral("Сервер не указал поколение устройства. Действие не выполнено"));
        const std::int64_t generation = listed.value;
        // The generation is the one this link last listed: a record showing 4 sends
        // expected_generation 4, and the same number goes to restoreLocalPeer.
        body["expected_generation"] = generation;
        // The computer re-enrols the control's old key, so it needs no new pairing.
        if (!m_controlOnly && m_networkId) {
            QCoro::Task<std::optional<Json>> restoring
                = restoreLocalPeer(generation, *m_networkId, deviceId, profileDirectory(), m_clock);
            const std::optional<Json> grant = co_await std::move(restoring);
            if (!alive)
                co_return;
            // No grant is not an error: the request then goes out without the "grant" member.
            if (grant)
                body["grant"] = *grant;
        }
    }
    QCoro::Task<JsonObject> changing = call(path, std::move(body));
    co_await changing;
    if (alive)
        co_await refresh();
}

} // namespace brevanta
