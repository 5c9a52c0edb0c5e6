/*
 * Runs the device setup over a link that the session owns, then puts the home in its place. The
 * setup's callback enters complete(), which awaits the completion, checks the link again and only
 * then calls handOff(). There ownership of the link moves into the home builder, so a null m_link
 * marks a session that has already handed over.
 */
#include "app/studio/first_start/desktop_setup_session.h"

#include "app/common/failures.h"
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/relay/relay_base.h"
#include "app/studio/first_start/desktop_device_setup.h"

#include <QPointer>
#include <QVBoxLayout>

namespace brevanta {

DesktopSetupSession::DesktopSetupSession(KelvaroController &controller, Completion completion, HomeBuilder homeBuilder,
                                         std::unique_ptr<NetworkLink> link, Clock &clock,
                                         const QProcessEnvironment &environment, QWidget *parent)
    : QWidget(parent)
    , m_completion(std::move(completion))
    , m_homeBuilder(std::move(homeBuilder))
    , m_link(link ? std::move(link)
                  : std::make_unique<NetworkLink>(linkHostFor(controller), relayBase(environment), false, clock))
{
    setObjectName(QStringLiteral("desktop-setup-session"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_setup = new DesktopDeviceSetup(*m_link, controller, [this] { return complete(); });
    outer->addWidget(m_setup);
}

DesktopSetupSession::~DesktopSetupSession()
{
    // The setup borrows the link: it goes first. Pages pushed over this one went before it.
    qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    if (m_link)
        m_link->dispose();
}

QCoro::Task<> DesktopSetupSession::complete()
{
    if (!m_link)
        co_return;
    const QPointer<DesktopSetupSession> alive(this);
    QCoro::Task<> completing = m_completion(*m_link);
    co_await std::move(completing);
    // The session may have been destroyed during the await, or an overlapping call may have handed
    // the link on. The pointer is tested first because m_link is itself a member.
    if (!alive || !m_link)
        co_return;
    if (!m_link->signedIn() || !m_link->trusted() || !m_link->connected())
        throw Failure(notReadyText);
    handOff();
}

void DesktopSetupSession::handOff()
{
    m_home = m_homeBuilder(std::move(m_link));
    // replaceWidget() returns the layout item that held the setup and leaves it to the caller,
    // hence the delete; the setup widget itself survives this line.
    delete layout()->replaceWidget(m_setup, m_home);
    // The setup's last action is still finishing on the stack: it goes once that returned.
    m_setup->hide();
    m_setup->deleteLater();
    m_setup = nullptr;
    m_home->show();
}

} // namespace brevanta
