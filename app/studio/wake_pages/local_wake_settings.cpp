/*
 * Builds the card with this computer's wake switches and keeps its widgets in step with a model
 * that holds the state. A click goes to the model, the model emits changed, and redraw() copies
 * the model's values back into the widgets, so a switch's lasting position comes from the model
 * and not from the click. Reading starts with the first show, not with construction. The AMT and
 * inspection buttons leave the switches alone and push new pages onto the surrounding PageStack.
 */
#include "app/studio/wake_pages/local_wake_settings.h"

#include "app/design/kit/page_stack.h"
#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"
#include "app/network/network_link.h"
#include "app/studio/device_resources/resource_widgets.h"
#include "app/studio/wake_pages/local_amt_settings.h"
#include "app/studio/wake_pages/local_amt_settings_model.h"
#include "app/studio/wake_pages/local_wake_settings_model.h"
#include "app/studio/wake_pages/remote_wake_page.h"
#include "app/studio/wake_pages/remote_wake_page_model.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace brevanta {

namespace {

using resource_widgets::plainLine;

QPushButton *cardButton(const QString &label, const char *variant, const char *name)
{
    QPushButton *button = styledButton(label, variant);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// The trailing stretch takes the spare width, so the button keeps its natural size at the start of
// the row instead of filling the card.
void addButtonRow(QVBoxLayout *column, QPushButton *button)
{
    auto *row = new QHBoxLayout;
    row->addWidget(button);
    row->addStretch();
    column->addLayout(row);
}

} // namespace

// The model is made without a parent here; the constructor it delegates to adopts it.
LocalWakeSettings::LocalWakeSettings(NetworkLink &link, QWidget *parent)
    : LocalWakeSettings(link, new LocalWakeSettingsModel(link), parent)
{
}

LocalWakeSettings::LocalWakeSettings(NetworkLink &link, LocalWakeSettingsModel *model, QWidget *parent)
    : QWidget(parent)
    , m_link(link)
    , m_model(model)
    , m_bar(new QProgressBar)
    , m_status(plainLine(QString(), "muted"))
    , m_closeTest(cardButton(LocalWakeSettingsModel::closeTestLabel, "outlined", "close-stuck-test"))
    , m_error(plainLine(QString(), "error"))
    , m_amt(cardButton(LocalWakeSettingsModel::amtLabel, "text", "open-amt-settings"))
    , m_check(cardButton(LocalWakeSettingsModel::checkLabel, "outlined", "check-this-computer"))
{
    // From here the card owns the model, including one passed in by a caller, and deletes it with
    // its other children.
    m_model->setParent(this);
    setObjectName(QStringLiteral("local-wake-settings"));
    // Equal minimum and maximum make Qt draw an indeterminate bar, since the model reports only
    // busy or not busy and no progress.
    m_bar->setRange(0, 0);
    m_bar->setTextVisible(false);
    m_bar->setMaximumHeight(4);
    m_status->setObjectName(QStringLiteral("wake-status"));
    m_error->setObjectName(QStringLiteral("wake-error"));
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_check->setIcon(glyphIcon(Glyph::Power, m_check));

    auto *card = new QFrame;
    card->setProperty("variant", QStringLiteral("card"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);
    column->addWidget(m_bar);
    // addSwitch() returns the bare check box, but the column must take the widget around it, or
    // the subtitle would be left out of the card.
    m_wake = addSwitch(LocalWakeSettingsModel::wakeLabel, LocalWakeSettingsModel::wakeSubtitle, "wake-switch");
    column->addWidget(m_wake->parentWidget());
    m_mediator = addSwitch(LocalWakeSettingsModel::mediatorLabel, LocalWakeSettingsModel::mediatorSubtitle, "mediator-switch");
    column->addWidget(m_mediator->parentWidget());
    column->addWidget(m_status);
    addButtonRow(column, m_closeTest);
    m_networkPower = addSwitch(LocalWakeSettingsModel::networkPowerLabel, LocalWakeSettingsModel::networkPowerSubtitle,
                               "network-power-switch");
    column->addWidget(m_networkPower->parentWidget());
    m_diagnostics = addSwitch(LocalWakeSettingsModel::diagnosticsLabel, LocalWakeSettingsModel::diagnosticsSubtitle,
                              "diagnostics-switch");
    column->addWidget(m_diagnostics->parentWidget());
    column->addWidget(m_error);
    addButtonRow(column, m_amt);
    addButtonRow(column, m_check);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);

    // clicked fires for the user's action only, whereas toggled would also fire on the
    // setChecked() calls in redraw() and save a value just read. The returned tasks are dropped
    // because failures come back through the model's error().
    connect(m_wake, &QCheckBox::clicked, m_model, [this](bool on) { m_model->setWake(on); });
    connect(m_mediator, &QCheckBox::clicked, m_model, [this](bool on) { m_model->setMediator(on); });
    connect(m_networkPower, &QCheckBox::clicked, m_model, [this](bool on) { m_model->setNetworkPower(on); });
    connect(m_diagnostics, &QCheckBox::clicked, m_model, [this](bool on) { m_model->setDiagnostics(on); });
    connect(m_closeTest, &QPushButton::clicked, m_model, [this] { m_model->closeStuckTest(); });
    connect(m_amt, &QPushButton::clicked, this, [this] {
        openPage(new LocalAMTSettings(m_link), LocalAMTSettingsModel::title);
    });
    connect(m_check, &QPushButton::clicked, this, [this] {
        auto *page = new RemoteWakePage(RemoteWakePageModel::forThisComputer());
        openPage(page, page->model()->title());
    });
    connect(m_model, &LocalWakeSettingsModel::changed, this, &LocalWakeSettings::redraw);
    // Draws the state before any reading: the model starts out busy, so the switches are disabled
    // until load() ends.
    redraw();
}

// Returns the switch itself, so the caller can connect it and reach its row through
// parentWidget().
QCheckBox *LocalWakeSettings::addSwitch(const QString &label, const QString &subtitle, const char *name)
{
    QCheckBox *toggle = styledSwitch(label);
    toggle->setObjectName(QString::fromLatin1(name));
    subtitledToggle(toggle, plainLine(subtitle, "muted"))->layout()->setContentsMargins(0, 2, 0, 2);
    return toggle;
}

// The page arrives without a parent. Outside a PageStack nobody would take it, so it is deleted
// here rather than leaked.
void LocalWakeSettings::openPage(QWidget *page, const QString &title)
{
    if (PageStack *stack = PageStack::of(this))
        stack->push(page, title);
    else
        delete page;
}

void LocalWakeSettings::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt sends a show event each time the card reappears. The exchange yields false the first time
    // and true afterwards, so this starts one load; later loads come from the model's follow().
    if (!std::exchange(m_read, true))
        m_model->load();
}

// Safe to call at any moment, as it derives each widget's state from the model alone. The check
// button is left out: its page has a model of its own and does not depend on this one being idle.
void LocalWakeSettings::redraw()
{
    const bool busy = m_model->busy();
    m_bar->setVisible(busy);
    const std::pair<QCheckBox *, bool> switches[] = {{m_wake, m_model->wake()},
                                                     {m_mediator, m_model->mediator()},
                                                     {m_networkPower, m_model->networkPower()},
                                                     {m_diagnostics, m_model->diagnostics()}};
    for (const auto &[toggle, on] : switches) {
        // Undoes the box's own toggle until the model agrees. With wake() false, a click turns the
        // box on, run() emits changed and this line turns it off and disabled; after a successful
        // save wake() is true and the box goes on. After a failed one it stays off.
        toggle->setChecked(on);
        toggle->setEnabled(!busy);
    }
    m_status->setVisible(m_model->status().has_value());
    m_status->setText(m_model->status().value_or(QString()));
    m_closeTest->setVisible(m_model->offersClosingTest());
    m_closeTest->setEnabled(!busy);
    m_error->setVisible(m_model->error().has_value());
    m_error->setText(m_model->error().value_or(QString()));
    m_amt->setVisible(m_model->offersAmt());
    m_amt->setEnabled(!busy);
}

} // namespace brevanta
