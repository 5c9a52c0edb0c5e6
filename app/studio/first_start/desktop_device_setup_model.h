#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace brevanta {

class NetworkLink;

// The logic of the studio's three setup steps: account and device, this computer's permissions,
// the user's AI. The view follows the link's readiness (signed in, trusted, bridge up) while the
// step moves only by the buttons, so a dropped bridge shows the account view until it is back.
class DesktopDeviceSetupModel : public QObject
{
    Q_OBJECT

public:
    // An asynchronous step without arguments: the completion of the setup, or the account page
    // pushed and awaited until it closes.
    using Action = std::function<QCoro::Task<>()>;

    enum class View { Account, Permissions, Ai };

    static const QString accountTitle;
    static const QString permissionsTitle;
    static const QString aiTitle;
    static const QString accountHeading;
    static const QString accountText;
    static const QString signedOutStatus;
    static const QString awaitingTrustStatus;
    static const QString reconnectingStatus;
    static const QString readyStatus;
    static const QString signInLabel;
    static const QString continueToPermissionsLabel;
    static const QString accountPageLabel;
    static const QString permissionsText;
    static const QString continueToAiLabel;
    static const QString backToAccountLabel;
    static const QString restoreFailedText;
    static const QString notReadyText;

    // Which view a step shows, by whether the device is ready.
    static View viewFor(int step, bool ready);
    // The title bar over that view.
    static QString titleFor(int step, bool ready);
    // The status row of the account view.
    static QString statusFor(bool signedIn, bool trusted, bool connected);

    // `completion` finishes the whole setup; `openAccountPage` shows the account page over the
    // same link and completes when it closes.
    DesktopDeviceSetupModel(NetworkLink &link, Action completion, Action openAccountPage, QObject *parent = nullptr);

    // Follows the link's changes and starts restoring its stored sign-in without waiting for it.
    void start();

    NetworkLink &link() const { return m_link; }
    int step() const { return m_step; }
    bool busy() const { return m_busy; }
    const QString &error() const { return m_error; }
    bool ready() const;
    View view() const { return viewFor(m_step, ready()); }
    QString title() const { return titleFor(m_step, ready()); }
    QString status() const;

    // "Продолжить к разрешениям": only once the device is ready.
    void continueToPermissions();
    void continueToAi();
    // The back button of the AI view.
    void backToPermissions();
    void backToAccount();
    // Pushes the account page unless one is open already; nothing shows for its failure.
    QCoro::Task<> openAccountPage();
    // The finish action of the AI view: the device must be ready, then the setup completes.
    QCoro::Task<> finish();

signals:
    void changed();

private:
    void setStep(int step);
    void setBusy(bool busy);

    NetworkLink &m_link;
    Action m_completion;
    Action m_openAccountPage;
    int m_step = 0;
    bool m_busy = false;
    QString m_error;
};

} // namespace brevanta
