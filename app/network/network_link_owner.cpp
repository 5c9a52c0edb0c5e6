#include "app/network/network_link.h"

#include "app/common/failures.h"
#include "app/trust/owner_recovery.h"

#include <QPointer>

#include <exception>

namespace brevanta {

// Tasks are named before their await: GCC 12 destroys a temporary of a co_await expression twice.

QCoro::Task<> NetworkLink::recoverOwnerMembership()
{
    if (accountChangeBlocked() || !deviceId || !networkId || !signedIn)
        throw StateRefusal(QStringLiteral("Сначала завершите текущую операцию"));
    const QString device = *deviceId;
    const QString network = *networkId;
    const QPointer<NetworkLink> alive(this);
    recoveringOwner = true;
    notifyListeners();
    std::exception_ptr failure;
    try {
        QCoro::Task<> recovering = recoverLegacyMembership(relayCall(), device, network, deviceVault(), m_clock);
        co_await std::move(recovering);
        // The relay re-enrolled `device` in `network`: completing pairing for another one would
        // take its trust for this one.
        if (!alive || disposed || deviceId != device || networkId != network || !signedIn)
            throw ValidationFailure(QStringLiteral("Изменилась установка"));
        QCoro::Task<> completing = completePairing();
        co_await std::move(completing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive) {
        recoveringOwner = false;
        notifyListeners();
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace brevanta
