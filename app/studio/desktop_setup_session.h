#pragma once

#include "app/common/clock.h"

#include <QProcessEnvironment>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace brevanta {

class KelvaroController;
class NetworkLink;

// The first-start setup of the studio until its three-step screen is built: it owns the link made
// for setup, offers the account page and the assistant settings over it, and runs the studio
// root's completion; once that succeeded and the device is ready it replaces itself with the home
// built over the same link.
class DesktopSetupSession : public QWidget
{
    Q_OBJECT

public:
    using Completion = std::function<QCoro::Task<>(NetworkLink &link)>;
    using HomeBuilder = std::function<QWidget *(std::unique_ptr<NetworkLink> link)>;

    static inline const QString failureText =
        QStringLiteral("Не удалось закончить настройку. Повторите действие; профиль сохранён.");
    static inline const QString notReadyText = QStringLiteral("Подключение устройства требует проверки");

    // `link` is the setup's own; none makes one on the relay base of `environment`.
    DesktopSetupSession(KelvaroController &controller, Completion completion, HomeBuilder homeBuilder,
                        std::unique_ptr<NetworkLink> link = nullptr, Clock &clock = Clock::system(),
                        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                        QWidget *parent = nullptr);
    ~DesktopSetupSession() override;

    // "Завершить настройку": the completion, then the hand-off; a failure shows the failure text.
    QCoro::Task<> finish();
    // The link while setup owns it; null after the hand-off.
    NetworkLink *link() const { return m_link.get(); }
    // The home once handed off, else null.
    QWidget *home() const { return m_home; }
    QLabel *errorLabel() const { return m_error; }

private:
    void pushNetworkPage(int section, const QString &title);

    KelvaroController &m_controller;
    Completion m_completion;
    HomeBuilder m_homeBuilder;
    Clock &m_clock;
    std::unique_ptr<NetworkLink> m_link;
    QWidget *m_setup = nullptr;
    QWidget *m_home = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_finish = nullptr;
    bool m_busy = false;
};

} // namespace brevanta
