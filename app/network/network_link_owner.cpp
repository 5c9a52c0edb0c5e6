#include "app/network/network_link.h"

#include "app/common/failures.h"
#include "app/trust/owner_recovery.h"

#include <QPointer>

#include <exception>

namespace brevanta {

// Tasks are named before their await: GCC 12 destroys a temporary of a co_await expression twice.

QCoro::Task<> NetworkLink::recoverOwnerMembership()
{
    if (accountChangeBlocked() || !m_deviceId || !m_networkId || !m_signedIn)
        throw StateRefusal(QStringLiteral("Сначала завершите текущую операцию"));
    const QString device = *m_deviceId;
    const QString network = *m_networkId;
    const QPointer<NetworkLink> alive(this);
    m_recoveringOwner = true;
    notifyListeners();
    std::exception_ptr failure;
    try {
        QCoro::Task<> recovering = recoverLegacyMembership(relayCall(), device, network, deviceVault(), m_clock);
        co_await std::move(recovering);
        // The relay re-enrolled `device` in `network`: completing pairing for another one would
        // take its trust for this one.
        if (!alive || m_disposed || m_deviceId != device || m_networkId != network || !m_signedIn)
            throw ValidationFailure(QStringLiteral("Изменилась установка"));
        QCoro::Task<> completing = completePairing();
        co_await std::move(completing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive) {
        m_recoveringOwner = false;
        notifyListeners();
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace brevanta
