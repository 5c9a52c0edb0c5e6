/*
 * Builds the fixed widgets of the remote wake page once and repaints them from the model. Button
 * presses go straight to the model's coroutines, and whatever they alter comes back through the
 * model's changed signal, which runs one full redraw. The widgets hold no state of their own that
 * the logic reads back. Only the plan's cards and buttons are not fixed: each redraw throws them
 * away and builds them again.
 */
#include "app/studio/wake_pages/remote_wake_setup_page.h"

#include "app/design/kit/ask_dialogs.h"
#include "app/design/kit/page_stack.h"
#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"
#include "app/studio/device_resources/resource_widgets.h"
#include "app/studio/wake_pages/remote_wake_setup_page_model.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevanta {

namespace {

using resource_widgets::busyBar;
using resource_widgets::plainLine;
using resource_widgets::scrollInto;
using resource_widgets::titledCard;

} // namespace

RemoteWakeSetupPage::RemoteWakeSetupPage(RemoteWakeSetupPageModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_title(styledParagraph(QString(), "heading"))
    , m_check(styledButton(RemoteWakeSetupPageModel::checkLabel, "filled"))
    , m_bar(busyBar())
    , m_status(plainLine(QString()))
    , m_error(plainLine(QString(), "error"))
    , m_changed(plainLine(RemoteWakeSetupPageModel::accountChanged, "error"))
    , m_plan(new QVBoxLayout)
{
    // Ties the model's life to the page, since forComputer() is called here without a parent and
    // nothing else would delete the model.
    m_model->setParent(this);
    setObjectName(QStringLiteral("remote-wake-setup-page"));
    m_title->setObjectName(QStringLiteral("wake-setup-title"));
    m_check->setObjectName(QStringLiteral("check-remote-wake"));
    m_check->setIcon(glyphIcon(Glyph::Power, m_check));
    m_status->setObjectName(QStringLiteral("wake-setup-status"));
    m_error->setObjectName(QStringLiteral("wake-setup-error"));
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_changed->setObjectName(QStringLiteral("wake-setup-changed"));

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    column->addWidget(plainLine(RemoteWakeSetupPageModel::intro, "muted"));
    auto *actions = new QHBoxLayout;
    actions->addWidget(m_check);
    actions->addStretch();
    column->addLayout(actions);
    column->addWidget(m_bar);
    column->addWidget(m_status);
    column->addWidget(m_error);
    column->addWidget(m_changed);
    m_plan->setContentsMargins(0, 0, 0, 0);
    m_plan->setSpacing(8);
    column->addLayout(m_plan);
    column->addStretch();

    // Has to run before the title bar is inserted, because layout() further down returns the
    // layout that this call puts on the page.
    scrollInto(this, content);
    // Its own title bar, as a stack's bar would keep the computer's name once the page is invalid.
    auto *bar = new QFrame;
    bar->setProperty("variant", QStringLiteral("titlebar"));
    auto *barRow = new QHBoxLayout(bar);
    QPushButton *back = backButton();
    back->setObjectName(QStringLiteral("wake-setup-back"));
    connect(back, &QPushButton::clicked, this, [this] {
        if (PageStack *stack = PageStack::of(this))
            stack->back();
    });
    barRow->addWidget(back);
    barRow->addWidget(m_title, 1);
    // The cast is unchecked and relies on scrollInto() having given the page a vertical box
    // layout. The bar goes in at index 0, above the scrolled content, so it stays in place while
    // the content scrolls.
    auto *outer = static_cast<QVBoxLayout *>(layout());
    outer->setSpacing(0);
    outer->insertWidget(0, bar);

    // The pointer is guarded because the model's test() keeps its own copy of this asker while a
    // question is open, and that copy can outlive the page.
    m_model->setAsk([page = QPointer<QWidget>(this)](QString title, QString text, QString no, QString yes) {
        return askYesNo(page, std::move(title), std::move(text), std::move(no), std::move(yes));
    });
    // The returned task is dropped on purpose of no result: a QCoro task starts at once and runs
    // on without its handle.
    connect(m_check, &QPushButton::clicked, m_model, [this] { m_model->check(); });
    connect(m_model, &RemoteWakeSetupPageModel::changed, this, &RemoteWakeSetupPage::redraw);
    // The model has not signalled yet, so the first state is drawn by hand.
    redraw();
}

// Looks for the stack before making the model, so that no use of the link's shared client is taken
// when there is nowhere to show the page.
void RemoteWakeSetupPage::open(QWidget *from, NetworkLink &link, const QString &computerId, const QString &computerName)
{
    if (PageStack::of(from))
        open(from, RemoteWakeSetupPageModel::forComputer(link, computerId, computerName));
}

void RemoteWakeSetupPage::open(QWidget *from, RemoteWakeSetupPageModel *model)
{
    PageStack *stack = PageStack::of(from);
    if (!stack) {
        delete model;
        return;
    }
    stack->push(new RemoteWakeSetupPage(model));
}

// Busy and valid are independent. If the scope ends during a check, the bar stays visible and the
// button disabled, while the status and error lines give way to the account line. The status and
// error texts are set even when hidden, so an absent value leaves an empty label and not an old
// text.
void RemoteWakeSetupPage::redraw()
{
    const bool busy = m_model->busy();
    const bool valid = m_model->valid();
    setProperty(PageStack::holdsBackProperty, busy);
    m_title->setText(m_model->title());
    m_check->setEnabled(!busy && valid);
    m_bar->setVisible(busy);
    m_status->setVisible(valid && m_model->status());
    m_status->setText(m_model->status().value_or(QString()));
    m_error->setVisible(valid && m_model->error());
    m_error->setText(m_model->error().value_or(QString()));
    m_changed->setVisible(!valid);
    redrawPlan();
}

void RemoteWakeSetupPage::redrawPlan()
{
    // Clearing comes before the early return, so the cards also disappear when a plan stops being
    // shown.
    clearLayout(m_plan);
    if (!m_model->showsPlan())
        return;
    m_plan->addWidget(titledCard(RemoteWakeSetupPageModel::answersTitle, RemoteWakeSetupPageModel::answersText));
    m_plan->addWidget(titledCard(RemoteWakeSetupPageModel::routeTitle, RemoteWakeSetupPageModel::routeText));
    QWidget *wake = titledCard(RemoteWakeSetupPageModel::wakeTitle, m_model->wakeRowText(),
                               m_model->wakeVerified() ? new GlyphLabel(Glyph::CheckCircle, 20) : nullptr);
    wake->setObjectName(QStringLiteral("wake-setup-verified-row"));
    m_plan->addWidget(wake);
    for (const RemoteWakeSetupPageModel::ModeButton &entry : m_model->modeButtons()) {
        QPushButton *button = styledButton(entry.label, "outlined");
        button->setObjectName(QStringLiteral("wake-test-") + wakeModeName(entry.mode));
        button->setEnabled(!m_model->busy());
        // The click handler outlives the vector that the entry refers to, so it keeps the mode by
        // value.
        const WakeMode mode = entry.mode;
        connect(button, &QPushButton::clicked, m_model, [this, mode] { m_model->test(mode); });
        auto *row = new QHBoxLayout;
        row->addWidget(button);
        row->addStretch();
        m_plan->addLayout(row);
    }
    m_plan->addWidget(titledCard(RemoteWakeSetupPageModel::coldBootTitle, RemoteWakeSetupPageModel::coldBootText));
    if (m_model->wakeVerified()) {
        QLabel *note = plainLine(RemoteWakeSetupPageModel::ordinarySending, "muted");
        note->setObjectName(QStringLiteral("wake-setup-ordinary-sending"));
        m_plan->addWidget(note);
    }
}

} // namespace brevanta
