/*
 * Runs the first setup over one NetworkLink and then gives that link away. The constructor builds
 * the page and starts restoring the sign-in; two buttons push pages that borrow the link, and the
 * last one runs finish(). finish() awaits the completion, checks the link's state and moves m_link
 * into the home builder. From then on m_link is null, and finish(), pushNetworkPage(), the restore
 * handler and the destructor all go by that.
 */
#include "app/studio/desktop_setup_session.h"

#include "app/common/failures.h"
#include "app/host/kelvaro_controller.h"
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/relay/relay_base.h"
#include "app/studio/network_page.h"
#include "app/studio/page_stack.h"
#include "app/studio/styled_widgets.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevanta {

DesktopSetupSession::DesktopSetupSession(KelvaroController &controller, Completion completion, HomeBuilder homeBuilder,
                                         std::unique_ptr<NetworkLink> link, Clock &clock,
                                         const QProcessEnvironment &environment, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_completion(std::move(completion))
    , m_homeBuilder(std::move(homeBuilder))
    , m_clock(clock)
    , m_link(link ? std::move(link)
                  : std::make_unique<NetworkLink>(linkHostFor(controller), relayBase(environment), false, clock))
{
    setObjectName(QStringLiteral("desktop-setup-session"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_setup = new QWidget;
    auto *column = new QVBoxLayout(m_setup);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addWidget(styledParagraph(QStringLiteral("Настройка компьютера"), "heading"));
    column->addWidget(styledParagraph(
        QStringLiteral("Войдите в аккаунт и подключите этот компьютер к своей сети, затем подключите помощника и войдите в "
                       "свой AI-аккаунт. Когда всё готово, завершите настройку.")));
    QPushButton *account = styledButton(QStringLiteral("Аккаунт и подключение устройства"), "outlined");
    account->setObjectName(QStringLiteral("setup-account"));
    connect(account, &QPushButton::clicked, this,
            [this] { pushNetworkPage(NetworkPageModel::MyNetwork, QStringLiteral("Аккаунт ORVENDAL")); });
    column->addWidget(account, 0, Qt::AlignLeft);
    QPushButton *assistant = styledButton(QStringLiteral("Подключение помощника"), "outlined");
    assistant->setObjectName(QStringLiteral("setup-assistant"));
    connect(assistant, &QPushButton::clicked, this,
            [this] { pushNetworkPage(NetworkPageModel::Assistant, QStringLiteral("Подключение помощника")); });
    column->addWidget(assistant, 0, Qt::AlignLeft);
    m_finish = styledButton(QStringLiteral("Завершить настройку"), "filled");
    m_finish->setObjectName(QStringLiteral("setup-finish"));
    connect(m_finish, &QPushButton::clicked, this, [this] { QCoro::Task<> finishing = finish(); });
    column->addWidget(m_finish, 0, Qt::AlignLeft);
    m_error = styledParagraph(QString(), "error");
    m_error->setObjectName(QStringLiteral("setup-error"));
    m_error->hide();
    column->addWidget(m_error);
    column->addStretch(1);
    outer->addWidget(m_setup);

    // The setup restores the stored sign-in itself and works while it comes back.
    [](QPointer<DesktopSetupSession> self, NetworkLink *made) -> QCoro::Task<> {
        // self and made are parameters, not captures: they live in the coroutine's frame, while
        // the lambda object is gone at the end of the statement. The coroutine runs at once up to
        // its first suspension, so m_error has to exist before this point.
        try {
            QCoro::Task<> restoring = made->restore();
            co_await std::move(restoring);
        } catch (const std::exception &) {
            // A failure that arrives after the hand-off must not reach m_error, which goes with
            // m_setup; m_link is null by then and no longer equals made.
            if (self && self->m_link.get() == made) {
                self->m_error->setText(
                    QStringLiteral("Не удалось восстановить связь. Войдите в аккаунт или повторите подключение."));
                self->m_error->show();
            }
        }
    }(this, m_link.get());
}

DesktopSetupSession::~DesktopSetupSession()
{
    // After the hand-off the link belongs to the home, so there is nothing to dispose of here.
    if (m_link) {
        m_link->dispose();
        // Pages pushed over the setup may still hold the link while they go.
        m_link.release()->deleteLater();
    }
}

QCoro::Task<> DesktopSetupSession::finish()
{
    if (m_busy || !m_link)
        co_return;
    const QPointer<DesktopSetupSession> alive(this);
    m_busy = true;
    m_finish->setEnabled(false);
    m_error->hide();
    bool failed = false;
    try {
        QCoro::Task<> completing = m_completion(*m_link);
        co_await std::move(completing);
        // alive is tested first because m_link is a member and goes with the widget. The text
        // thrown here is not shown: the catch drops it and the page shows failureText.
        if (alive && !(m_link->signedIn() && m_link->trusted() && m_link->connected()))
            throw Failure(notReadyText);
    } catch (const std::exception &) {
        failed = true;
    }
    // The widget can be destroyed during the await, and everything below uses its members.
    if (!alive)
        co_return;
    m_busy = false;
    m_finish->setEnabled(true);
    if (failed) {
        m_error->setText(failureText);
        m_error->show();
        co_return;
    }
    m_home = m_homeBuilder(std::move(m_link));
    layout()->replaceWidget(m_setup, m_home);
    // Out of the layout, m_setup is still a child of this widget and would stay visible until it
    // is deleted. Deletion is deferred because finish() may be running inside the click of
    // m_finish, which sits in m_setup.
    m_setup->hide();
    m_setup->deleteLater();
    m_setup = nullptr;
    m_home->show();
}

void DesktopSetupSession::pushNetworkPage(int section, const QString &title)
{
    PageStack *stack = PageStack::of(this);
    if (!stack || !m_link)
        return;
    // The page gets the link by reference, so the setup stays its owner and can still hand it to
    // the home later.
    stack->push(new NetworkPage(*m_link, m_controller, m_clock,
                                NetworkPageModel::Options{.phoneLayout = false, .initialSection = section}),
                title);
}

} // namespace brevanta
