#include "app/network/network_link.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/network/auth_clock.h"
#include "app/network/link_wake_client.h"
#include "app/network/transfer_inbox.h"
#include "app/network/vscode_history_sync.h"
#include "app/relay/profile_owner.h"
#include "app/trust/network_power_trust.h"

#include <QPointer>

namespace brevanta {

namespace {

// A burst of controller changes publishes once, this long after its last change.
constexpr std::chrono::milliseconds changeQuiet{250};

} // namespace

void NetworkLink::publish()
{
    if (m_disposed)
        return;
    refreshPowerTrust();
    pollPairings();
    if (m_rememberedSignIn && shouldRefreshAuthAccess(m_accessExpires, m_clock.wallMs()))
        renewForPublish();
    if (m_controlOnly || !m_connected)
        return;
    vscodeArchive().tick();
    if (!historyOwnedHere())
        return;
    tickConversationArchive();
        const TransferInbox &received = inbox();
    send(m_host->snapshot(
        SnapshotLinkState{m_resourceProtocol, m_connectionStatus, received.dictation(), received.transcribing()}));
}

QCoro::Task<> NetworkLink::refreshPowerTrust()
{
    const QPointer<NetworkLink> alive(this);
    try {
        QCoro::Task<> refreshing = powerTrust().refresh();
        co_await std::move(refreshing);
    } catch (const std::exception &) {
        // Not signed in or trusted yet, or the relay failed: the next publish tries again.
        co_return;
    }
    if (alive && !m_disposed && powerTrust().ready())
        configureLinkWakeRoutes(*this);
}

QCoro::Task<> NetworkLink::renewForPublish()
{
    const QPointer<NetworkLink> alive(this);
    try {
        QCoro::Task<> renewing = renewRemembered();
        co_await std::move(renewing);
    } catch (const std::exception &failure) {
        if (!alive)
            co_return;
        m_detail = QStringLiteral("Не удалось обновить подключение: %1").arg(failureDescription(failure));
        notifyListeners();
    }
}

bool NetworkLink::historyOwnedHere()
{
    if (!m_networkId)
        return true;
    try {
        const std::optional<Json> owner = profileOwnerRecord(profileDirectory());
        if (!owner)
            return true;
        // A record that is not an object names no owner: it is damaged, not another network's.
        if (owner->is_object()) {
            if (jsonMemberText(*owner, "scope") == m_base.toString() + QLatin1Char('|') + *m_networkId)
                return true;
            m_detail = QStringLiteral("Этот локальный профиль принадлежит другой сети. Используйте отдельный профиль "
                                    "для другого аккаунта.");
            return false;
        }
    } catch (const std::exception &) {
        // Unreadable or not JSON: as unknown an owner as a record that is no object.
    }
    m_detail = QStringLiteral("Не удалось проверить владельца локальной истории");
    return false;
}

void NetworkLink::queueChange()
{
    if (m_disposed)
        return;
    if (m_changeTimer) {
        m_changeTimer->start(changeQuiet);
        return;
    }
    m_changeTimer = m_clock.startTimer(changeQuiet, true);
    QObject::connect(m_changeTimer.get(), &Timer::timeout, this, [this] {
        publish();
        emit changePublished();
        notifyListeners();
    });
}

} // namespace brevanta
