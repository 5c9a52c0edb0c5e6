#pragma once

#include "app/common/clock.h"

#include <QProcessEnvironment>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace brevanta {

class DesktopDeviceSetup;
class KelvaroController;
class NetworkLink;

// The studio's first start while activation is pending: it owns the link made for setup, shows
// the three-step device setup over it and, once the studio root's completion succeeded with the
// device still ready, replaces the setup with the home built over that very link. A link that was
// not handed on goes with the session.
class DesktopSetupSession : public QWidget
{
    Q_OBJECT

public:
    // Finishes activation; fails with its text when something is not ready.
    using Completion = std::function<QCoro::Task<>(NetworkLink &link)>;
    using HomeBuilder = std::function<QWidget *(std::unique_ptr<NetworkLink> link)>;

    static inline const QString notReadyText = QStringLiteral("Подключение устройства требует проверки");

    // `link` is the setup's own; none makes one on the relay base of `environment`.
    DesktopSetupSession(KelvaroController &controller, Completion completion, HomeBuilder homeBuilder,
                        std::unique_ptr<NetworkLink> link = nullptr, Clock &clock = Clock::system(),
                        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                        QWidget *parent = nullptr);
    ~DesktopSetupSession() override;

    // The completion the setup's last step runs: the studio root's, then the hand-off.
    QCoro::Task<> complete();
    // The link while setup owns it; null after the hand-off.
    NetworkLink *link() const { return m_link.get(); }
    // The setup until the hand-off, else null.
    DesktopDeviceSetup *setup() const { return m_setup; }
    // The home once handed off, else null.
    QWidget *home() const { return m_home; }

private:
    void handOff();

    Completion m_completion;
    HomeBuilder m_homeBuilder;
    std::unique_ptr<NetworkLink> m_link;
    DesktopDeviceSetup *m_setup = nullptr;
    QWidget *m_home = nullptr;
};

} // namespace brevanta
