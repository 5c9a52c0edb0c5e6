#pragma once

#include "app/common/json.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace brevanta {

class KelvaroController;

// The logic of the settings page «Помощник» of a studio computer: what its connection card,
// model card, path field and error line show and allow for the controller's state, and the
// page's actions, one at a time through run(), each failure in error(). The page owns no state of
// the agent: it reads the controller and calls its operations.
class AssistantSettingsModel : public QObject
{
    Q_OBJECT

public:
    static const QString heading;
    static const QString introduction;
    static const QString connectedTitle;
    static const QString signInNeededTitle;
    static const QString notConnectedTitle;
    static const QString reconnectLabel;
    static const QString connectLabel;
    static const QString browserSignInLabel;
    static const QString checkLabel;
    static const QString disconnectLabel;
    static const QString busyNote;
    static const QString manualTitle;
    static const QString manualSubtitle;
    static const QString pathLabel;
    static const QString pathHint;
    static const QString installLabel;
    static const QString httpsNeededText;

    // Hands an https address to the desktop's opener.
    using Opener = std::function<QCoro::Task<>(QString address)>;

    explicit AssistantSettingsModel(KelvaroController &controller, Opener opener = {}, QObject *parent = nullptr);

    KelvaroController &controller() const { return m_controller; }
    bool busy() const { return m_busy; }
    // The path field's text: the controller's agent program when the page opened, then as typed.
    const QString &binary() const { return m_binary; }
    void setBinary(const QString &text) { m_binary = text; }

    // The connection card.
    bool connected() const;
    QString statusTitle() const;
    QString phase() const;
    QString connectText() const;
    bool canConnect() const;
    bool showsSignIn() const;
    QString signInText() const;
    bool canSignIn() const;
    bool showsCheck() const { return showsSignIn(); }
    bool canCheck() const { return !m_busy; }
    bool showsDisconnect() const { return connected(); }
    bool canDisconnect() const { return canSignIn(); }
    bool showsBusyNote() const;

    // The limits card offers its refresh only while no action of the page runs.
    bool canRefreshQuota() const { return !m_busy; }
    // The model card is there while the agent offers a model that is not hidden.
    bool showsModels() const;
    // The model choice and the path field.
    bool canChoose() const;

    // The page's error, else the controller's detail.
    std::optional<QString> errorLine() const;

    // The guard every action runs in: one at a time, busy meanwhile, its failure in error().
    QCoro::Task<> run(std::function<QCoro::Task<>()> action);
    // Opens an https address; anything else fails with "Нужен HTTPS-адрес" before any program runs.
    QCoro::Task<> open(QString address);

    // The page's actions, each through run().
    QCoro::Task<> connectAgent();
    QCoro::Task<> signIn();
    QCoro::Task<> check();
    QCoro::Task<> disconnectAgent();
    QCoro::Task<> refreshQuota();
    QCoro::Task<> chooseModel(QString model, std::optional<QString> effort);
    QCoro::Task<> openInstallation();

signals:
    void changed();

private:
    KelvaroController &m_controller;
    Opener m_opener;
    bool m_busy = false;
    std::optional<QString> m_error;
    QString m_binary;
};

} // namespace brevanta
