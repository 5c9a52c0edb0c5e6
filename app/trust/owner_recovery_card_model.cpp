/*
 * Decides whether the recovery card shows and what it says, and runs its two exchanges with the
 * relay. The check stores a status that names this installation, and that status drives both the
 * explanation and the recover button. Recovery asks the user first, then awaits the supplied
 * callback. Both share the busy flag and the message line, and a change of the flag is what tells
 * the widget to redraw.
 */
#include "app/trust/owner_recovery_card_model.h"

#include <QPointer>

#include <exception>

namespace brevanta {

OwnerRecoveryCardModel::OwnerRecoveryCardModel(RelayClient &relay, Confirm confirm, Recover recover)
    : m_relay(relay)
    , m_confirm(std::move(confirm))
    , m_recover(std::move(recover))
{
    // The task is dropped on purpose: the coroutine has already started and runs on by itself
    // after the constructor returns.
    if (visible())
        check();
}

bool OwnerRecoveryCardModel::visible() const
{
    const RelayScope scope = m_relay.scope();
    return scope.signedIn && !scope.trusted;
}

QString OwnerRecoveryCardModel::explanation() const
{
    if (offersRecovery())
        return QStringLiteral("Старые доверенные входы истекли. Можно снова подключить это устройство без удаления сети.");
    if (m_status && m_status->value("reason", Json()) == "use_existing_trusted_device")
        return QStringLiteral("В сети уже есть подтверждённое устройство. Используйте его для добавления этого "
                              "телефона или компьютера.");
    return QStringLiteral("Проверяем, можно ли безопасно подключить эту установку заново. Восстановление старых "
                          "криптографических ключей выполняется отдельно.");
}

bool OwnerRecoveryCardModel::offersRecovery() const
{
    return m_status && m_status->value("eligible", Json()) == true;
}

// A reply counts when it names the relay's present device and network and the fixed claim without
// inherited grants. An absent id in the scope compares as empty text.
bool OwnerRecoveryCardModel::acceptsStatus(const Json &reply) const
{
    const RelayScope scope = m_relay.scope();
    return reply.value("device", Json()) == Json(scope.deviceId.value_or(QString()))
           && reply.value("network", Json()) == Json(scope.networkId.value_or(QString()))
           && reply.value("scope", Json()) == "self-directory-membership"
           && reply.value("inherits_native_grants", Json()) == false;
}

void OwnerRecoveryCardModel::setBusy(bool busy)
{
    m_busy = busy;
    emit changed();
}

QCoro::Task<> OwnerRecoveryCardModel::check()
{
    if (m_busy)
        co_return;
    setBusy(true);
    // The card may be destroyed while the relay answers, so members are touched after the await
    // only once this pointer has been tested.
    const QPointer<OwnerRecoveryCardModel> alive(this);
    std::optional<Json> reply;
    try {
        QCoro::Task<JsonObject> asking = m_relay.call(QStringLiteral("/api/auth/owner-recovery/status"));
        reply = Json(co_await std::move(asking));
    } catch (const std::exception &) {
        reply.reset();
    }
    if (!alive)
        co_return;
    // A failed or foreign reply leaves the earlier status in place and changes just the message.
    if (reply && acceptsStatus(*reply)) {
        m_status = std::move(reply);
        m_message.reset();
    } else {
        m_message = QStringLiteral("Не удалось проверить восстановление. Сохранённый вход не удалён.");
    }
    setBusy(false);
}

QCoro::Task<> OwnerRecoveryCardModel::recover()
{
    if (m_busy)
        co_return;
    const QPointer<OwnerRecoveryCardModel> alive(this);
    QCoro::Task<bool> asking = m_confirm();
    const bool confirmed = co_await std::move(asking);
    // The busy flag is not set while the dialog is open, so a check may have begun meanwhile;
    // testing it again keeps the two from overlapping.
    if (!alive || !confirmed || m_busy)
        co_return;
    setBusy(true);
    bool recovered = false;
    try {
        QCoro::Task<> recovering = m_recover();
        co_await std::move(recovering);
        recovered = true;
    } catch (const std::exception &) {
        recovered = false;
    }
    if (!alive)
        co_return;
    m_message = recovered
                    ? QStringLiteral("Подключение восстановлено. Остальные устройства добавляйте через «Моя сеть».")
                    : QStringLiteral("Восстановление не подтверждено. Данные сохранены; повторная проверка использует тот же запрос.");
    setBusy(false);
}

} // namespace brevanta
