/*
 * Provides the signers for outgoing work and has them sign it. A control-only link signs through
 * the profile's own vault, another link through the Linux security directory. prepareEnvelope
 * builds an intent from the request, the network, the device and the target, and returns the
 * signer's envelope.
 */
#include "app/network/network_link.h"

#include "app/common/failures.h"
#include "app/trust/device_vault.h"
#include "app/trust/linux_security_ingress.h"
#include "app/trust/peer_signer.h"
#include "app/trust/security_intent.h"

namespace brevanta {

DeviceVault &NetworkLink::deviceVault()
{
    const QString current = m_base.toString();
    if (!m_deviceVault) {
        m_deviceVault = std::make_unique<DeviceVault>(profileDirectory(), current, !m_controlOnly, m_clock);
        m_vaultBase = current;
    } else if (m_vaultBase != current) {
        // A vault made for one relay is not handed out for another: while the old vault is held, a
        // changed m_base makes this call refuse.
        throw StateRefusal(QStringLiteral("Для другого сервера нужен отдельный профиль"));
    }
    return *m_deviceVault;
}

std::unique_ptr<SecurityIngress> NetworkLink::security()
{
    if (m_controlOnly)
        return std::make_unique<PeerSigner>(deviceVault(), m_clock);
    return std::make_unique<LinuxSecurityIngress>(LinuxSecurityIngress::securityDirectoryOf(profileDirectory()), m_clock);
}

QCoro::Task<JsonObject> NetworkLink::prepareEnvelope(SecurityIngress *signer, JsonObject intentSource, QString target)
{
    // Both ids must be set before this call, as the intent is built from their values.
    const Json intent = securityIntent(Json(std::move(intentSource)), *m_networkId, *m_deviceId, target);
    QCoro::Task<Json> preparing = signer->prepare(intent);
    Json envelope = co_await std::move(preparing);
    if (!envelope.is_object())
        throw Failure(QStringLiteral("Подпись не подготовлена"));
    co_return std::move(envelope.get_ref<JsonObject &>());
}

} // namespace brevanta
