/*
 * Draws a page from its model, either in a phone layout with bottom buttons or in a desktop layout
 * with a tab bar. Each change the model signals runs one refresh pass over title bar, navigation
 * and body, while clicks and typing go back to the model. The settings column is laid out anew in
 * each pass from two kinds of widgets: kept ones, found again by key with their state, and
 * transient ones, made afresh. A kept widget whose key the pass did not use is deleted at its end.
 * Account-dependent keys therefore tie a screen to one identity, and anything that must survive a
 * transient block has to live in the model or the page.
 */
#include "app/studio/network_pages/network_page.h"

#include "app/design/appearance/appearance_gallery.h"
#include "app/design/kit/ask_dialogs.h"
#include "app/design/kit/held_focus.h"
#include "app/design/kit/page_stack.h"
#include "app/design/kit/styled_widgets.h"
#include "app/host/desktop_version_label.h"
#include "app/host/kelvaro_controller.h"
#include "app/network/network_devices_page_model.h"
#include "app/network/network_link.h"
#include "app/studio/network_pages/account_controls.h"
#include "app/studio/network_pages/identity_login_card.h"
#include "app/studio/network_pages/network_screens.h"
#include "app/studio/network_pages/owner_recovery_card.h"
#include "app/studio/remote_control/phone_controls.h"
#include "app/studio/remote_control/phone_controls_model.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace brevanta {

namespace {

using Block = NetworkPageModel::Block;

// Returns a frame without a parent; the column takes it over when it is placed. Its layout has to
// stay a QVBoxLayout, since the block builders cast card->layout() to that type without a check.
QFrame *cardFrame()
{
    auto *frame = new QFrame;
    frame->setProperty("variant", QStringLiteral("card"));
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    return frame;
}

QLabel *selectable(const QString &text, const char *role = nullptr)
{
    QLabel *label = styledParagraph(text, role);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A button row that wraps nothing: the buttons side by side, then room.
QHBoxLayout *buttonRow()
{
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    return row;
}

// The arrow is chosen once, from `open`, and does not follow later toggling. A caller either turns
// it in its own toggled handler, as the sign-in form does, or draws a new button, as the privacy
// note does. The checked state is set before the caller connects, so building an open disclosure
// triggers no handler.
QToolButton *disclosure(const QString &text, bool open)
{
    auto *toggle = new QToolButton;
    toggle->setText(text);
    toggle->setCheckable(true);
    toggle->setChecked(open);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    toggle->setAutoRaise(true);
    return toggle;
}

// A line edit with its label above and its explanation below.
struct SignInField
{
    // The three widgets belong to the widget whose layout received them; the struct just points at
    // them.
    QLabel *label;
    QLineEdit *edit;
    QLabel *hint;
};

// Appends label, edit and hint to the end of `column`, in that order. The hint starts empty, and
// the caller fills or hides it. `column` must already be installed on a widget, which then becomes
// the parent of all three.
SignInField addField(QVBoxLayout &column, const QString &label, const QString &placeholder = {})
{
    SignInField field{styledParagraph(label), new QLineEdit, styledParagraph(QString(), "muted")};
    field.edit->setAccessibleName(label);
    field.edit->setPlaceholderText(placeholder);
    column.addWidget(field.label);
    column.addWidget(field.edit);
    column.addWidget(field.hint);
    return field;
}

// Writes only a differing text, because setText() moves the cursor to the end and drops selection
// and undo history. While the person types, the model already holds the same text through
// textEdited, so a redraw in mid-word leaves the line alone.
void syncLine(QLineEdit *edit, const QString &text)
{
    if (edit->text() != text)
        edit->setText(text);
}

} // namespace

// The sign-in and registration form: made once, so typing keeps its place across redraws.
class SignInForm : public QFrame
{
public:
    // Builds the widgets once and leaves all their changing state to refresh(). Edits write
    // straight into the model through textEdited, which setText() does not emit, so filling a line
    // from the model never writes back into it.
    SignInForm(NetworkPageModel &model, std::function<void()> submit)
        : m_model(model)
    {
        setProperty("variant", QStringLiteral("card"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(6);
        column->addWidget(styledParagraph(QStringLiteral("Аккаунт ORVENDAL"), "heading"));

        auto *modes = buttonRow();
        m_signInMode = styledButton(QStringLiteral("Вход"), "chip");
        m_registerMode = styledButton(QStringLiteral("Регистрация"), "chip");
        for (QPushButton *mode : {m_signInMode, m_registerMode}) {
            mode->setCheckable(true);
            modes->addWidget(mode);
        }
        modes->addStretch();
        column->addLayout(modes);
        connect(m_signInMode, &QPushButton::clicked, this, [this] { m_model.setRegistration(false); });
        connect(m_registerMode, &QPushButton::clicked, this, [this] { m_model.setRegistration(true); });

        m_name = addField(*column, QStringLiteral("Имя аккаунта"), QStringLiteral("Например, alex_27"));
        m_name.edit->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
        connect(m_name.edit, &QLineEdit::textEdited, this, [this](const QString &text) { m_model.accountName = text; });

        m_password = addField(*column, QStringLiteral("Пароль"));
        m_visibility = new QToolButton;
        m_visibility->setAutoRaise(true);
        m_password.edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText);
        auto *passwordRow = new QHBoxLayout;
        // The edit moves from the column into a row shared with the visibility button. The column
        // holds heading 0, modes 1, name 2 to 4, password label 5, edit 6, hint 7. With the edit
        // taken out the hint is at 6, so inserting the row at the hint's index puts it between
        // label and hint.
        column->removeWidget(m_password.edit);
        passwordRow->addWidget(m_password.edit, 1);
        passwordRow->addWidget(m_visibility);
        column->insertLayout(column->indexOf(m_password.hint), passwordRow);
        connect(m_visibility, &QToolButton::clicked, this, [this] { m_model.togglePasswordVisible(); });
        connect(m_password.edit, &QLineEdit::textEdited, this, [this](const QString &text) { m_model.password = text; });

        m_repeat = addField(*column, QStringLiteral("Повторите пароль"));
        // The repeat field has no explanation, so its empty hint would just leave a gap. refresh()
        // switches the label and the edit alone and does not bring this hint back.
        m_repeat.hint->hide();
        connect(m_repeat.edit, &QLineEdit::textEdited, this, [this](const QString &text) { m_model.repeatedPassword = text; });

        m_device = addField(*column, QStringLiteral("Название компьютера"), QStringLiteral("Например, Домашний Ubuntu"));
        m_device.hint->setText(QStringLiteral("Любое понятное вам название. Можно по-русски."));
        connect(m_device.edit, &QLineEdit::textEdited, this, [this](const QString &text) { m_model.deviceName = text; });

        m_submit = styledButton(QString(), "filled");
        connect(m_submit, &QPushButton::clicked, this, std::move(submit));
        // Enter goes through the button's click(), which does nothing on a disabled button, so it
        // cannot start a second submit while the model is busy. Enter in the repeat, device and
        // server lines has no such connection.
        connect(m_name.edit, &QLineEdit::returnPressed, m_submit, &QPushButton::click);
        connect(m_password.edit, &QLineEdit::returnPressed, m_submit, &QPushButton::click);
        auto *submitRow = buttonRow();
        submitRow->addWidget(m_submit);
        submitRow->addStretch();
        column->addLayout(submitRow);

        m_advanced = disclosure(QStringLiteral("Расширенные настройки подключения"), false);
        column->addWidget(m_advanced);
        m_serverBox = new QWidget;
        auto *serverColumn = new QVBoxLayout(m_serverBox);
        serverColumn->setContentsMargins(0, 0, 0, 0);
        m_server = addField(*serverColumn, QStringLiteral("Адрес сети"));
        m_server.hint->hide();
        connect(m_server.edit, &QLineEdit::textEdited, this, [this](const QString &text) { m_model.server = text; });
        m_serverBox->hide();
        column->addWidget(m_serverBox);
        // Whether the server box is open is known to this button alone, not to the model. It
        // survives redraws because the form itself is never rebuilt.
        connect(m_advanced, &QToolButton::toggled, this, [this](bool open) {
            m_advanced->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            m_serverBox->setVisible(open);
        });
        // Last, because it touches every field above. It also gives the submit button its first
        // text, since that was created empty.
        refresh();
    }

    // Copies the model's state into the widgets and can be repeated at will. The page calls it
    // each time it lays out the form's block, so a value changed in the model shows up no earlier
    // than that pass.
    void refresh()
    {
        const bool idle = !m_model.busy();
        const bool registration = m_model.registration();
        // A click toggles a checkable button by itself, even the one already chosen. Setting both
        // from the model keeps exactly one of them checked after a refresh.
        m_signInMode->setChecked(!registration);
        m_registerMode->setChecked(registration);
        m_name.hint->setText(m_model.nameHint());
        const std::optional<QString> passwordHint = m_model.passwordHint();
        // No hint at all and an empty hint are different cases: without a value the label is
        // hidden and takes no room in the column.
        m_password.hint->setText(passwordHint.value_or(QString()));
        m_password.hint->setVisible(passwordHint.has_value());
        setTextHidden(*m_password.edit, !m_model.passwordVisible());
        setTextHidden(*m_repeat.edit, !m_model.passwordVisible());
        m_visibility->setText(m_model.visibilityTooltip());
        m_visibility->setToolTip(m_model.visibilityTooltip());
        m_visibility->setAccessibleName(m_model.visibilityTooltip());
        for (QWidget *part : std::initializer_list<QWidget *>{m_repeat.label, m_repeat.edit})
            part->setVisible(registration);
        syncLine(m_name.edit, m_model.accountName);
        syncLine(m_password.edit, m_model.password);
        syncLine(m_repeat.edit, m_model.repeatedPassword);
        syncLine(m_device.edit, m_model.deviceName);
        syncLine(m_server.edit, m_model.server);
        // The visibility button and the advanced disclosure are left out, so they still respond
        // while a request runs; neither changes what was submitted.
        for (QWidget *control : std::initializer_list<QWidget *>{m_signInMode, m_registerMode, m_name.edit, m_password.edit,
                                                                 m_repeat.edit, m_device.edit, m_server.edit, m_submit})
            control->setEnabled(idle);
        m_submit->setText(m_model.submitLabel());
    }

private:
    // Borrowed from the page that creates the form; the callbacks above write into it directly.
    NetworkPageModel &m_model;
    QPushButton *m_signInMode;
    QPushButton *m_registerMode;
    SignInField m_name;
    SignInField m_password;
    QToolButton *m_visibility;
    SignInField m_repeat;
    SignInField m_device;
    QPushButton *m_submit;
    QToolButton *m_advanced;
    QWidget *m_serverBox;
    SignInField m_server;
};

NetworkPage::NetworkPage(NetworkLink &link, KelvaroController &controller, Clock &clock, NetworkPageModel::Options options,
                         QWidget *parent)
    : QWidget(parent)
    , m_link(link)
    , m_controller(controller)
    , m_clock(clock)
    , m_model(link, controller, std::move(options),
              NetworkPageModel::Asking{[this] { return askProjectRoot(); },
                                       [this](bool switching) { return askLeave(switching); },
                                       [this](QString folder) { return askContinue(folder); }})
{
    // The order matters: refresh() writes into the widgets, so the frame comes first, and the
    // signals are connected before start(), so that no change made by the start is missed.
    buildFrame();
    connect(&m_model, &NetworkPageModel::changed, this, &NetworkPage::refresh);
    connect(&m_model, &NetworkPageModel::accountRequested, this, [this] {
        // After the next frame, once the settings show the anchor.
        QTimer::singleShot(0, this, &NetworkPage::scrollToAnchor);
    });
    refresh();
    m_model.start();
}

// m_model is a member, destroyed after this body but before QObject drops its connections. A
// signal sent in between would run refresh() on members already gone, so the model is cut off here
// first.
NetworkPage::~NetworkPage()
{
    disconnect(&m_model, nullptr, this, nullptr);
}

// Runs once. The layout kind and the offer to show the local page are read here to decide which
// widgets exist: m_showLocal, m_tabs and m_bottomNavigation stay null when not built, and the
// refresh methods test for that.
void NetworkPage::buildFrame()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QFrame;
    bar->setProperty("variant", QStringLiteral("titlebar"));
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 4, 8, 4);
    QPushButton *back = backButton();
    connect(back, &QPushButton::clicked, this, &NetworkPage::requestBack);
    m_backButton = back;
    barRow->addWidget(back);
    m_title = styledParagraph(QString(), "heading");
    m_title->setWordWrap(false);
    barRow->addWidget(m_title, 1);
    if (m_model.offersShowLocal()) {
        m_showLocal = new QToolButton;
        m_showLocal->setText(NetworkPageModel::showLocalTooltip);
        m_showLocal->setToolTip(NetworkPageModel::showLocalTooltip);
        m_showLocal->setAccessibleName(NetworkPageModel::showLocalTooltip);
        m_showLocal->setPopupMode(QToolButton::InstantPopup);
        auto *menu = new QMenu(m_showLocal);
        menu->addAction(NetworkPageModel::showLocalItem, this, [this] { m_model.showLocal(); });
        m_showLocal->setMenu(menu);
        m_showLocal->setAutoRaise(true);
        barRow->addWidget(m_showLocal);
    }
    auto *account = new QToolButton;
    // Words, not a pictogram: the application's fonts carry no person sign.
    account->setText(QStringLiteral("Аккаунт"));
    account->setToolTip(NetworkPageModel::accountTooltip);
    account->setAccessibleName(NetworkPageModel::accountTooltip);
    account->setAutoRaise(true);
    connect(account, &QToolButton::clicked, this, [this] { m_model.openNetworkAccount(); });
    barRow->addWidget(account);
    barRow->addWidget(new DesktopVersionLabel);
    column->addWidget(bar);

    if (!m_model.phoneLayout()) {
        m_tabs = new QTabBar;
        m_tabs->setProperty("variant", QStringLiteral("sections"));
        m_tabs->setExpanding(false);
        m_tabs->setUsesScrollButtons(true);
        m_tabs->setDrawBase(false);
        for (const QString &label : NetworkPageModel::sectionLabels)
            m_tabs->addTab(label);
        m_tabs->setCurrentIndex(m_model.desktopSection());
        // tabBarClicked reports a click and is not emitted by setCurrentIndex(), so
        // refreshNavigation() can move the tab without calling the model again. Its index is -1
        // for a click beside the tabs, hence the check.
        connect(m_tabs, &QTabBar::tabBarClicked, this, [this](int index) {
            if (index >= 0)
                m_model.selectSection(index);
        });
        column->addWidget(m_tabs);
    }

    m_body = new QStackedWidget;
    m_settingsScroll = new QScrollArea;
    m_settingsScroll->setWidgetResizable(true);
    m_settingsScroll->setFrameShape(QFrame::NoFrame);
    m_settings = new QWidget;
    m_settingsColumn = new QVBoxLayout(m_settings);
    m_settingsColumn->setContentsMargins(24, 16, 24, 24);
    m_settingsColumn->setSpacing(12);
    m_settingsScroll->setWidget(m_settings);
    keepPlace(*m_settingsScroll->verticalScrollBar());
    m_body->addWidget(m_settingsScroll);
    column->addWidget(m_body, 1);

    if (m_model.phoneLayout()) {
        m_bottomNavigation = new QFrame;
        m_bottomNavigation->setProperty("variant", QStringLiteral("titlebar"));
        auto *row = new QHBoxLayout(m_bottomNavigation);
        for (int tab = 0; tab < NetworkPageModel::tabLabels.size(); ++tab) {
            QPushButton *button = styledButton(NetworkPageModel::tabLabels[tab], "chip");
            button->setCheckable(true);
            connect(button, &QPushButton::clicked, this, [this, tab] { m_model.selectTab(tab); });
            row->addWidget(button, 1);
            // The position in this list is the tab number; refreshNavigation() compares it with
            // phoneTab().
            m_tabButtons.push_back(button);
        }
        column->addWidget(m_bottomNavigation);
    }
    // The form is a child of the settings from the start but enters the column only when its block
    // is listed. It is hidden explicitly, as it would otherwise appear at the corner of the
    // settings without a layout. The task submitForm() returns is dropped on purpose: a QCoro task
    // has already started and runs on without its handle.
    m_form = new SignInForm(m_model, [this] { submitForm(); });
    m_form->setParent(m_settings);
    m_form->hide();
}

// Remembers the place a shrinking range would cut off and returns to it when the range is long
// enough again.
void NetworkPage::keepPlace(QScrollBar &bar)
{
    // A card drawn anew has no height until its new content shows: the column shrinks for a moment,
    // and the bar, cut to the shorter range, would stay above where the person was.
    connect(&bar, &QScrollBar::rangeChanged, this, [this, &bar](int, int maximum) {
        // Qt emits rangeChanged before it cuts the value, so the old place is still readable here.
        // With the bar at 800 and the maximum falling to 300, 800 is stored and Qt then sets 300.
        // A growth to 600 changes nothing, and one to 900 restores 800. A second shrink while a
        // place is stored must not overwrite it with the already cut value, hence the test of
        // m_placeKept.
        if (bar.value() > maximum && !m_placeKept)
            m_placeKept = bar.value();
        else if (m_placeKept && *m_placeKept <= maximum)
            bar.setValue(*std::exchange(m_placeKept, std::nullopt));
    });
    // Wheel, dragging and arrows emit actionTriggered, setValue() does not. Once the person
    // scrolls, the stored place is out of date and a later growth must not jump back to it.
    connect(&bar, &QScrollBar::actionTriggered, this, [this] { m_placeKept.reset(); });
}

void NetworkPage::refresh()
{
    refreshTitleBar();
    refreshNavigation();
    refreshBody();
}

void NetworkPage::refreshTitleBar()
{
    m_title->setText(m_model.title());
    // A page pushed in the desktop layout has no tab to return to, only the page below it.
    m_backButton->setVisible(m_model.showsBackButton() || stackAbove());
    if (m_showLocal)
        m_showLocal->setEnabled(m_model.showLocalEnabled());
}

// Brings tabs and chips in line with the model, which may have changed section without a click. A
// chip toggles itself when clicked, so its check is set from phoneTab() in each pass.
void NetworkPage::refreshNavigation()
{
    if (m_tabs && m_tabs->currentIndex() != m_model.desktopSection())
        m_tabs->setCurrentIndex(m_model.desktopSection());
    if (m_bottomNavigation) {
        m_bottomNavigation->setVisible(m_model.showsBottomNavigation());
        for (std::size_t tab = 0; tab < m_tabButtons.size(); ++tab)
            m_tabButtons[tab]->setChecked(int(tab) == m_model.phoneTab());
    }
}

// Works as mark and sweep over m_kept: kept() marks a key as used, some waiting screens are marked
// by hand, and whatever stays unmarked is removed. All marking, including that done by
// rebuildSettings(), has to be finished before the loop that removes.
void NetworkPage::refreshBody()
{
    m_usedKeys.clear();
    QWidget *shown = m_settingsScroll;
    switch (m_model.body()) {
    case NetworkPageModel::Body::PhoneControls: {
        const int section = m_model.phoneControlsSection();
        shown = kept(phoneControlsKey(), [this, section] {
            return network_screens::phoneControls(
                m_link, section, [this] { m_model.openNetworkAccount(); }, [this] { m_model.selectTab(0); });
        });
        // The factory above runs just for a new widget, so a kept one learns of a changed section
        // here.
        if (auto *controls = qobject_cast<PhoneControls *>(shown))
            controls->setSection(section);
        break;
    }
    case NetworkPageModel::Body::AssistantSettings:
        shown = kept(QStringLiteral("assistant"), [this] {
            auto *scroll = new QScrollArea;
            scroll->setWidgetResizable(true);
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidget(network_screens::assistantSettings(m_controller, m_clock, m_link.controlOnly()));
            return scroll;
        });
        break;
    case NetworkPageModel::Body::AppearanceGallery:
        shown = kept(QStringLiteral("gallery"), [] { return network_screens::appearanceGallery(); });
        break;
    case NetworkPageModel::Body::Settings:
        break;
    }
    // The screens of the other tabs and sections wait unseen with their state; the remote control
    // only while the same account stays signed in, so nothing of one account shows under another.
    const bool controlsStay = m_model.phoneLayout() && m_link.signedIn();
    // Marks screens that exist but are not shown now, so the sweep spares them. phoneControlsKey()
    // names the present account and device, so controls made under another account do not match
    // and are removed. In the desktop layout the controls last only while they are the body
    // itself.
    for (const auto &[key, widget] : m_kept) {
        if ((controlsStay && key == phoneControlsKey()) || key == QLatin1String("assistant") || key == QLatin1String("gallery"))
            m_usedKeys.push_back(key);
    }
    // The settings stay alive beside the phone controls.
    rebuildSettings();
    // A kept screen is already in the stack from an earlier pass; adding it again would take it
    // out and move it to the end.
    if (m_body->indexOf(shown) < 0)
        m_body->addWidget(shown);
    // Switching comes before the sweep: removing the current page would make the stack choose a
    // neighbour by itself and show it.
    m_body->setCurrentWidget(shown);
    // Screens whose identity went away are dropped; the rest wait unseen.
    for (auto at = m_kept.begin(); at != m_kept.end();) {
        const bool used = std::find(m_usedKeys.begin(), m_usedKeys.end(), at->first) != m_usedKeys.end();
        // An entry is also erased when its widget was deleted elsewhere, since the weak pointer is
        // null by then; there is nothing left to dispose of in that case.
        if (!used || !at->second) {
            if (at->second) {
                // The remote control stops polling now, not when the event loop deletes it.
                if (auto *controls = qobject_cast<PhoneControls *>(at->second.data()))
                    controls->model().dispose();
                at->second->hide();
                at->second->setParent(nullptr);
                // Deletion is deferred because this pass may have been started by a signal from
                // inside that very widget. Hiding and detaching it take it off the page at once.
                at->second->deleteLater();
            }
            at = m_kept.erase(at);
        } else {
            ++at;
        }
    }
    m_devicesPanelBuilt = std::find(m_usedKeys.begin(), m_usedKeys.end(), QLatin1String("devices-panel")) != m_usedKeys.end();
    followDevicesPanel();
}

// Keeps one rule: the timer exists exactly while the devices panel is built and the page is
// visible. It is called after each body refresh and on show and hide, and may be called at any
// time.
void NetworkPage::followDevicesPanel()
{
    const bool shown = m_devicesPanelBuilt && isVisible();
    // Nothing to do when the timer already matches. This also ends the circle in which a periodic
    // refresh redraws the page and the redraw comes back here: without it each redraw would start
    // a new timer and queue another immediate refresh.
    if (shown == bool(m_devicesTimer))
        return;
    if (!shown) {
        m_devicesTimer.reset();
        return;
    }
    // The timer is tested again because the queued first call may arrive after the page was
    // hidden. A tick that falls into a busy moment is skipped, not queued; the next one tries
    // again.
    const auto refreshIdle = [this] {
        if (m_devicesTimer && !m_model.busy()) {
            QCoro::Task<> refreshing = m_model.refreshDevicesPeriodically();
            Q_UNUSED(refreshing);
        }
    };
    m_devicesTimer = m_clock.startTimer(NetworkDevicesPageModel::refreshPeriod, false);
    connect(m_devicesTimer.get(), &Timer::timeout, this, refreshIdle);
    // After this build: a refresh redraws the page.
    QTimer::singleShot(0, this, refreshIdle);
}

// The identity of the remote control's widget: account scope and device joined by a bar. A missing
// device leaves the last part empty. A change of either part gives a new key, so the next pass
// makes a new widget and removes the old one.
QString NetworkPage::phoneControlsKey() const
{
    return QStringLiteral("phone-controls|") + m_link.archiveOwnerScope() + QLatin1Char('|') +
           m_link.deviceId().value_or(QString());
}

// Returns the living widget for `key`, or calls `make` and stores the result. Either way the key
// is marked as used, so this is meant to be called within a refreshBody() pass. `make` does not
// run for an existing widget: whatever it captured is as old as the widget, and changing state
// must be handed over separately.
QWidget *NetworkPage::kept(const QString &key, const std::function<QWidget *()> &make)
{
    m_usedKeys.push_back(key);
    auto found = m_kept.find(key);
    // A stored pointer that became null counts as absent, and the widget is made again under the
    // same key.
    if (found != m_kept.end() && found->second)
        return found->second;
    QWidget *made = make();
    m_kept[key] = made;
    return made;
}

void NetworkPage::rebuildSettings()
{
    // Every block comes out of the column; kept screens and the form go back in without being
    // hidden on the way, so typing keeps its focus; what is not put back is hidden or dropped.
    // A pressed button's block is made anew, or disabled while it works: the page holds the focus
    // (a focused field keeps it, as typing goes on).
    const bool onButton = qobject_cast<QAbstractButton *>(QApplication::focusWidget()) != nullptr;
    const HeldFocus held(onButton ? m_settings : nullptr, *m_settings);
    std::vector<QPointer<QWidget>> previous;
    while (QLayoutItem *item = m_settingsColumn->takeAt(0)) {
        if (QWidget *widget = item->widget())
            previous.emplace_back(widget);
        // Deletes the layout's item, not the widget it pointed to.
        delete item;
    }
    // The blocks made by the previous pass go away now. They are hidden at once because
    // deleteLater() waits for the event loop, and until then they would be painted at their old
    // places over the new column.
    for (const QPointer<QWidget> &made : m_transient) {
        if (made) {
            made->hide();
            made->deleteLater();
        }
    }
    m_transient.clear();
    // Both are set again by the blocks that own them; if such a block is not listed, the pointer
    // stays null and the scrolling methods have no target.
    m_anchor = nullptr;
    m_messageLine = nullptr;
    for (Block block : m_model.blocks())
        addBlock(block);
    m_settingsColumn->addStretch();
    // A kept widget that no block put back is still a child of the settings and would stay visible
    // outside the layout. The form stays hidden this way for later use, while kept screens with an
    // unused key are removed afterwards by refreshBody().
    for (const QPointer<QWidget> &widget : previous) {
        if (widget && m_settingsColumn->indexOf(widget) < 0)
            widget->hide();
    }
    held.giveBack(*m_settings);
}

// Creates or finds the widget for one block and places it at the end of the column, so the order
// of the model's list is the order on the page. `transient` must be true for whatever is built
// anew in each pass, otherwise the old copy would never be deleted. A block that places its own
// widgets leaves `added` null.
void NetworkPage::addBlock(Block block)
{
    QWidget *added = nullptr;
    bool transient = false;
    switch (block) {
    case Block::ThemesEntry: {
        added = kept(QStringLiteral("themes-entry"), [this] {
            QPushButton *entry = styledButton(QStringLiteral("Варианты оформления\n20 тем · нажмите, чтобы применить"), "text");
            entry->setObjectName(QStringLiteral("appearance-settings-entry"));
            entry->setAccessibleName(QStringLiteral("Варианты оформления"));
            entry->setStyleSheet(QStringLiteral("text-align: left; padding: 8px 12px;"));
            entry->setMinimumHeight(56);
            connect(entry, &QPushButton::clicked, this, [this] { AppearanceGalleryPage::open(this); });
            return entry;
        });
        break;
    }
    case Block::UpdatesCard:
        added = kept(QStringLiteral("updates"),
                     [this] { return network_screens::desktopUpdatesCard(m_controller, m_link.controlOnly(), m_clock); });
        break;
    case Block::MessagingLink:
        added = kept(QStringLiteral("messaging"), [this] {
            // dir() of a path gives its parent: for "/a/b/state" the result is "/a/b", and the
            // link gets "/a/b/messaging", a sibling of the state directory.
            const QString data = QFileInfo(m_controller.state().directory).dir().path();
            return network_screens::messagingSettingsLink(data + QStringLiteral("/messaging"));
        });
        break;
    case Block::AccountHeading: {
        auto *heading = new QWidget;
        auto *column = new QVBoxLayout(heading);
        column->setContentsMargins(0, 8, 0, 0);
        column->addWidget(styledParagraph(m_model.accountHeading(), "display"));
        if (const std::optional<QString> intro = m_model.introduction())
            column->addWidget(styledParagraph(*intro, "muted"));
        added = heading;
        transient = true;
        break;
    }
    case Block::AccountControls:
        added = kept(QStringLiteral("account-controls"), [this] { return new AccountControls(m_link); });
        break;
    case Block::OwnerRecovery:
        // The key is the identity itself, so a different one brings a fresh card and the card of
        // the former identity is removed in the same pass.
        added = kept(m_model.recoveryIdentity(), [this] { return new OwnerRecoveryCard(m_link); });
        break;
    case Block::ProjectFolders:
        added = foldersBlock();
        transient = true;
        break;
    case Block::VscodeChats: {
        network_screens::VscodeChatsSetup setup;
        setup.snapshot = m_model.vscodeSnapshot();
        // Without the offer continueChat stays an empty function, which differs from one that
        // fails when called.
        if (m_model.offersContinue())
            setup.continueChat = [this](Json chat) { return m_model.continueVscodeChat(std::move(chat)); };
        setup.afterContinue = [this] {
            if (PageStack *stack = PageStack::of(this); stack && stack->canPop())
                stack->pop();
        };
        // The catalogue is this computer's own; a change of trust or device changes the identity too.
        if (m_model.offersFileExchange())
            setup.catalog = [link = &m_link, device = *m_link.deviceId()] { return link->vscodeCatalog(device); };
        setup.identity = m_model.vscodeIdentity();
        bool made = false;
        // `made` can be captured by reference because kept() calls the factory before it returns.
        // It tells a new widget, which received `setup` on creation, from a kept one, which still
        // holds the previous snapshot and callbacks and is updated below.
        QWidget *chats = kept(setup.identity, [this, setup, &made] {
            made = true;
            return network_screens::vscodeChats(m_link, setup, m_clock);
        });
        if (!made)
            network_screens::updateVscodeChats(chats, setup);
        // This block has two parts of different lifetime: the kept chats are placed here, and the
        // transient button row below them goes through the common path at the end.
        place(chats, false);
        auto *holder = new QWidget;
        auto *row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        QPushButton *update = styledButton(QStringLiteral("Обновить чаты VS Code"), "outlined");
        update->setEnabled(!m_model.busy());
        connect(update, &QPushButton::clicked, this, [this] { m_model.refreshChats(); });
        row->addWidget(update);
        row->addStretch();
        added = holder;
        transient = true;
        break;
    }
    case Block::Files:
        filesBlock();
        break;
    case Block::SignInCard:
        // The card has two places; moving between them gives a fresh card.
        added = kept(m_link.signedIn() ? QStringLiteral("sign-in-card-in") : QStringLiteral("sign-in-card-out"),
                     [this] { return new IdentityLoginCard(m_link); });
        // The card follows the link only when the page redraws it.
        static_cast<IdentityLoginCard *>(added)->rebuild();
        // The signed-out card is the anchor for an account request. In the signed-in place the
        // account card takes that role when its block is listed.
        if (!m_link.signedIn())
            m_anchor = added;
        break;
    case Block::AccountCard:
        added = accountCard();
        m_anchor = added;
        transient = true;
        break;
    case Block::NetworkDevicesEntry: {
        QPushButton *entry = styledButton(QStringLiteral("Моя сеть\nУстройства, подключения и права доступа"), "text");
        entry->setAccessibleName(QStringLiteral("Моя сеть"));
        entry->setStyleSheet(QStringLiteral("text-align: left; padding: 8px 12px;"));
        entry->setMinimumHeight(56);
        connect(entry, &QPushButton::clicked, this, [this] {
            // The stack is looked up at the click, not while building, since the page may be put
            // into one later. Outside a stack the click does nothing.
            if (PageStack *stack = PageStack::of(this))
                stack->push(network_screens::networkDevicesPage(m_link), QStringLiteral("Моя сеть"));
        });
        added = entry;
        transient = true;
        break;
    }
    case Block::NetworkDevicesPanel:
        added = kept(QStringLiteral("devices-panel"), [this] {
            return network_screens::networkDevicesPanel(
                m_link, m_model.busy(), [this](std::function<QCoro::Task<>()> action) -> QCoro::Task<> {
                    // One change at a time: a change asked for while the page is busy waits for its turn.
                    QCoro::Task<> running = m_model.run(std::move(action));
                    co_await std::move(running);
                });
        });
        // The busy flag given to the factory is the one from the moment of creation; this call
        // passes on the present one in each pass.
        network_screens::updateNetworkDevicesPanel(added, m_model.busy());
        break;
    case Block::PairingCard:
        added = kept(QStringLiteral("pairing"), [this] { return network_screens::devicePairingCard(m_link); });
        break;
    case Block::Bridge:
        added = bridgeBlock();
        transient = true;
        break;
    case Block::SignInForm:
        m_form->refresh();
        added = m_form;
        break;
    case Block::MessageLine: {
        QLabel *line = selectable(m_model.messageLine().value_or(QString()), "error");
        // Remembered so that showFormResult() can bring the error into view in preference to the
        // anchor.
        m_messageLine = line;
        added = line;
        transient = true;
        break;
    }
    case Block::PrivacyNote:
        added = privacyNote();
        transient = true;
        break;
    }
    if (added)
        place(added, transient);
}

// show() comes after addWidget(): by then the block has a parent, whereas a parentless widget
// would open as a window of its own. The call is needed for kept widgets and the form too, as an
// earlier pass may have hidden them explicitly.
void NetworkPage::place(QWidget *block, bool transient)
{
    if (transient)
        m_transient.emplace_back(block);
    m_settingsColumn->addWidget(block);
    block->show();
}

// Built anew in each pass, so the enabled state of the buttons and the blocked line are read once
// here and never updated in place.
QWidget *NetworkPage::accountCard()
{
    QFrame *card = cardFrame();
    QLayout *column = card->layout();
    column->addWidget(styledParagraph(QStringLiteral("Аккаунт ORVENDAL"), "heading"));
    column->addWidget(selectable(m_model.accountNameShown()));
    column->addWidget(styledParagraph(QStringLiteral("Это аккаунт сети устройств. Аккаунт Codex находится в разделе «Помощник»."),
                                      "muted"));
    auto *row = buttonRow();
    QPushButton *change = styledButton(QStringLiteral("Сменить аккаунт"), "outlined");
    QPushButton *leave = styledButton(QStringLiteral("Выйти"), "outlined");
    for (QPushButton *button : {change, leave})
        button->setEnabled(m_model.leaveEnabled());
    connect(change, &QPushButton::clicked, this, [this] { m_model.leaveAccount(true); });
    connect(leave, &QPushButton::clicked, this, [this] { m_model.leaveAccount(false); });
    row->addWidget(change);
    row->addWidget(leave);
    row->addStretch();
    // QLayout itself has no addLayout(); the cast relies on cardFrame() installing a QVBoxLayout.
    static_cast<QVBoxLayout *>(column)->addLayout(row);
    if (m_model.accountChangeBlocked())
        column->addWidget(styledParagraph(NetworkPageModel::blockedLine, "muted"));
    return card;
}

QWidget *NetworkPage::bridgeBlock()
{
    QFrame *card = cardFrame();
    auto *column = static_cast<QVBoxLayout *>(card->layout());
    auto *row = buttonRow();
    // The phone layout gets neither status nor switch, so its row starts with the update button.
    // In the desktop layout both buttons share the one row.
    if (!m_model.phoneLayout()) {
        QLabel *status = styledParagraph(m_model.bridgeStatus());
        QFont bold = status->font();
        bold.setBold(true);
        status->setFont(bold);
        column->addWidget(status);
        QPushButton *toggle = styledButton(m_model.bridgeSwitchLabel(), "filled");
        toggle->setEnabled(!m_model.busy());
        connect(toggle, &QPushButton::clicked, this, [this] { m_model.toggleBridge(); });
        row->addWidget(toggle);
    }
    QPushButton *update = styledButton(QStringLiteral("Обновить устройства"), "outlined");
    update->setEnabled(!m_model.busy());
    connect(update, &QPushButton::clicked, this, [this] { m_model.refreshDevices(); });
    row->addWidget(update);
    row->addStretch();
    column->addLayout(row);
    column->addWidget(selectable(m_model.serverLine(), "muted"));
    column->addWidget(styledParagraph(m_link.connectionStatus(), "muted"));
    return card;
}

QWidget *NetworkPage::foldersBlock()
{
    QFrame *card = cardFrame();
    auto *column = static_cast<QVBoxLayout *>(card->layout());
    column->addWidget(styledParagraph(QStringLiteral("Папки проектов для телефона"), "heading"));
    column->addWidget(styledParagraph(
        QStringLiteral("Пульт может выбрать эти папки и проекты внутри них. У каждого проекта отдельный разговор.")));
    const QStringList roots = m_model.projectRoots();
    // An empty list gets an explaining line in place of the loop's output; the buttons below are
    // there in both cases.
    if (roots.isEmpty())
        column->addWidget(styledParagraph(
            QStringLiteral("Пока нет опубликованных папок. Добавьте каталог, который хотите видеть на телефоне."), "muted"));
    for (const QString &root : roots) {
        column->addWidget(selectable(root));
        column->addWidget(styledParagraph(QStringLiteral("Доступен телефону и доверенным устройствам"), "muted"));
    }
    auto *row = buttonRow();
    QPushButton *add = styledButton(QStringLiteral("Добавить каталог проектов"), "filled");
    QPushButton *update = styledButton(QStringLiteral("Обновить папки"), "outlined");
    for (QPushButton *button : {add, update})
        button->setEnabled(!m_model.busy());
    connect(add, &QPushButton::clicked, this, [this] { m_model.addRoot(); });
    connect(update, &QPushButton::clicked, this, [this] { m_model.refreshFolders(); });
    row->addWidget(add);
    row->addWidget(update);
    row->addStretch();
    column->addLayout(row);
    return card;
}

// Places up to three widgets by itself: the resources for a signed-in, trusted device, then the
// exchange or a line telling how to get it, and last the model's file error if there is one.
void NetworkPage::filesBlock()
{
    if (m_link.signedIn() && m_link.trusted())
        place(kept(QStringLiteral("resources"), [this] { return network_screens::deviceResourcesPanel(m_link); }), false);
    if (m_model.offersFileExchange()) {
        const QString device = *m_link.deviceId();
        // The device id is part of the key, so another device gets its own exchange page instead
        // of the state of the former one.
        place(kept(QStringLiteral("file-exchange-") + device,
                   [this, device] { return network_screens::fileExchangePage(m_link, device, true); }),
              false);
    } else {
        place(styledParagraph(QStringLiteral("Войдите и подтвердите компьютер в разделе «Устройства», чтобы обмениваться "
                                             "файлами."),
                              "muted"),
              true);
    }
    if (const std::optional<QString> failure = m_model.fileError())
        place(selectable(*failure, "error"), true);
}

QWidget *NetworkPage::privacyNote()
{
    auto *holder = new QWidget;
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    // The open state is kept in the page because this block is transient and the button dies with
    // each pass.
    QToolButton *toggle = disclosure(QStringLiteral("О подключении и приватности"), m_privacyOpen);
    connect(toggle, &QToolButton::toggled, this, [this](bool open) {
        m_privacyOpen = open;
        // refresh() replaces the very button whose signal is running. That works because
        // rebuildSettings() deletes transient blocks later, not immediately.
        refresh();
    });
    column->addWidget(toggle);
    if (m_privacyOpen)
        column->addWidget(styledParagraph(
            QStringLiteral("Компьютер должен быть включён, а пульт и Codex подключены. HTTPS защищает канал, но сервер видит "
                           "сообщения. Сквозного шифрования пока нет. Повторный вход с сохранённым ключом сохраняет номер "
                           "устройства. Вход можно отключить, устройство заблокировать или забыть."),
            "muted"));
    return holder;
}

QCoro::Task<> NetworkPage::submitForm()
{
    // Disabled while the form runs, a focused field or button would hand the focus on, and the
    // scroll area would follow it away.
    const HeldFocus held(m_form, *m_settings);
    // The page may be deleted while the submit is waiting. This pointer is checked before any
    // member is touched again.
    const QPointer<NetworkPage> alive(this);
    QCoro::Task<> running = m_model.submit();
    co_await std::move(running);
    if (!alive)
        co_return;
    // After a successful sign-in the form may be off the page, and a hidden form must not receive
    // the focus.
    if (m_form->isVisible())
        held.giveBack(*m_form);
    // After the next frame, once the column has its new heights.
    QTimer::singleShot(0, this, &NetworkPage::showFormResult);
}

// Scrolls to the error line if the last pass made one, otherwise to the anchor. Without either, or
// with another screen in front, it leaves the scroll position alone.
void NetworkPage::showFormResult()
{
    QWidget *result = m_messageLine ? m_messageLine.data() : m_anchor.data();
    if (!result || m_body->currentWidget() != m_settingsScroll)
        return;
    // The place before the sign-in is not where the person looks now.
    m_placeKept.reset();
    m_settingsScroll->ensureWidgetVisible(result);
}

void NetworkPage::scrollToAnchor()
{
    if (!m_anchor || m_body->currentWidget() != m_settingsScroll)
        return;
    QScrollBar *bar = m_settingsScroll->verticalScrollBar();
    m_placeKept.reset();
    // The anchor's height within the settings equals the bar value that puts it at the top of the
    // view. Near the end of the page this is limited: an anchor at 900 with a maximum of 600 gives
    // 600.
    const int target = std::min(bar->maximum(), m_anchor->mapTo(m_settings, QPoint(0, 0)).y());
    // No start value is set, so the movement begins wherever the bar is when it starts; the
    // animation deletes itself when it stops.
    auto *animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(200);
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// The model is asked first and can use up the step itself by returning false. Otherwise the page
// goes back in the stack, provided it is on top of one. The title bar's button and the back keys
// both end here.
void NetworkPage::requestBack()
{
    if (!m_model.back())
        return;
    if (PageStack *stack = stackAbove())
        stack->back();
}

// Returns the stack only if going back would remove this page: there must be something below, and
// the top page must contain this one. While another page covers it the result is null, so that
// page is not closed by mistake.
PageStack *NetworkPage::stackAbove() const
{
    PageStack *stack = PageStack::of(this);
    return stack && stack->canPop() && stack->top()->isAncestorOf(this) ? stack : nullptr;
}

void NetworkPage::showEvent(QShowEvent *event)
{
    // Only once shown is it known whether the page was pushed over another one.
    refreshTitleBar();
    QWidget::showEvent(event);
    // After the base call and with isVisible() already true, so the timer starts if the panel was
    // built while the page was hidden.
    followDevicesPanel();
}

void NetworkPage::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Stops the timer, since a page out of view needs no periodic refresh; the next show starts it
    // again with an immediate one.
    followDevicesPanel();
}

// Gets the keys the focused child left unhandled. Returning without the base call leaves the event
// accepted, so a parent does not go back a second time.
void NetworkPage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        requestBack();
        return;
    }
    QWidget::keyPressEvent(event);
}

// No value means the dialog was cancelled, while an empty string means it was confirmed without a
// path; the model receives the two as different answers. Surrounding spaces are removed, so "
// /srv/work " becomes "/srv/work".
QCoro::Task<std::optional<QString>> NetworkPage::askProjectRoot()
{
    QCoro::Task<std::optional<QStringList>> asking = askFields(
        this, AskedForm{NetworkPageModel::rootDialogTitle, {{NetworkPageModel::rootDialogField, false}}, {},
                        QStringLiteral("Отмена"), QStringLiteral("Добавить")});
    const std::optional<QStringList> answer = co_await std::move(asking);
    if (!answer)
        co_return std::nullopt;
    co_return answer->value(0).trimmed();
}

// One question for two actions: `switching` changes the title and the confirming button, while the
// explanation is the same for both.
QCoro::Task<bool> NetworkPage::askLeave(bool switching)
{
    QCoro::Task<bool> asking = askYesNo(this, switching ? QStringLiteral("Сменить аккаунт ORVENDAL?") : QStringLiteral("Выйти из ORVENDAL?"),
                                        NetworkPageModel::leaveText, QStringLiteral("Отмена"),
                                        switching ? QStringLiteral("Сменить аккаунт") : QStringLiteral("Выйти"));
    co_return co_await std::move(asking);
}

// The folder goes on a line of its own under the question, so the person sees which project is
// about to be opened.
QCoro::Task<bool> NetworkPage::askContinue(QString folder)
{
    QCoro::Task<bool> asking = askYesNo(this, NetworkPageModel::continueTitle,
                                        NetworkPageModel::continueText + QLatin1Char('\n') + folder, QStringLiteral("Отмена"),
                                        QStringLiteral("Открыть чат"));
    co_return co_await std::move(asking);
}

} // namespace brevanta
