#pragma once

#include "app/common/clock.h"
#include "app/studio/first_start/desktop_device_setup_model.h"

#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace brevanta {

class DesktopActivation;
class GlyphLabel;
class KelvaroController;

// The studio's three-step device setup: a title bar over the account view, the permissions view
// with the card «Доступ к этому компьютеру», or the AI view with the activation screen. It shows
// what DesktopDeviceSetupModel says and follows it on every change; the permissions and AI views
// are made the first time they are shown.
class DesktopDeviceSetup : public QWidget
{
    Q_OBJECT

public:
    // `completion` finishes the setup once the device and the agent are ready.
    DesktopDeviceSetup(NetworkLink &link, KelvaroController &controller, DesktopDeviceSetupModel::Action completion,
                       QWidget *parent = nullptr);

    DesktopDeviceSetupModel *model() const { return m_model; }
    // The activation screen once the AI view was shown, else null.
    DesktopActivation *activation() const { return m_activation; }

signals:
    // The account page pushed over the setup was closed.
    void accountPageClosed();

private:
    QWidget *buildAccountView();
    QWidget *buildPermissionsView();
    QWidget *buildAiView();
    // A view's centred column with the error line under it.
    QWidget *framedColumn(QWidget *column);
    // Pushes the account network page on tab «Моя сеть» and completes when it closes.
    QCoro::Task<> pushAccountPage();
    void redraw();

    KelvaroController &m_controller;
    Clock &m_clock;
    DesktopDeviceSetupModel *m_model;
    QLabel *m_title = nullptr;
    QPushButton *m_back = nullptr;
    QStackedWidget *m_views = nullptr;
    QWidget *m_accountView = nullptr;
    QWidget *m_permissionsView = nullptr;
    QWidget *m_aiView = nullptr;
    DesktopActivation *m_activation = nullptr;
    GlyphLabel *m_readyIcon = nullptr;
    GlyphLabel *m_accountIcon = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_signIn = nullptr;
    QPushButton *m_continue = nullptr;
    QPushButton *m_accountPage = nullptr;
    std::vector<QLabel *> m_errors;
};

} // namespace brevanta
