/*
 * Turns each slot read or write into one broker request through sessionCall, and a refusal into
 * BrokerRefusal. Both directions map the name through slot, so a value is found again under the
 * name it was written with.
 */
#include "app/trust/linux_device_store.h"

#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/json.h"

#include <utility>

namespace brevanta {

LinuxDeviceStore::LinuxDeviceStore(QString securityDirectory, bool native, Clock &clock)
    : m_ingress(std::move(securityDirectory), clock)
    , m_native(native)
{
}

QString LinuxDeviceStore::slot(const QString &name) const
{
    if (m_native || !name.endsWith(QStringLiteral(".seed")))
        return name;
    // "X.seed" becomes the prefix, the hash of "X.seed" and ".state", while "X.state" passes
    // unchanged.
    return QStringLiteral("orvendal-device-v1-") + resourceHash(name.toUtf8()) + QStringLiteral(".state");
}

QCoro::Task<std::optional<QString>> LinuxDeviceStore::read(QString slot) const
{
    // A copy in the coroutine's own frame, so the wait does not depend on this store staying
    // alive.
    const LinuxSecurityIngress ingress = m_ingress;
    QCoro::Task<Json> asking = ingress.sessionCall(Json{{"op", "vault.read"}, {"key", this->slot(slot)}});
    const Json reply = co_await std::move(asking);
    const JsonField<QString> value = jsonField<QString>(reply, "value");
    // An allowed reply without a value is an empty slot, not an error.
    if (!LinuxSecurityIngress::allowed(reply) || value.presence == JsonPresence::WrongType)
        throw BrokerRefusal(QStringLiteral("Защищённое хранилище Linux недоступно"));
    co_return value.present() ? std::optional<QString>(value.value) : std::nullopt;
}

QCoro::Task<> LinuxDeviceStore::write(QString slot, QString value) const
{
    const LinuxSecurityIngress ingress = m_ingress;
    QCoro::Task<Json> asking
        = ingress.sessionCall(Json{{"op", "vault.write"}, {"key", this->slot(slot)}, {"value", std::move(value)}});
    const Json reply = co_await std::move(asking);
    if (!LinuxSecurityIngress::allowed(reply))
        throw BrokerRefusal(QStringLiteral("Защищённая сессия не сохранена"));
}

} // namespace brevanta
