/*
 * Draws the network and its devices as cards from a view the model makes, and turns presses into
 * questions and model calls. A change of the link leads to rebuild(), which replaces the content
 * only when the view differs from the one last drawn. Pressing a card opens a sheet of details,
 * whose action buttons close the sheet before they act. The changing actions are coroutines that
 * ask first, check that the panel still exists, and only then call the model. The busy flag
 * travels apart from the view and reaches the panel's buttons through a list of guarded pointers.
 */
#include "app/studio/network_pages/network_devices_panel.h"

#include "app/common/json_members.h"
#include "app/design/appearance/appearance_skin.h"
#include "app/design/kit/ask_dialogs.h"
#include "app/design/kit/bottom_sheet.h"
#include "app/design/kit/character_limit.h"
#include "app/design/kit/device_glyphs.h"
#include "app/design/kit/pressable_card.h"
#include "app/design/kit/rebuilt_card.h"
#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"
#include "app/design/kit/wrapping_row.h"
#include "app/network/network_link.h"
#include "app/studio/network_pages/local_device_access_page.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace brevanta {

namespace {

// OtherDevice leaves the switch and shares the final return with values outside the enumeration.
// With no default label, a compiler that warns about unhandled enumerators can point here when a
// new icon is added.
DeviceGlyph glyphOf(DeviceIcon icon)
{
    switch (icon) {
    case DeviceIcon::Smartphone:
        return DeviceGlyph::Phone;
    case DeviceIcon::Tablet:
        return DeviceGlyph::Tablet;
    case DeviceIcon::Laptop:
        return DeviceGlyph::Laptop;
    case DeviceIcon::DesktopMonitor:
        return DeviceGlyph::Desktop;
    case DeviceIcon::Computer:
        return DeviceGlyph::Computer;
    case DeviceIcon::OtherDevice:
        break;
    }
    return DeviceGlyph::OtherDevice;
}

QString recordId(const Json &record)
{
    return jsonMemberText(record, "id");
}

QLabel *devicesLine(const QString &text, const char *role = nullptr)
{
    QLabel *label = styledParagraph(text, role);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QFrame *devicesDivider()
{
    auto *frame = new QFrame;
    frame->setProperty("variant", QStringLiteral("divider"));
    return frame;
}

// A dialog that asks for one name of at most 64 characters; "Сохранить" closes it only when the
// name is not blank. Answers the trimmed name, none when closed otherwise.
QCoro::Task<std::optional<QString>> askName(QWidget *parent, QString title, QString label, QString start)
{
    // The dialog is a child of the parent and can be destroyed with it while this coroutine waits,
    // so it is held by a guarded pointer.
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(420);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(styledParagraph(title, "heading"));
    auto *edit = new QLineEdit(start);
    limitCharacters(*edit, NetworkDevicesPanelModel::nameLimit);
    edit->setPlaceholderText(label);
    edit->setAccessibleName(label);
    layout->addWidget(styledParagraph(label, "muted"));
    layout->addWidget(edit);
    auto *row = new QHBoxLayout;
    row->addStretch();
    QPushButton *cancel = styledButton(NetworkDevicesPanelModel::cancelLabel, "text");
    QPushButton *save = styledButton(NetworkDevicesPanelModel::saveLabel, "filled");
    save->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(save);
    layout->addLayout(row);
    // The answer lives in the coroutine's frame, which stays alive while it waits, so the save
    // handler can write to it by reference.
    QString answer;
    QObject::connect(cancel, &QPushButton::clicked, dialog.data(), &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, dialog.data(), [dialog = dialog.data(), edit, &answer] {
        // The test and the answer both use the trimmed text: " Office " is answered as "Office",
        // while three spaces leave the dialog open.
        if (edit->text().trimmed().isEmpty())
            return;
        answer = edit->text().trimmed();
        dialog->accept();
    });
    QCoro::Task<int> finishing = openUntilFinished(dialog);
    const int result = co_await std::move(finishing);
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return answer;
}

// The dialog "Это устройство"; answers the chosen settings, none when closed otherwise.
QCoro::Task<std::optional<NetworkDevicesPanelModel::LocalSettings>> askLocalSettings(
    QWidget *parent, NetworkDevicesPanelModel::LocalSettings start)
{
    using Model = NetworkDevicesPanelModel;
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setWindowTitle(Model::settingsTitle);
    dialog->setMinimumWidth(440);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(styledParagraph(Model::settingsTitle, "heading"));
    layout->addWidget(styledParagraph(Model::settingsNameLabel, "muted"));
    auto *edit = new QLineEdit(start.name);
    limitCharacters(*edit, Model::nameLimit);
    edit->setAccessibleName(Model::settingsNameLabel);
    layout->addWidget(edit);
    // The save handler holds a share of these settings for as long as the dialog exists. That
    // keeps valid the raw pointers to the form and usage members that the radio buttons receive
    // below.
    auto settings = std::make_shared<Model::LocalSettings>(start);
    // Adds one titled row of radio buttons that write the picked value straight into the given
    // member. The starting option is checked before its handler is connected, so building the row
    // writes nothing. If the starting value matches none of the choices, no option is checked and
    // the value stays as it was until the user picks one.
    const auto choice = [layout, dialog = dialog.data()](const QString &title, const auto &choices, QString *chosen) {
        layout->addWidget(styledParagraph(title, "muted"));
        auto *holder = new QWidget;
        auto *row = new WrappingRow(12, holder);
        // Each question has its own group, so picking a form does not clear the usage.
        auto *group = new QButtonGroup(dialog);
        for (const auto &[value, label] : choices) {
            auto *option = new QRadioButton(label);
            option->setChecked(value == *chosen);
            group->addButton(option);
            // One click toggles two buttons, the one left and the one picked. Only the button
            // turned on writes its value, so the order of the two signals does not matter.
            QObject::connect(option, &QRadioButton::toggled, option, [chosen, value](bool on) {
                if (on)
                    *chosen = value;
            });
            row->addWidget(option);
        }
        layout->addWidget(holder);
    };
    choice(Model::settingsFormLabel, Model::formChoices(), &settings->form);
    choice(Model::settingsUsageLabel, Model::usageChoices(), &settings->usage);
    layout->addWidget(styledParagraph(Model::settingsNote, "muted"));
    auto *row = new QHBoxLayout;
    row->addStretch();
    QPushButton *cancel = styledButton(Model::cancelLabel, "text");
    QPushButton *save = styledButton(Model::saveLabel, "filled");
    save->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(save);
    layout->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog.data(), &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, dialog.data(), [dialog = dialog.data(), edit, settings] {
        if (edit->text().trimmed().isEmpty())
            return;
        // Only the name is collected on saving, as the radio buttons have already stored form and
        // usage. When the dialog is cancelled, the whole copy is dropped and none of these choices
        // reach the caller.
        settings->name = edit->text().trimmed();
        dialog->accept();
    });
    QCoro::Task<int> finishing = openUntilFinished(dialog);
    const int result = co_await std::move(finishing);
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return *settings;
}

} // namespace

// The busy flag goes into the model before the first rebuild(), because each button made there
// takes its enabled state from it.
NetworkDevicesPanel::NetworkDevicesPanel(NetworkLink &link, bool busy, NetworkDevicesPanelModel::Runner run, QWidget *parent)
    : QWidget(parent)
    , m_link(link)
    , m_model(link, busy, std::move(run))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    connect(&link, &NetworkLink::changed, this, &NetworkDevicesPanel::rebuild);
    rebuild();
}

void NetworkDevicesPanel::setBusy(bool busy)
{
    if (busy == m_model.busy())
        return;
    // The model is updated first, so that buttons made by a later rebuild() start in the same
    // state as those switched here.
    m_model.setBusy(busy);
    // Only the buttons follow the flag: the cards stay as they are.
    for (const QPointer<QWidget> &action : m_actions) {
        // An entry turns null when its button is deleted, so the list may hold pointers to widgets
        // that are already gone.
        if (action)
            action->setEnabled(!busy);
    }
}

void NetworkDevicesPanel::setSectionsOpen(bool blocked, bool archived)
{
    m_blockedOpen = blocked;
    m_archivedOpen = archived;
    // The open flags are not compared in rebuild(). Without forgetting the drawn view, an
    // unchanged view would make it return early and the sections would stay as they were.
    m_drawn.reset();
    rebuild();
}

void NetworkDevicesPanel::rebuild()
{
    // An empty m_drawn equals no view, so the first call, and the one after a reset, goes on to
    // draw.
    NetworkDevicesPanelModel::View view = m_model.view();
    // A periodic refresh mostly brings nothing new: the cards stay, nothing is shaped or painted again.
    if (m_drawn == view)
        return;
    // The view is stored before building because build() reads it from m_drawn. The list of
    // buttons is emptied at the same point, and build() fills it with the new ones.
    m_drawn = std::move(view);
    m_actions.clear();
    m_content = replaceContent(*this, m_content, [this](QVBoxLayout &column) { build(column, *m_drawn); });
}

void NetworkDevicesPanel::build(QVBoxLayout &column, const NetworkDevicesPanelModel::View &view)
{
    column.addWidget(networkCard(view));
    column.addWidget(styledParagraph(NetworkDevicesPanelModel::devicesHeading, "heading"));
    column.addWidget(styledParagraph(NetworkDevicesPanelModel::devicesHint, "muted"));
    for (const NetworkDevicesPanelModel::Listed &device : view.known)
        column.addWidget(deviceCard(device));
    column.addWidget(styledParagraph(NetworkDevicesPanelModel::listsHint, "muted"));

    auto *blocked = new QWidget;
    auto *blockedColumn = new QVBoxLayout(blocked);
    blockedColumn->setContentsMargins(0, 0, 0, 0);
    // The blocked section is shown even when it is empty, with a line saying so; the archived
    // section further down is left out when there is nothing in it.
    if (view.blocked.empty())
        blockedColumn->addWidget(styledParagraph(NetworkDevicesPanelModel::noBlockedText, "muted"));
    for (const NetworkDevicesPanelModel::Listed &device : view.blocked) {
        const Json &record = device.record;
        blockedColumn->addWidget(deviceCard(device));
        QPushButton *unblock = styledButton(NetworkDevicesPanelModel::unblockLabel, "outlined");
        m_actions.emplace_back(unblock);
        unblock->setEnabled(!m_model.busy());
        // The capture copies the record although the local name is a reference. The handler
        // therefore still has its data after a later view has replaced the one being drawn.
        connect(unblock, &QPushButton::clicked, this, [this, record] { lifecycle(record, QStringLiteral("unblock")); });
        blockedColumn->addWidget(unblock, 0, Qt::AlignLeft);
    }
    // The open flag is a member passed by reference, so a section the user opened stays open when
    // the content is rebuilt.
    column.addWidget(section(NetworkDevicesPanelModel::blockedSection, deviceGlyphIcon(DeviceGlyph::Block, this), m_blockedOpen, blocked));

    if (!view.archived.empty()) {
        auto *forgotten = new QWidget;
        auto *forgottenColumn = new QVBoxLayout(forgotten);
        forgottenColumn->setContentsMargins(0, 0, 0, 0);
        for (const NetworkDevicesPanelModel::Listed &device : view.archived) {
            const Json &record = device.record;
            forgottenColumn->addWidget(deviceCard(device));
            // An archived device without the restore offer still gets its card, only without the
            // button.
            if (!NetworkDevicesPanelModel::offersRestore(record))
                continue;
            QPushButton *restore = styledButton(NetworkDevicesPanelModel::restoreLabel, "outlined");
            m_actions.emplace_back(restore);
            restore->setEnabled(!m_model.busy());
            connect(restore, &QPushButton::clicked, this, [this, record] { lifecycle(record, QStringLiteral("restore")); });
            forgottenColumn->addWidget(restore, 0, Qt::AlignLeft);
        }
        column.addWidget(section(NetworkDevicesPanelModel::archivedSection, glyphIcon(Glyph::History, this), m_archivedOpen, forgotten));
    }
}

QWidget *NetworkDevicesPanel::networkCard(const NetworkDevicesPanelModel::View &view)
{
    auto *card = new QFrame;
    card->setProperty("variant", QStringLiteral("card"));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 16, 12);
    row->addWidget(new DeviceGlyphLabel(DeviceGlyph::Hub, 32, DefaultLook::accent), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    QLabel *title = styledParagraph(view.networkTitle);
    title->setStyleSheet(QStringLiteral("font-weight: 700;"));
    texts->addWidget(title);
    texts->addWidget(styledParagraph(view.networkSubtitle, "muted"));
    row->addLayout(texts, 1);
    if (view.manages) {
        auto *edit = new QToolButton;
        edit->setIcon(deviceGlyphIcon(DeviceGlyph::Edit, edit));
        edit->setToolTip(NetworkDevicesPanelModel::renameTooltip);
        edit->setAccessibleName(NetworkDevicesPanelModel::renameTooltip);
        edit->setAutoRaise(true);
        // The button is listed for later changes of the busy flag and also set at once, since
        // setBusy() does nothing when the flag stays the same.
        m_actions.emplace_back(edit);
        edit->setEnabled(!m_model.busy());
        connect(edit, &QToolButton::clicked, this, &NetworkDevicesPanel::editName);
        row->addWidget(edit, 0, Qt::AlignTop);
    }
    return card;
}

// The card keeps its own copy of the record, and a press opens the details from that copy. An
// active device has its glyph and presence line in the accent colour, any other in the muted one.
QWidget *NetworkDevicesPanel::deviceCard(const NetworkDevicesPanelModel::Listed &device)
{
    const NetworkDevicesPanelModel::Card &shown = device.card;
    auto *card = new PressableCard([this, record = device.record] { details(record); });
    card->setAccessibleName(shown.name);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    row->addWidget(new DeviceGlyphLabel(glyphOf(shown.icon), 32, shown.active ? DefaultLook::accent : DefaultLook::mutedText),
                   0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *name = styledParagraph(shown.name);
    name->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    texts->addWidget(name);
    QLabel *presence = styledParagraph(shown.presence);
    presence->setProperty("skin", shown.active ? "accent" : "muted");
    texts->addWidget(presence);
    texts->addWidget(styledParagraph(shown.platformLine));
    QLabel *code = styledParagraph(shown.codeLine, "muted");
    code->setStyleSheet(QStringLiteral("font-size: 11px;"));
    texts->addWidget(code);
    row->addLayout(texts, 1);
    row->addWidget(new GlyphLabel(Glyph::ChevronRight, 20), 0, Qt::AlignVCenter);
    return card;
}

QWidget *NetworkDevicesPanel::section(const QString &title, const QIcon &icon, bool &open, QWidget *body)
{
    auto *frame = new QFrame;
    frame->setProperty("variant", QStringLiteral("card"));
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(12, 8, 12, 8);
    auto *header = new QToolButton;
    header->setText(title);
    header->setIcon(icon);
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->setCheckable(true);
    header->setChecked(open);
    header->setAutoRaise(true);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(header);
    column->addWidget(body);
    // Visibility is set after the body has joined the frame, because showing a widget without a
    // parent would open it as a window.
    body->setVisible(open);
    // Capturing the reference parameter by reference binds to the panel's member itself, so it
    // stays valid after this method returns. The body is the connection's context, so the handler
    // is dropped together with it.
    connect(header, &QToolButton::toggled, body, [&open, body](bool on) {
        open = on;
        body->setVisible(on);
    });
    return frame;
}

// Fills the sheet from top to bottom: identity, device number, account and network lines, then the
// access row. After that the paths part: this computer gets its local buttons and ends there,
// while another device gets management buttons only if the model offers them. The closing function
// is passed in, so this method needs to know nothing about the sheet.
void NetworkDevicesPanel::fillDetails(QVBoxLayout &column, const Json &record, std::function<void()> closeSheet)
{
    using Model = NetworkDevicesPanelModel;
    const Model::Card shown = m_model.card(record);
    const QString id = recordId(record);
    const bool own = m_model.isThisDevice(record);

    auto *head = new QHBoxLayout;
    head->addWidget(new DeviceGlyphLabel(glyphOf(shown.icon), 48, shown.active ? DefaultLook::accent : DefaultLook::mutedText));
    QLabel *name = styledParagraph(jsonMemberText(record, "name"), "heading");
    head->addWidget(name, 1);
    column.addLayout(head);
    column.addWidget(devicesLine(shown.presence));
    column.addWidget(devicesLine(devicePlatform(record), "muted"));

    auto *number = new QHBoxLayout;
    number->addWidget(styledParagraph(Model::deviceNumberLabel, "muted"));
    number->addWidget(devicesLine(id), 1);
    auto *copy = new QToolButton;
    copy->setIcon(glyphIcon(Glyph::Copy, copy));
    copy->setToolTip(Model::copyNumberTooltip);
    copy->setAccessibleName(Model::copyNumberTooltip);
    copy->setAutoRaise(true);
    connect(copy, &QToolButton::clicked, copy, [id] { QApplication::clipboard()->setText(id); });
    number->addWidget(copy);
    column.addLayout(number);
    column.addWidget(devicesLine(m_model.accountLine(record)));
    column.addWidget(devicesLine(m_model.networkLine(record)));
    column.addWidget(devicesLine(Model::usageLine(record)));

    column.addWidget(devicesDivider());
    QPushButton *access = styledButton(Model::accessRowLabel, "text");
    access->setIcon(glyphIcon(Glyph::ChevronRight, access));
    // Laying the button out from right to left puts the arrow after the text instead of before it.
    access->setLayoutDirection(Qt::RightToLeft);
    access->setStyleSheet(QStringLiteral("font-weight: 700; text-align: left;"));
    // The handlers check this pointer after closing the sheet, so they do nothing if the panel is
    // gone by then.
    const QPointer<NetworkDevicesPanel> self(this);
    if (own) {
        connect(access, &QPushButton::clicked, this, [self, closeSheet] {
            closeSheet();
            if (self)
                self->openLocalAccess();
        });
    } else {
        const QString title = m_model.otherAccessTitle(record);
        connect(access, &QPushButton::clicked, access, [access, title] {
            // This explanation is shown on top and the sheet is not closed, unlike with the
            // buttons below.
            auto *text = styledParagraph(Model::otherAccessText);
            showContent(access, title, text, Model::understoodLabel);
        });
    }
    // Qt mirrors a plain left alignment for a right-to-left widget, which would move this button
    // to the right edge. AlignAbsolute keeps it on the left.
    column.addWidget(access, 0, Qt::AlignAbsolute | Qt::AlignLeft);
    column.addWidget(devicesLine(Model::trustLine(record)));
    column.addWidget(devicesLine(Model::accessNote, "muted"));

    // Makes a button that closes the sheet before running its action, so a question the action
    // asks does not appear over it. The inner handler copies both functions because it outlives
    // this call. These buttons are not listed in m_actions: their enabled state is settled when
    // the sheet is filled and does not follow setBusy().
    const auto button = [&](const QString &label, const char *variant, bool enabled, std::function<void()> action) {
        QPushButton *made = styledButton(label, variant);
        made->setEnabled(enabled);
        connect(made, &QPushButton::clicked, this, [closeSheet, action] {
            closeSheet();
            action();
        });
        return made;
    };
    if (own) {
        // Opening the permissions page stays possible while the panel is busy; changing the
        // settings does not.
        column.addWidget(button(Model::localAccessLabel, "outlined", true, [self] {
            if (self)
                self->openLocalAccess();
        }), 0, Qt::AlignLeft);
        column.addWidget(button(Model::localSettingsLabel, "outlined", !m_model.busy(), [self, record] {
            if (self)
                self->localSettings(record);
        }), 0, Qt::AlignLeft);
        // Stopping here keeps approval, disconnecting, blocking and forgetting off the sheet of
        // this computer.
        return;
    }
    column.addWidget(devicesLine(Model::otherDeviceNote, "muted"));
    if (!m_model.offersManagement(record))
        return;
    column.addWidget(devicesDivider());
    if (m_model.offersApproval(record)) {
        column.addWidget(button(Model::approveLabel, "filled", !m_model.busy(), [self, record] {
            if (self)
                self->approveDevice(record);
        }), 0, Qt::AlignLeft);
    }
    auto *holder = new QWidget;
    auto *row = new WrappingRow(8, holder);
    if (m_model.offersDisconnect(record)) {
        row->addWidget(button(Model::disconnectLabel, "outlined", !m_model.busy(), [self, record] {
            if (self)
                self->lifecycle(record, QStringLiteral("disconnect"));
        }));
    }
    // The label and the action name come from the model as a pair, so what the button says matches
    // what it requests.
    const auto [blockLabel, blockAction] = m_model.blockButton(record);
    QPushButton *block = button(blockLabel, "outlined", !m_model.busy(), [self, record, action = blockAction] {
        if (self)
            self->lifecycle(record, action);
    });
    block->setIcon(deviceGlyphIcon(DeviceGlyph::Block, block));
    row->addWidget(block);
    if (m_model.offersForget(record)) {
        row->addWidget(button(Model::forgetLabel, "outlined", !m_model.busy(), [self, record] {
            if (self)
                self->lifecycle(record, QStringLiteral("forget"));
        }));
    }
    column.addWidget(holder);
}

void NetworkDevicesPanel::details(const Json &record)
{
    auto *sheet = new BottomSheet(this);
    // The closing function may be called when the sheet no longer exists, so it holds a guarded
    // pointer and then does nothing.
    const QPointer<BottomSheet> shown(sheet);
    fillDetails(sheet->content(), record, [shown] {
        if (shown)
            shown->close();
    });
    sheet->content().addStretch();
    // The task is not awaited: a QCoro coroutine starts at once and runs on after its task object
    // is dropped.
    QCoro::Task<> presenting = sheet->present();
    Q_UNUSED(presenting);
}

void NetworkDevicesPanel::approveDevice(const Json &record)
{
    // The offer is checked again because the sheet can stay open while the link changes, and the
    // approval may no longer apply when the button is pressed.
    if (!m_model.offersApproval(record))
        return;
    // The lambda is a coroutine without captures on purpose: parameters are copied into the
    // coroutine's frame, while captures would vanish with the temporary lambda at the first wait.
    // The question is worked out before the call, from the state at the moment of the press.
    [](QPointer<NetworkDevicesPanel> self, Json record, NetworkDevicesPanelModel::Question question) -> QCoro::Task<> {
        QCoro::Task<bool> asking = askYesNo(self, question.title, question.text, question.noLabel, question.yesLabel);
        const bool yes = co_await std::move(asking);
        if (!yes || !self)
            co_return;
        QCoro::Task<> approving = self->m_model.approve(record);
        co_await std::move(approving);
        // The list is brought up to date right after the approval. If the view has not changed,
        // this call draws nothing.
        if (self)
            self->rebuild();
    }(this, record, m_model.approvalQuestion(record));
}

// Serves disconnecting, blocking, unblocking, forgetting and restoring alike; the action name
// selects both the question and the change. The record is needed only for the question, and the
// model then gets just the device's id.
void NetworkDevicesPanel::lifecycle(const Json &record, const QString &action)
{
    [](QPointer<NetworkDevicesPanel> self, QString id, QString action,
       NetworkDevicesPanelModel::Question question) -> QCoro::Task<> {
        QCoro::Task<bool> asking = askYesNo(self, question.title, question.text, question.noLabel, question.yesLabel);
        const bool yes = co_await std::move(asking);
        if (!yes || !self)
            co_return;
        QCoro::Task<> changing = self->m_model.lifecycle(id, action);
        co_await std::move(changing);
    }(this, recordId(record), action, m_model.lifecycleQuestion(record, action));
}

void NetworkDevicesPanel::localSettings(const Json &record)
{
    [](QPointer<NetworkDevicesPanel> self, QString id, NetworkDevicesPanelModel::LocalSettings start) -> QCoro::Task<> {
        QCoro::Task<std::optional<NetworkDevicesPanelModel::LocalSettings>> asking = askLocalSettings(self, start);
        const std::optional<NetworkDevicesPanelModel::LocalSettings> chosen = co_await std::move(asking);
        // None means the dialog was closed without saving. Pressing save with nothing edited still
        // sends the settings to the model.
        if (!chosen || !self)
            co_return;
        QCoro::Task<> saving = self->m_model.saveLocalSettings(id, *chosen);
        co_await std::move(saving);
    }(this, recordId(record), m_model.localSettings(record));
}

void NetworkDevicesPanel::editName()
{
    [](QPointer<NetworkDevicesPanel> self, QString start) -> QCoro::Task<> {
        QCoro::Task<std::optional<QString>> asking
            = askName(self, NetworkDevicesPanelModel::renameTooltip, NetworkDevicesPanelModel::renameFieldLabel, start);
        const std::optional<QString> name = co_await std::move(asking);
        if (!name || !self)
            co_return;
        // The name that arrives here is already trimmed and not blank, because the dialog does not
        // accept any other.
        QCoro::Task<> renaming = self->m_model.rename(*name);
        co_await std::move(renaming);
    }(this, m_model.nameStart());
}

void NetworkDevicesPanel::openLocalAccess()
{
    openLocalDeviceAccess(this, m_link);
}

} // namespace brevanta
