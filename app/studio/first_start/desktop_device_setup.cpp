/*
 * Shows a three-step setup as a title bar over a stack of views and repaints it from a separate
 * model. Button clicks go to the model, the model emits changed, and redraw() copies the model's
 * state back into the widgets, so the click handlers here do not edit the screen themselves. The
 * account view is built in the constructor because redraw() writes to its widgets on each pass,
 * while the other two wait until they are first shown. The account page is pushed over the setup
 * by a coroutine that ends when that page is destroyed.
 */
#include "app/studio/first_start/desktop_device_setup.h"

#include "app/common/failures.h"
#include "app/design/kit/page_stack.h"
#include "app/design/kit/setup_page_frame.h"
#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"
#include "app/host/kelvaro_controller.h"
#include "app/network/network_link.h"
#include "app/studio/device_resources/local_resource_settings.h"
#include "app/studio/first_start/desktop_activation.h"
#include "app/studio/network_pages/network_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

namespace brevanta {

namespace {

constexpr int setupColumnWidth = 760;

QVBoxLayout *columnLayout(QWidget *column)
{
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(14);
    return layout;
}

} // namespace

// The model is created in the initializer list because buildAccountView(), called in the body,
// already connects its buttons to it.
DesktopDeviceSetup::DesktopDeviceSetup(NetworkLink &link, KelvaroController &controller,
                                       DesktopDeviceSetupModel::Action completion, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_clock(link.clock())
    , m_model(new DesktopDeviceSetupModel(link, std::move(completion), [this] { return pushAccountPage(); }, this))
{
    setObjectName(QStringLiteral("desktop-device-setup"));
    m_title = styledParagraph(QString(), "heading");
    m_title->setObjectName(QStringLiteral("setup-title"));
    m_back = styledButton(QStringLiteral("←"), "text");
    m_back->setObjectName(QStringLiteral("setup-back"));
    m_back->setToolTip(QStringLiteral("Назад"));
    m_back->setAccessibleName(QStringLiteral("Назад"));
    connect(m_back, &QPushButton::clicked, m_model, &DesktopDeviceSetupModel::backToPermissions);
    m_views = new QStackedWidget;
    m_accountView = buildAccountView();
    m_views->addWidget(m_accountView);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(setupTitleBar(m_title, m_back));
    layout->addWidget(m_views, 1);
    connect(m_model, &DesktopDeviceSetupModel::changed, this, &DesktopDeviceSetup::redraw);
    // Started after changed is connected, so a change reported while start() is still running is
    // drawn too. The redraw() that follows paints the first state even if the link reports
    // nothing.
    m_model->start();
    redraw();
}

// The column must already carry a QVBoxLayout, since the cast below is unchecked. Add the view's
// own widgets before calling this, or they land beneath the error line and the stretch that keeps
// the content at the top.
QWidget *DesktopDeviceSetup::framedColumn(QWidget *column)
{
    QLabel *error = styledParagraph(QString(), "error");
    error->setObjectName(QStringLiteral("setup-error"));
    error->hide();
    column->layout()->addWidget(error);
    // redraw() writes the same error to each label collected here, so an error is still visible
    // after moving to another framed view. The column owns the label; the vector only points to
    // it.
    m_errors.push_back(error);
    static_cast<QVBoxLayout *>(column->layout())->addStretch();
    return centredScrollingColumn(column, setupColumnWidth);
}

QWidget *DesktopDeviceSetup::buildAccountView()
{
    using Model = DesktopDeviceSetupModel;
    auto *column = new QWidget;
    QVBoxLayout *layout = columnLayout(column);
    QLabel *heading = styledParagraph(Model::accountHeading, "heading");
    heading->setStyleSheet(QStringLiteral("font-size: 24px;"));
    layout->addWidget(heading);
    layout->addWidget(styledParagraph(Model::accountText));

    auto *statusRow = new QHBoxLayout;
    // Both icons stay in the row, and redraw() shows one of them by readiness.
    m_readyIcon = new GlyphLabel(Glyph::VerifiedUser, 24);
    m_accountIcon = new GlyphLabel(Glyph::Person, 24);
    m_status = styledParagraph(QString());
    m_status->setObjectName(QStringLiteral("setup-status"));
    // Against the first line of the status, which spaced body lines leave at the top of its box.
    statusRow->addWidget(m_readyIcon, 0, Qt::AlignTop);
    statusRow->addWidget(m_accountIcon, 0, Qt::AlignTop);
    statusRow->addWidget(m_status, 1);
    layout->addLayout(statusRow);

    // The task handle is dropped when the lambda returns, but a QCoro task starts at once and its
    // coroutine runs on without the handle. The result comes back through the model's changed
    // signal.
    const auto openAccount = [this] { QCoro::Task<> opening = m_model->openAccountPage(); };
    // redraw() shows either this button or the continue button, by readiness. The account page
    // button stays visible in both cases and runs the same action as this one.
    m_signIn = styledButton(Model::signInLabel, "filled");
    m_signIn->setObjectName(QStringLiteral("setup-sign-in"));
    connect(m_signIn, &QPushButton::clicked, m_model, openAccount);
    m_continue = styledButton(Model::continueToPermissionsLabel, "filled");
    m_continue->setObjectName(QStringLiteral("setup-continue"));
    connect(m_continue, &QPushButton::clicked, m_model, &DesktopDeviceSetupModel::continueToPermissions);
    m_accountPage = styledButton(Model::accountPageLabel, "text");
    m_accountPage->setObjectName(QStringLiteral("setup-account"));
    connect(m_accountPage, &QPushButton::clicked, m_model, openAccount);
    layout->addWidget(m_signIn, 0, Qt::AlignLeft);
    layout->addWidget(m_continue, 0, Qt::AlignLeft);
    layout->addWidget(m_accountPage, 0, Qt::AlignLeft);
    return framedColumn(column);
}

QWidget *DesktopDeviceSetup::buildPermissionsView()
{
    using Model = DesktopDeviceSetupModel;
    auto *column = new QWidget;
    QVBoxLayout *layout = columnLayout(column);
    layout->addWidget(styledParagraph(Model::permissionsText));
    layout->addWidget(new LocalResourceSettings(m_model->link().resourceService()));
    QPushButton *next = styledButton(Model::continueToAiLabel, "filled");
    next->setObjectName(QStringLiteral("setup-continue-ai"));
    connect(next, &QPushButton::clicked, m_model, &DesktopDeviceSetupModel::continueToAi);
    // Leads to step 0, unlike the arrow in the title bar, which leads from the AI view to step 1.
    QPushButton *back = styledButton(Model::backToAccountLabel, "text");
    back->setObjectName(QStringLiteral("setup-back-account"));
    connect(back, &QPushButton::clicked, m_model, &DesktopDeviceSetupModel::backToAccount);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addWidget(next);
    buttons->addWidget(back);
    buttons->addStretch();
    layout->addLayout(buttons);
    return framedColumn(column);
}

QWidget *DesktopDeviceSetup::buildAiView()
{
    // The lambda needs only the model, so it captures that pointer and not the widget. The screen
    // is returned without framedColumn(), so it has no label in m_errors and the model's error
    // text is not written to it.
    DesktopDeviceSetupModel *model = m_model;
    m_activation = new DesktopActivation(m_controller, [model] { return model->finish(); });
    return m_activation;
}

QCoro::Task<> DesktopDeviceSetup::pushAccountPage()
{
    PageStack *stack = PageStack::of(this);
    // Thrown inside a coroutine, so the failure is kept in the task and comes out where the
    // model's openAccountPage() awaits it. That releases the busy flag before passing the failure
    // on.
    if (!stack)
        throw Failure(QStringLiteral("Страница аккаунта недоступна"));
    auto *page = new NetworkPage(m_model->link(), m_controller, m_clock,
                                 NetworkPageModel::Options{.phoneLayout = false, .initialSection = NetworkPageModel::MyNetwork});
    // A signal of the page itself would never be delivered to this wait once the page is gone.
    connect(page, &QObject::destroyed, this, &DesktopDeviceSetup::accountPageClosed);
    stack->push(page);
    // The model stays busy during this wait and refuses to open a second page, so one closing
    // signal answers one wait.
    co_await qCoro(this, &DesktopDeviceSetup::accountPageClosed);
}

void DesktopDeviceSetup::redraw()
{
    using View = DesktopDeviceSetupModel::View;
    const View view = m_model->view();
    const bool ready = m_model->ready();
    const bool busy = m_model->busy();
    m_title->setText(m_model->title());
    // The arrow moves the model to step 1, which is a step back only from the AI view.
    m_back->setVisible(view == View::Ai);
    m_readyIcon->setVisible(ready);
    m_accountIcon->setVisible(!ready);
    m_status->setText(m_model->status());
    m_signIn->setVisible(!ready);
    m_signIn->setEnabled(!busy);
    m_continue->setVisible(ready);
    m_accountPage->setEnabled(!busy);
    // Built at the first showing and then kept in the stack. If the link drops during step 1, the
    // view becomes Account; when the link is back, the same permissions widget returns and is not
    // built again.
    if (view == View::Permissions && !m_permissionsView) {
        m_permissionsView = buildPermissionsView();
        m_views->addWidget(m_permissionsView);
    }
    if (view == View::Ai && !m_aiView) {
        m_aiView = buildAiView();
        m_views->addWidget(m_aiView);
    }
    // Runs after the views are built above, so a label added in this very pass gets its text too.
    for (QLabel *error : m_errors) {
        error->setText(m_model->error());
        error->setVisible(!m_model->error().isEmpty());
    }
    // Comes last because the chosen widget must already be in the stack; the two blocks above make
    // sure its pointer is set.
    m_views->setCurrentWidget(view == View::Account ? m_accountView : view == View::Permissions ? m_permissionsView : m_aiView);
}

} // namespace brevanta
