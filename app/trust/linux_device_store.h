#pragma once

#include "app/common/clock.h"
#include "app/trust/linux_security_ingress.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace brevanta {

// Named text slots in the broker's device vault, through "vault.read" and "vault.write". On a
// remote-control profile a seed slot gets a name of its own form; a computer keeps no seed.
class LinuxDeviceStore
{
public:
    LinuxDeviceStore(QString securityDirectory, bool native, Clock &clock = Clock::system());

    // The slot's text, or nothing when it holds none.
    QCoro::Task<std::optional<QString>> read(QString slot) const;
    QCoro::Task<> write(QString slot, QString value) const;
    // The vault's name for `name`.
    QString slot(const QString &name) const;

    bool native() const { return m_native; }
    const LinuxSecurityIngress &ingress() const { return m_ingress; }

private:
    LinuxSecurityIngress m_ingress;
    bool m_native;
};

} // namespace brevanta
