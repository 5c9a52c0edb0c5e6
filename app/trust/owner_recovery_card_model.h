#pragma once

#include "app/common/json.h"
#include "app/relay/relay_client.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace brevanta {


// The "Восстановить подключение" card of the network page, for a device that is signed in but
// not trusted in its network: it reads whether the relay lets this installation re-enrol
// itself, and runs the owner recovery after the user confirms. A change notifier; the widget
// draws from it and shows the confirmation dialog it is handed.
class OwnerRecoveryCardModel : public QObject
{
    Q_OBJECT

public:
    // Asks the user with the dialog below; true only for "Подключить это устройство".
    using Confirm = std::function<QCoro::Task<bool>()>;
    // The link's owner recovery.
    using Recover = std::function<QCoro::Task<>()>;

    static inline const QString title = QStringLiteral("Восстановить подключение");
    static inline const QString recoverLabel = QStringLiteral("Восстановить на этом устройстве");
    static inline const QString checkLabel = QStringLiteral("Проверить восстановление");
    static inline const QString dialogTitle = QStringLiteral("Снова подключить это устройство?");
    static inline const QString dialogText = QStringLiteral(
        "Старые входы в этой сети истекли. Подтвердите повторное подключение этой установки её локальным ключом. "
        "Старые устройства и переписка сохранятся. Их права управления и файловые разрешения не передаются.");
    static inline const QString cancelLabel = QStringLiteral("Отмена");
    static inline const QString confirmLabel = QStringLiteral("Подключить это устройство");

    // Reads the status at once when the card is to be shown.
    OwnerRecoveryCardModel(RelayClient &relay, Confirm confirm, Recover recover);

    // The card shows at all: the link is signed in and not trusted.
    bool visible() const;
    QString explanation() const;
    // The recover button is offered: the status says the installation is eligible.
    bool offersRecovery() const;
    bool busy() const { return m_busy; }
    const std::optional<QString> &message() const { return m_message; }
    const std::optional<Json> &status() const { return m_status; }

    QCoro::Task<> check();
    QCoro::Task<> recover();

signals:
    void changed();

private:
    bool acceptsStatus(const Json &reply) const;
    void setBusy(bool busy);

    RelayClient &m_relay;
    Confirm m_confirm;
    Recover m_recover;
    std::optional<Json> m_status;
    bool m_busy = false;
    std::optional<QString> m_message;
};

} // namespace brevanta
