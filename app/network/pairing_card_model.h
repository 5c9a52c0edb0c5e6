#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace brevanta {

class NetworkLink;

// The card that pairs a remote control with a computer, without a window. On a computer it has
// the local broker issue a one-time pairing link to show as a QR code; on a control-only link it
// stores a pasted link and lets the link's pairing runtime finish the pairing. Its actions run one
// at a time under a busy flag, and a failure's text becomes the card's message. A change notifier:
// it also passes on every change of the link.
class PairingCardModel : public QObject
{
    Q_OBJECT

public:
    static inline const QString computerTitle = QStringLiteral("Подключить новый пульт");
    static inline const QString controlTitle = QStringLiteral("Защищённое подключение пульта");
    static inline const QString computerExplanation = QStringLiteral(
        "Создайте код и отсканируйте его кнопкой «Сканировать код» в Орвендале на телефоне. Подтверждение потребуется "
        "только при первом подключении устройства.");
    static inline const QString controlExplanation = QStringLiteral(
        "Один раз отсканируйте код с ранее подтверждённого компьютера. После обновления подключение сохранится. Если все "
        "устройства ждут подтверждения, нужен отдельный сценарий восстановления сети.");
    static inline const QString untrustedWarning = QStringLiteral(
        "Этот компьютер ещё не подтверждён в аккаунте и не может подтверждать телефон. QR станет доступен после "
        "восстановления доверия.");
    static inline const QString inviteLabel = QStringLiteral("Показать код подключения");
    static inline const QString enlargeLabel = QStringLiteral("Увеличить код");
    static inline const QString copyLabel = QStringLiteral("Скопировать ссылку");
    static inline const QString pasteLabel = QStringLiteral("Вставить ссылку");
    static inline const QString checkLabel = QStringLiteral("Проверить подключение");
    static inline const QString cancelLabel = QStringLiteral("Отменить подключение");
    static inline const QString codeWarning
        = QStringLiteral("Код даёт доступ к вашей сети. Показывайте его только своим устройствам.");
    static inline const QString enlargedTitle = QStringLiteral("Сканируйте в Орвендале на телефоне");
    static inline const QString enlargedHint
        = QStringLiteral("На телефоне: Настройки → Сканировать код. Код действует 10 минут.");
    static inline const QString closeLabel = QStringLiteral("Закрыть");
    static inline const QString pasteTitle = QStringLiteral("Подключить пульт");
    static inline const QString pasteFieldLabel = QStringLiteral("Ссылка подключения с основного устройства");
    static inline const QString pasteCancelLabel = QStringLiteral("Отмена");
    static inline const QString pasteConfirmLabel = QStringLiteral("Подключить");
    static inline const QString untrustedText = QStringLiteral("Сначала подтвердите это устройство в сети");
    static inline const QString noNetworkText = QStringLiteral("Сначала подключите устройство к своей сети");
    static inline const QString inviteFailedText = QStringLiteral("Не удалось создать код подключения");
    static inline const QString invitedText = QStringLiteral(
        "В Орвендале на телефоне откройте «Настройки → Сканировать код». Код действует 10 минут и используется один раз.");
    static inline const QString copiedText
        = QStringLiteral("Ссылка скопирована. Передавайте её только своему устройству.");
    static inline const QString acceptedText = QStringLiteral("Код прочитан. Подключаем пульт…");
    static inline const QString acceptedSignedOutText
        = QStringLiteral("Код прочитан. Войдите в аккаунт ORVENDAL, чтобы продолжить.");
    static inline const QString cancelledText = QStringLiteral("Подключение отменено.");
    // Takes the name of the computer the control was paired with.
    static inline const QString pairedText = QStringLiteral("Пульт подключён к компьютеру «%1»");

    // The sizes of the QR code on the card and in the enlarged dialog, in logical pixels.
    static constexpr int cardCodeSize = 380;
    static constexpr int enlargedCodeSize = 600;

    explicit PairingCardModel(NetworkLink &link, QObject *parent = nullptr);

    // The card of a computer; a control-only link makes the control's card.
    bool computer() const;
    QString title() const;
    QString explanation() const;
    // Only on a computer the account does not trust.
    bool showsUntrustedWarning() const;

    bool inviteEnabled() const;
    bool pasteEnabled() const { return !m_busy; }
    bool checkEnabled() const;
    bool cancelEnabled() const { return !m_busy; }

    bool busy() const { return m_busy; }
    // The card's own line; once the pairing it announced ("Подключаем пульт…") is complete, the
    // line names the computer the control was paired with.
    std::optional<QString> message() const;
    // The last pairing link this computer made. A secret: shown as a code, copied only on request.
    const std::optional<QString> &pairingLink() const { return m_pairingLink; }
    // The pairing runtime's status line, on a control only.
    std::optional<QString> runtimeMessage() const;

    // The card came into view: one pairing step runs, not awaited.
    void shown();
    // Computer: has the broker issue a new invitation and keeps its link.
    QCoro::Task<> invite();
    // Computer: the pairing link goes to the clipboard.
    void copyLink();
    // Control: stores a pasted link (trimmed; nothing when blank), then checks when signed in.
    QCoro::Task<> receive(QString pasted);
    // Control: runs or joins one step of the pairing runtime.
    QCoro::Task<> check();
    // Control: drops the pending pairing and pauses the runtime.
    QCoro::Task<> cancel();

signals:
    void changed();

private:
    // Runs `action` unless one runs; its failure becomes the message.
    QCoro::Task<> guarded(std::function<QCoro::Task<>()> action);
    void setBusy(bool busy);
    QCoro::Task<> inviteNow();
    QCoro::Task<> acceptNow(QString link);
    QCoro::Task<> cancelNow();
    // The name the account's device list gives computer `id`, else the id.
    QString computerName(const QString &id) const;

    NetworkLink &m_link;
    bool m_busy = false;
    std::optional<QString> m_message;
    std::optional<QString> m_pairingLink;
    // The computer of the pairing link this card accepted.
    std::optional<QString> m_pairedComputer;
};

} // namespace brevanta
