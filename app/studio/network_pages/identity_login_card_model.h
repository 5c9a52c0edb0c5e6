#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace brevanta {

class IdentityLogin;
class NetworkLink;

// The three texts the password dialog answers with, exactly as typed.
struct PasswordChangeAnswer
{
    QString current;
    QString fresh;
    QString repeated;
};

// The card of sign-in methods of one link: a quick browser sign-in with Google or a passkey when
// signed out; linking them, confirming the sign-in again and changing the account password when
// signed in. Drives its own IdentityLogin. A change notifier; the widget draws from it and hands
// it the dialogs as asking functions.
class IdentityLoginCardModel : public QObject
{
    Q_OBJECT

public:
    // The dialog "Привязать способ входа": the current password as typed, none when cancelled.
    using AskLinkPassword = std::function<QCoro::Task<std::optional<QString>>()>;
    // The dialog "Изменить пароль ORVENDAL", with the "Текущий пароль" field when `askCurrent`.
    using AskPasswordChange = std::function<QCoro::Task<std::optional<PasswordChangeAnswer>>(bool askCurrent)>;

    static inline const QString linkDialogTitle = QStringLiteral("Привязать способ входа");
    static inline const QString linkDialogField = QStringLiteral("Пароль текущего аккаунта ORVENDAL");
    static inline const QString linkDialogAccept = QStringLiteral("Продолжить");
    static inline const QString changeDialogTitle = QStringLiteral("Изменить пароль ORVENDAL");
    static inline const QString changeCurrentField = QStringLiteral("Текущий пароль");
    static inline const QString changeNewField = QStringLiteral("Новый пароль, от 10 символов");
    static inline const QString changeRepeatField = QStringLiteral("Повторите новый пароль");
    static inline const QString changeNote = QStringLiteral("Вход Codex и права устройств не изменятся.");
    static inline const QString changeAccept = QStringLiteral("Сохранить");
    static inline const QString cancelLabel = QStringLiteral("Отмена");
    static inline const QString googleNote =
        QStringLiteral("Вход через Google ещё не настроен владельцем сервиса. Доступен вход по логину и паролю.");
    static inline const QString reconfirmGoogleLabel = QStringLiteral("Подтвердить вход через Google");
    static inline const QString reconfirmPasskeyLabel = QStringLiteral("Подтвердить ключом доступа");
    static inline const QString passwordChangeLabel = QStringLiteral("Изменить пароль ORVENDAL");
    static inline const QString resumeLabel = QStringLiteral("Проверить результат входа");
    static inline const QString cancelFlowLabel = QStringLiteral("Отменить вход");
    static inline const QString footnote =
        QStringLiteral("Google и ключ доступа подтверждают аккаунт. Управление устройствами требует отдельной привязки.");
    static inline const QString failureText = QStringLiteral("Вход не завершён. Проверьте результат или отмените запрос.");
    static inline const QString mismatchText = QStringLiteral("Пароли должны совпадать и содержать не менее 10 символов.");
    static inline const QString changedText = QStringLiteral("Пароль ORVENDAL изменён. Текущие подключения сохранены.");

    // Makes the card's flow and starts reading the methods (and the account when signed in).
    IdentityLoginCardModel(NetworkLink &link, AskLinkPassword askLinkPassword, AskPasswordChange askPasswordChange);
    // Stops listening and disposes the flow.
    ~IdentityLoginCardModel() override;

    bool signedIn() const;
    QString heading() const;
    bool offersGoogle() const;
    bool offersPasskey() const;
    QString googleLabel() const;
    QString passkeyLabel() const;
    // The Google and passkey buttons and the password change may be pressed.
    bool linkingEnabled() const;
    bool showsGoogleNote() const;
    std::optional<QString> status() const;
    const std::optional<QString> &message() const { return m_message; }
    bool flowBusy() const;
    // "Отменить вход" stays usable while a browser sign-in waits.
    bool cancelEnabled() const;
    // "Google: … · Ключей доступа: N" when signed in with an account object, else none.
    std::optional<QString> methodsLine() const;
    // The step-up token is present and not expired now.
    bool validStepUp() const;

    // The Google or passkey button: sign in, or link the method (asking for the password first
    // without a valid step-up).
    QCoro::Task<> begin(QString method);
    // The re-confirmation buttons.
    QCoro::Task<> reauthenticate(QString method);
    QCoro::Task<> resume();
    QCoro::Task<> cancel();
    QCoro::Task<> passwordChange();

    IdentityLogin &flow() { return *m_flow; }

signals:
    void changed();

private:
    // Clears the message, waits for the action and shows the one failure text when it fails.
    QCoro::Task<> run(std::function<QCoro::Task<>()> action);
    QCoro::Task<> sendPasswordChange(QString fresh, std::optional<QString> current);

    NetworkLink &m_link;
    AskLinkPassword m_askLinkPassword;
    AskPasswordChange m_askPasswordChange;
    std::unique_ptr<IdentityLogin> m_flow;
    std::optional<QString> m_message;
};

} // namespace brevanta
