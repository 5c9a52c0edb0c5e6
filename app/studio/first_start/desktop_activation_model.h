#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace brevanta {

class KelvaroController;

// The logic of the last setup step «Подключение помощника»: it shows the controller's agent
// state and runs one controller operation at a time (connect, sign in or confirm the account,
// check the sign-in) or the finish action it was given. Every failure shows one text; the
// controller's own detail stays readable in the help section.
class DesktopActivationModel : public QObject
{
    Q_OBJECT

public:
    using Action = std::function<QCoro::Task<>()>;
    // Opens a checked https address in the user's browser.
    using OpenAddress = std::function<QCoro::Task<>(QString address)>;

    // The buttons of the controller's state.
    enum class Actions { Connect, SignIn, Finish };

    static const QString title;
    static const QString readyHeading;
    static const QString pendingHeading;
    static const QString introduction;
    static const QString runningStatus;
    static const QString stoppedStatus;
    static const QString failureNotice;
    static const QString connectLabel;
    static const QString browserSignInLabel;
    static const QString checkLabel;
    static const QString readyText;
    static const QString finishLabel;
    static const QString failureText;
    static const QString helpTitle;
    static const QString helpNote;

    // `finish` completes the setup; `open` defaults to the desktop's browser.
    DesktopActivationModel(KelvaroController &controller, Action finish, OpenAddress open = {},
                           QObject *parent = nullptr);

    bool busy() const { return m_busy; }
    const QString &error() const { return m_error; }

    QString heading() const;
    // The agent runtime is started and answered.
    bool running() const;
    QString status() const;
    bool showsFailureNotice() const;
    Actions actions() const;
    QString signInLabel() const;
    bool connectEnabled() const;
    // The controller's detail text, else its phase.
    QString help() const;

    // "Подключить помощника".
    QCoro::Task<> connectAgent();
    // Confirms the account the agent holds, or starts the browser sign-in and opens its address.
    QCoro::Task<> signIn();
    // "Я вошёл — проверить подключение".
    QCoro::Task<> check();
    // "Открыть разговор".
    QCoro::Task<> finish();

signals:
    void changed();

private:
    // Runs one action behind the busy flag; any failure becomes the one failure text.
    QCoro::Task<> run(Action action);
    QCoro::Task<> confirmOrLogIn();
    void setBusy(bool busy);

    KelvaroController &m_controller;
    Action m_finish;
    OpenAddress m_open;
    bool m_busy = false;
    QString m_error;
};

} // namespace brevanta
