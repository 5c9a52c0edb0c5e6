#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace brevanta {

class KelvaroController;
class NetworkLink;

// The card "Аккаунт Codex": which subscription account the agent of a computer uses, and the
// actions that sign it in to another one. The local card works on this computer's controller;
// the remote card shows a computer of the account network from its view at the relay and sends
// it signed account commands, the last of which it keeps in account-command.json and never
// follows with another while its outcome is open. A change notifier; refreshes every 3 s.
class AccountControlsModel : public QObject
{
    Q_OBJECT

public:
    // Asks "Сменить аккаунт Codex?" for `action`; true only for "Сменить аккаунт".
    using Confirm = std::function<QCoro::Task<bool>(QString action)>;
    // Opens a checked address in the desktop's browser.
    using OpenAddress = std::function<QCoro::Task<>(QString address)>;

    // A computer of the account network the remote card may show.
    struct Host
    {
        QString id;
        QString name;
    };

    static constexpr std::chrono::seconds refreshPeriod{3};
    static inline const QString title = QStringLiteral("Аккаунт Codex");
    static inline const QString subtitle = QStringLiteral("Подписка AI отдельно от аккаунта вашей сети ORVENDAL.");
    static inline const QString hostLabel = QStringLiteral("Устройство с Codex");
    static inline const QString dialogTitle = QStringLiteral("Сменить аккаунт Codex?");
    static inline const QString dialogNo = QStringLiteral("Назад");
    static inline const QString dialogYes = QStringLiteral("Сменить аккаунт");
    static inline const QString switchLabel = QStringLiteral("Войти в другой аккаунт");
    static inline const QString confirmLabel = QStringLiteral("Использовать этот аккаунт");
    static inline const QString cancelLabel = QStringLiteral("Отменить вход");
    static inline const QString checkLabel = QStringLiteral("Проверить");
    static inline const QString phoneCodeLabel = QStringLiteral("Получить код для входа на телефоне");
    static inline const QString openBrowserLabel = QStringLiteral("Открыть вход в браузере");
    static inline const QString openCodePageLabel = QStringLiteral("Открыть вход OpenAI");
    static inline const QString copyCodeLabel = QStringLiteral("Копировать код");
    static inline const QString codeSectionTitle = QStringLiteral("Другой способ: вход по коду");
    static inline const QString codeSectionText = QStringLiteral(
        "Для входа только с телефона OpenAI требует включённый вход по коду устройства в настройках безопасности "
        "ChatGPT. Обычный браузерный вход на ПК этого не требует.");
    static inline const QString codeStepOne = QStringLiteral(
        "1. Откройте вход и выберите нужный Google, Apple или другой аккаунт на странице OpenAI.");
    static inline const QString codeStepTwo =
        QStringLiteral("2. Вернитесь сюда, проверьте адрес аккаунта и подтвердите выбор.");
    static inline const QString localBrowserNote = QStringLiteral(
        "В браузере выберите Google, Apple или вход по почте. Код устройства не нужен. Если открыт прежний аккаунт, "
        "смените его на странице OpenAI.");

    // The remote card of `link`.
    AccountControlsModel(NetworkLink &link, Confirm confirm);
    // The local card of this computer's controller.
    AccountControlsModel(KelvaroController &controller, Clock &clock, Confirm confirm, OpenAddress open);
    ~AccountControlsModel() override;

    bool remote() const { return m_link != nullptr; }
    bool busy() const { return m_busy; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QString> &commandState() const { return m_commandState; }
    const std::optional<QString> &chosenHost() const { return m_chosenHost; }
    const Json &hostView() const { return m_hostView; }
    // The state of the last account command keeps the card from sending another.
    bool pending() const;
    // account-command.json of the link's profile; empty on a local card.
    QString journal() const;

    // --- Derived values ---
    Json account() const;
    bool switchSupported() const;
    bool computerAvailable() const;
    bool browserSupported() const;
    bool loginPending() const;
    std::optional<QString> deviceCode() const;
    // Trusted, not revoked hosts of the link's network, in its order.
    std::vector<Host> hosts() const;

    // --- Texts and controls, top to bottom ---
    QString accountLine() const;
    // The notes of steps 4 to 7 that apply now.
    QStringList notes() const;
    // The local card's pending browser sign-in address is offered.
    bool offersBrowserLogin() const;
    std::optional<QString> pendingLine() const;
    bool hostChoiceEnabled() const;
    bool switchEnabled() const;
    bool phoneCodeEnabled() const;
    bool confirmShown() const;
    bool confirmEnabled() const;
    bool cancelShown() const;
    bool cancelEnabled() const;
    bool checkEnabled() const { return !m_busy; }
    QString switchAction() const;

    // Reloads what the card shows; never fails.
    QCoro::Task<> refresh();
    // Runs one account action after asking where it must; never fails.
    QCoro::Task<> act(QString action);
    // The local card: opens the pending browser sign-in.
    QCoro::Task<> openLogin();
    // The remote card: shows another computer.
    void chooseHost(const QString &id);

signals:
    void changed();

private:
    void start();
    QCoro::Task<> refreshLocal();
    QCoro::Task<> refreshRemote();
    // The job of the pending record, when the relay still lists it, moves its state on.
    QCoro::Task<> followRecord(Json record);
    QCoro::Task<> actRemote(QString action);
    QCoro::Task<> actLocal(QString action);
    void save(const Json &record) const;
    std::optional<Json> readRecord() const;

    NetworkLink *m_link = nullptr;
    KelvaroController *m_controller = nullptr;
    Clock &m_clock;
    Confirm m_confirm;
    OpenAddress m_open;
    OwnedTimer m_timer;
    bool m_busy = false;
    std::optional<QString> m_chosenHost;
    Json m_hostView = Json::object();
    std::optional<QString> m_error;
    std::optional<QString> m_commandState;
};

} // namespace brevanta
