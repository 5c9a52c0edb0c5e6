/*
 * Builds the Telegram and WhatsApp settings page and keeps it in step with MessagingSettingsModel.
 * The constructor creates the widgets, wires clicks and edits to model calls, and connects the
 * model's changed signal to redraw(). A user action therefore changes the model first, and
 * redraw() then copies the model's state back into the widgets. The lists of recipients, results
 * and outbox entries are rebuilt only when they differ from the copy drawn last. Choosing a
 * contact runs the other way: the model calls back into the page, which shows a dialog and returns
 * the choice.
 */
#include "app/studio/integration_settings/messaging_settings.h"

#include "app/common/json_members.h"
#include "app/design/kit/ask_dialogs.h"
#include "app/design/kit/design_components.h"
#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"
#include "app/host/desktop_version_label.h"

#include <algorithm>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace brevanta {

namespace {

using Field = MessagingSettingsModel::Field;

QFrame *separator()
{
    auto *line = new QFrame;
    line->setProperty("variant", QStringLiteral("divider"));
    line->setFrameShape(QFrame::HLine);
    return line;
}

QLabel *heading(const QString &text)
{
    return styledParagraph(text, "heading");
}

// The returned layout has no parent yet, so the caller must pass it to addLayout(), which takes it
// over and gives the widgets their parent. The trailing stretch takes up the spare width and keeps
// the widgets packed at the left.
QHBoxLayout *row(std::initializer_list<QWidget *> widgets)
{
    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    for (QWidget *widget : widgets)
        line->addWidget(widget);
    line->addStretch();
    return line;
}

// Adds a card of a title and a muted line beneath to `list`; its layout takes a button at the right.
QHBoxLayout *addCardRow(QVBoxLayout *list, const QString &title, const QString &detail, int width)
{
    auto *line = new QFrame;
    line->setProperty("variant", QStringLiteral("card"));
    line->setMaximumWidth(width);
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(12, 6, 8, 6);
    auto *names = new QVBoxLayout;
    names->setSpacing(0);
    names->addWidget(styledParagraph(title));
    names->addWidget(styledParagraph(detail, "muted"));
    // Stretch 1 gives the texts the spare width, so a button that the caller adds afterwards ends
    // up at the card's edge.
    layout->addLayout(names, 1);
    list->addWidget(line);
    return layout;
}

// Missing data and bytes that fail to decode end the same way: the pixmap stays null, which wipes
// any earlier picture from the label, and the label is hidden, so an outdated QR code does not
// stay on screen.
void showPng(QLabel *label, const std::optional<QByteArray> &png)
{
    QPixmap image;
    if (png)
        image.loadFromData(*png, "PNG");
    label->setPixmap(image);
    label->setVisible(png && !image.isNull());
}

} // namespace

// The model comes first because the connections below use it as their context object; as a child
// of the page it is deleted with it. Each widget that redraw() touches has to exist before the
// call at the end.
MessagingSettings::MessagingSettings(const QString &directory, Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_model(new MessagingSettingsModel(directory, clock, this))
{
    // The model decides when a contact must be chosen, and the page owns the dialog, so the model
    // gets a callback returning pickContact()'s task. The callback captures the page and is valid
    // only while the page lives.
    m_model->setPickContact([this](JsonArray items) { return pickContact(std::move(items)); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new QFrame;
    bar->setProperty("variant", QStringLiteral("titlebar"));
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(24, 12, 24, 12);
    barLayout->addWidget(heading(MessagingSettingsModel::pageTitle), 1);
    barLayout->addWidget(new DesktopVersionLabel);
    layout->addWidget(bar);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);
    // Everything placed in m_content scrolls and is disabled while the model is busy. The title
    // bar lies outside it and stays as it is.
    m_content = new QWidget;
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(10);
    // QScrollArea expects the widget to have its layout already, so this follows the creation of
    // the column. The scroll area owns m_content from here on.
    scroll->setWidget(m_content);

    // The introduction, the error, the service buttons, the messenger and its state.
    column->addWidget(styledParagraph(MessagingSettingsModel::introduction));
    m_error = styledParagraph(QString(), "error");
    column->addWidget(m_error);
    QPushButton *start = styledButton(MessagingSettingsModel::startLabel, "outlined");
    connect(start, &QPushButton::clicked, m_model, [this] { m_model->startService(); });
    QPushButton *refresh = styledButton(MessagingSettingsModel::refreshLabel, "outlined");
    connect(refresh, &QPushButton::clicked, m_model, [this] { m_model->refresh(); });
    column->addLayout(row({start, refresh}));
    m_telegramChoice = styledButton(QStringLiteral("Telegram"), "chip");
    m_whatsappChoice = styledButton(QStringLiteral("WhatsApp"), "chip");
    // A button group is exclusive by default, so checking one messenger unchecks the other.
    // redraw() relies on this when it shows the model's choice.
    auto *choice = new QButtonGroup(this);
    for (QPushButton *button : {m_telegramChoice, m_whatsappChoice}) {
        button->setCheckable(true);
        choice->addButton(button);
    }
    // The clicked signal is not emitted by setChecked(), so redraw() can check these buttons
    // without choosing a messenger again.
    connect(m_telegramChoice, &QPushButton::clicked, m_model, [this] { m_model->chooseMessenger(QStringLiteral("telegram")); });
    connect(m_whatsappChoice, &QPushButton::clicked, m_model, [this] { m_model->chooseMessenger(QStringLiteral("whatsapp")); });
    auto *segments = new QHBoxLayout;
    segments->setSpacing(4);
    segments->addWidget(m_telegramChoice);
    segments->addWidget(m_whatsappChoice);
    segments->addStretch();
    column->addLayout(segments);
    m_status = styledParagraph(QString(), "heading");
    column->addWidget(m_status);

    // Telegram's sign-in while it is not connected.
    m_telegram = new QWidget;
    auto *telegram = new QVBoxLayout(m_telegram);
    telegram->setContentsMargins(0, 0, 0, 0);
    QLabel *qrHeading = styledParagraph(MessagingSettingsModel::qrHeading);
    qrHeading->setFont(sizedFont(qrHeading->font(), 18, true));
    telegram->addWidget(qrHeading);
    for (const QString &step : {MessagingSettingsModel::qrStep1,
                                MessagingSettingsModel::qrStep2,
                                MessagingSettingsModel::qrStep3})
        telegram->addWidget(styledParagraph(step));
    m_appWarning = styledParagraph(
        MessagingSettingsModel::appWarning);
    m_appWarning->setStyleSheet(QStringLiteral("color: #e67e22;"));
    telegram->addWidget(m_appWarning);
    m_appToggle = new QToolButton;
    m_appToggle->setText(MessagingSettingsModel::appGroupLabel);
    m_appToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_appToggle->setAutoRaise(true);
    m_appToggle->setCheckable(true);
    telegram->addWidget(m_appToggle);
    m_appGroup = new QWidget;
    auto *group = new QVBoxLayout(m_appGroup);
    group->setContentsMargins(16, 0, 0, 0);
    addField(group, Field::ApiId, MessagingSettingsModel::apiIdLabel);
    addField(group, Field::ApiHash, MessagingSettingsModel::apiHashLabel, true);
    group->addWidget(styledParagraph(MessagingSettingsModel::appHelp, "muted"));
    telegram->addWidget(m_appGroup);
    // This runs for a user's click and also when redraw() checks the button itself, since toggled
    // follows each change of state. It marks the group as touched in both cases, and redraw()
    // takes the mark back after its own change.
    connect(m_appToggle, &QToolButton::toggled, this, [this](bool open) {
        m_appGroupTouched = true;
        m_appGroup->setVisible(open);
        m_appToggle->setIcon(glyphIcon(open ? Glyph::ExpandLess : Glyph::ExpandMore, m_appToggle));
    });
    // The button starts unchecked and has emitted nothing yet, so the icon and the hidden group
    // are set by hand to match that state.
    m_appToggle->setIcon(glyphIcon(Glyph::ExpandMore, m_appToggle));
    m_appGroup->setVisible(false);
    QPushButton *connectTelegram = styledButton(MessagingSettingsModel::connectTelegramLabel, "filled");
    connect(connectTelegram, &QPushButton::clicked, m_model, [this] { m_model->connectTelegram(); });
    m_newQr = styledButton(MessagingSettingsModel::newQrLabel, "outlined");
    connect(m_newQr, &QPushButton::clicked, m_model, [this] { m_model->newQrCode(); });
    telegram->addLayout(row({connectTelegram, m_newQr}));
    m_telegramQr = new QLabel;
    telegram->addWidget(m_telegramQr);
    telegram->addWidget(styledParagraph(MessagingSettingsModel::phoneFallback, "muted"));
    addField(telegram, Field::Phone, MessagingSettingsModel::phoneLabel);
    QPushButton *code = styledButton(MessagingSettingsModel::codeRequestLabel, "outlined");
    connect(code, &QPushButton::clicked, m_model, [this] { m_model->requestCode(); });
    telegram->addLayout(row({code}));
    addField(telegram, Field::Code, MessagingSettingsModel::codeLabel, true);
    addField(telegram, Field::Password, MessagingSettingsModel::passwordLabel, true);
    QPushButton *login = styledButton(MessagingSettingsModel::loginLabel, "outlined");
    connect(login, &QPushButton::clicked, m_model, [this] { m_model->login(); });
    telegram->addLayout(row({login}));
    column->addWidget(m_telegram);

    // WhatsApp's sign-in.
    m_whatsapp = new QWidget;
    auto *whatsapp = new QVBoxLayout(m_whatsapp);
    whatsapp->setContentsMargins(0, 0, 0, 0);
    whatsapp->addWidget(styledParagraph(MessagingSettingsModel::whatsappNote));
    QPushButton *connectWhatsapp = styledButton(MessagingSettingsModel::connectWhatsappLabel, "filled");
    connect(connectWhatsapp, &QPushButton::clicked, m_model, [this] { m_model->connectWhatsapp(); });
    whatsapp->addLayout(row({connectWhatsapp}));
    // redraw() puts the same picture in both QR labels. Only one can be seen, because the WhatsApp
    // container is hidden while Telegram is chosen and the Telegram one while it is not.
    m_whatsappQr = new QLabel;
    whatsapp->addWidget(m_whatsappQr);
    column->addWidget(m_whatsapp);

    // The permissions.
    column->addWidget(separator());
    column->addWidget(heading(MessagingSettingsModel::permissionsHeading));
    addPermission(column, "contacts_read", new QCheckBox(MessagingSettingsModel::contactsReadTitle));
    addPermission(column, "send_text", new QCheckBox(MessagingSettingsModel::sendTextTitle));
    addPermission(column, "send_file", new QCheckBox(MessagingSettingsModel::sendFileTitle));
    addPermission(column, "history_read", new QCheckBox(MessagingSettingsModel::historyReadTitle),
                  MessagingSettingsModel::historyReadSubtitle);
    addPermission(column, "download_files", new QCheckBox(MessagingSettingsModel::downloadFilesTitle),
                  MessagingSettingsModel::downloadFilesSubtitle);
    addPermission(column, "allow_any_recipient", styledSwitch(MessagingSettingsModel::anyRecipientTitle),
                  MessagingSettingsModel::anyRecipientSubtitle);
    addPermission(column, "require_confirmation", new QCheckBox(MessagingSettingsModel::confirmationTitle),
                  MessagingSettingsModel::confirmationSubtitle);

    // The recipients.
    QLineEdit *recipient = addField(column, Field::Recipient, QString());
    // The caption above this field depends on the messenger, so it starts empty and redraw() fills
    // it in. addField() returns only the edit, and the caption is the one label in the box that
    // holds both, so it is found through the edit's parent.
    m_recipientLabel = recipient->parentWidget()->findChild<QLabel *>();
    QPushButton *check = styledButton(MessagingSettingsModel::resolveLabel, "outlined");
    connect(check, &QPushButton::clicked, m_model, [this] { m_model->resolve(); });
    QPushButton *contacts = styledButton(MessagingSettingsModel::contactsLabel, "outlined");
    connect(contacts, &QPushButton::clicked, m_model, [this] { m_model->findContacts(); });
    column->addLayout(row({check, contacts}));
    m_recipientRows = new QVBoxLayout;
    column->addLayout(m_recipientRows);

    // The document search in Telegram.
    m_search = new QWidget;
    auto *search = new QVBoxLayout(m_search);
    search->setContentsMargins(0, 0, 0, 0);
    search->addWidget(separator());
    search->addWidget(heading(MessagingSettingsModel::searchHeading));
    search->addWidget(styledParagraph(MessagingSettingsModel::searchNote, "muted"));
    search->addWidget(styledParagraph(MessagingSettingsModel::searchChatLabel, "muted"));
    m_searchChat = new QComboBox;
    m_searchChat->setMaximumWidth(560);
    // The activated signal comes from a choice by the user, not from setCurrentIndex(), so
    // refilling the list does not choose a chat. The id is read from the item data that
    // fillCombo() stores, because the visible text here is the title alone.
    connect(m_searchChat, &QComboBox::activated, m_model,
            [this](int index) { m_model->chooseSearchChat(m_searchChat->itemData(index).toString()); });
    search->addWidget(m_searchChat);
    addField(search, Field::Search, MessagingSettingsModel::searchLabel);
    m_searchButton = styledButton(MessagingSettingsModel::searchButtonLabel, "outlined");
    connect(m_searchButton, &QPushButton::clicked, m_model, [this] { m_model->search(); });
    search->addLayout(row({m_searchButton}));
    m_resultRows = new QVBoxLayout;
    search->addLayout(m_resultRows);
    m_notice = styledParagraph(QString(), "muted");
    search->addWidget(m_notice);
    search->addWidget(separator());
    column->addWidget(m_search);

    // Save, revoke, sign out.
    m_save = styledButton(MessagingSettingsModel::saveLabel, "filled");
    connect(m_save, &QPushButton::clicked, m_model, [this] { m_model->permissions(); });
    m_revoke = styledButton(MessagingSettingsModel::revokeLabel, "outlined");
    connect(m_revoke, &QPushButton::clicked, m_model, [this] { m_model->revoke(); });
    QPushButton *signOut = styledButton(MessagingSettingsModel::signOutLabel, "outlined");
    connect(signOut, &QPushButton::clicked, m_model, [this] { m_model->signOut(); });
    column->addLayout(row({m_save, m_revoke, signOut}));

    // A send.
    column->addWidget(separator());
    column->addWidget(heading(MessagingSettingsModel::sendHeading));
    // The caption and the list share a container because redraw() hides both while there are no
    // recipients to choose from.
    m_sendRecipient = new QWidget;
    auto *sendRecipient = new QVBoxLayout(m_sendRecipient);
    sendRecipient->setContentsMargins(0, 0, 0, 0);
    sendRecipient->addWidget(styledParagraph(MessagingSettingsModel::sendRecipientLabel, "muted"));
    m_sendChat = new QComboBox;
    m_sendChat->setMaximumWidth(560);
    connect(m_sendChat, &QComboBox::activated, m_model,
            [this](int index) { m_model->selectRecipient(m_sendChat->itemData(index).toString()); });
    sendRecipient->addWidget(m_sendChat);
    column->addWidget(m_sendRecipient);
    addField(column, Field::Message, MessagingSettingsModel::messageLabel);
    // The name and its drop button appear together, only while the model holds a staged file.
    m_staged = new QWidget;
    auto *staged = new QHBoxLayout(m_staged);
    staged->setContentsMargins(0, 0, 0, 0);
    m_stagedName = styledParagraph(QString());
    auto *drop = new QToolButton;
    drop->setIcon(glyphIcon(Glyph::Close, drop));
    drop->setAutoRaise(true);
    connect(drop, &QToolButton::clicked, m_model, [this] { m_model->dropStaged(); });
    staged->addWidget(m_stagedName);
    staged->addWidget(drop);
    staged->addStretch();
    column->addWidget(m_staged);
    QPushButton *file = styledButton(MessagingSettingsModel::chooseFileLabel, "outlined");
    file->setIcon(glyphIcon(Glyph::Attachment, file));
    connect(file, &QPushButton::clicked, m_model, [this] { m_model->chooseFile(); });
    m_prepare = styledButton(MessagingSettingsModel::prepareLabel, "filled");
    connect(m_prepare, &QPushButton::clicked, m_model, [this] { m_model->send(); });
    column->addLayout(row({file, m_prepare}));

    // The outbox.
    column->addWidget(separator());
    column->addWidget(heading(MessagingSettingsModel::outboxHeading));
    m_outboxRows = new QVBoxLayout;
    column->addLayout(m_outboxRows);
    column->addStretch();

    // Connected after all widgets are built, so that no change can reach redraw() with a widget
    // still unset. The direct call then shows the model's present state without waiting for a
    // first signal.
    connect(m_model, &MessagingSettingsModel::changed, this, &MessagingSettings::redraw);
    redraw();
}

// The model is closed while the page and its widgets still exist. It is deleted only later, with
// the page's other children, by the base class destructor.
MessagingSettings::~MessagingSettings()
{
    m_model->close();
}

// Adds a captioned edit tied to one model field and records it in m_fields, through which redraw()
// writes the model's value back. Each field can have one edit only: a second call with the same
// field would replace the first edit in the map, which would then no longer be refreshed.
QLineEdit *MessagingSettings::addField(QVBoxLayout *column, Field field, const QString &label, bool hidden)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(styledParagraph(label, "muted"));
    auto *edit = new QLineEdit;
    edit->setAccessibleName(label);
    edit->setMaximumWidth(560);
    // No suggestions or corrections anywhere: these are names, codes and secrets.
    Qt::InputMethodHints hints = Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
    // Masking the text on screen does not tell an input method that the content is sensitive, so
    // hidden fields such as the code and the password get these hints as well as setTextHidden().
    if (hidden)
        hints |= Qt::ImhHiddenText | Qt::ImhSensitiveData;
    edit->setInputMethodHints(hints);
    if (hidden)
        setTextHidden(*edit, true);
    layout->addWidget(edit);
    // textEdited reports typing but not setText(), so a value written by redraw() is not sent back
    // to the model as an edit.
    connect(edit, &QLineEdit::textEdited, m_model, [this, field](const QString &text) { m_model->setField(field, text); });
    column->addWidget(box);
    m_fields[field] = edit;
    return edit;
}

// Ties a toggle to a named permission and records it for redraw(). The connection keeps the bare
// key pointer, so the key must outlive the control; the constructor passes string literals. An
// empty subtitle adds no line beneath the toggle.
QCheckBox *MessagingSettings::addPermission(QVBoxLayout *column, const char *key, QCheckBox *control, const QString &subtitle)
{
    connect(control, &QCheckBox::clicked, m_model, [this, key](bool on) { m_model->setPermission(key, on); });
    QWidget *box = subtitledToggle(control, subtitle.isEmpty() ? nullptr : styledParagraph(subtitle, "muted"));
    column->addWidget(box);
    m_permissions[key] = control;
    // These two are shown for Telegram only. The box is recorded instead of the control, so that
    // the subtitle disappears along with it. The comparison goes through std::string because
    // comparing the pointers would not compare the text.
    if (std::string(key) == "history_read" || std::string(key) == "download_files")
        m_telegramOnly[key] = box;
    return control;
}

// Refills a list from the model's recipients, keeping the id as item data. With withId, a
// recipient titled "Anna" with the id 42 reads "Anna · 42"; without it, just "Anna". A missing
// title or id becomes an empty text.
void MessagingSettings::fillCombo(QComboBox *combo, bool withId)
{
    // Clearing and refilling changes the current index several times, and the blocker keeps those
    // steps from being signalled.
    const QSignalBlocker quiet(combo);
    combo->clear();
    for (const Json &recipient : m_model->recipients()) {
        const QString id = jsonMemberTextForm(recipient, "id").value_or(QString());
        combo->addItem(withId ? jsonMemberTextForm(recipient, "title").value_or(QString()) + QStringLiteral(" · ") + id : jsonMemberTextForm(recipient, "title").value_or(QString()), id);
    }
    // Clearing has lost the selection, so it is restored from the model. With nothing selected, or
    // with an id that is not in the list, the index is -1 and the list shows no choice.
    combo->setCurrentIndex(m_model->selected() ? combo->findData(*m_model->selected()) : -1);
}

// Runs once from the constructor and then on each changed signal, so it must be repeatable and
// must not call back into actions of the model. The clicked, textEdited and activated signals used
// for the wiring keep to that, as the setters here do not emit them.
void MessagingSettings::redraw()
{
    const MessagingSettingsModel &model = *m_model;
    const bool busy = model.busy();
    // Disabling the content takes the keyboard focus away, so the focused widget is noted first,
    // on the step from idle to busy. Further redraws while busy skip this; otherwise they would
    // overwrite the note after the focus has already gone. Focus outside the content is not noted.
    if (busy && !m_drawnBusy) {
        QWidget *focused = QApplication::focusWidget();
        m_focus = focused && m_content->isAncestorOf(focused) ? focused : nullptr;
    }
    m_content->setEnabled(!busy);
    // Focus goes back only on the step from busy to idle, and after the content is enabled again,
    // because a disabled widget cannot take it. m_drawnBusy must therefore be updated after this
    // check.
    if (!busy && m_drawnBusy && m_focus)
        m_focus->setFocus();
    m_drawnBusy = busy;

    m_error->setText(model.error().value_or(QString()));
    m_error->setVisible(model.error().has_value());
    // Both calls are needed. When the model switches from Telegram to WhatsApp, the exclusive
    // group ignores the unchecking of the Telegram button, and it is the checking of the WhatsApp
    // button that releases it.
    m_telegramChoice->setChecked(model.telegram());
    m_whatsappChoice->setChecked(!model.telegram());
    m_status->setText(model.statusLine());

    const QString state = model.providerState();
    const Json provider = model.provider();
    const bool unconfigured = jsonMemberAs<bool>(provider, "app_configured") == false;
    m_telegram->setVisible(model.telegram() && state != QLatin1String("ready"));
    m_appWarning->setVisible(unconfigured);
    // Opens the application fields unasked when the application is not configured. setChecked()
    // runs the toggled handler, which sets the touched mark, so the mark is cleared again here. If
    // the user later closes the group, the mark stays set and the group is not forced open again.
    if (!m_appGroupTouched && unconfigured && !m_appToggle->isChecked()) {
        m_appToggle->setChecked(true);
        m_appGroupTouched = false;
    }
    m_newQr->setVisible(state == QLatin1String("qr_required") || state == QLatin1String("qr_expired")
                        || state == QLatin1String("login_failed"));
    m_whatsapp->setVisible(!model.telegram());
    const std::optional<QByteArray> qr = model.qrPng();
    // The picture is decoded only when its bytes change, not on each redraw. A code that
    // disappears counts as a change too, so both labels are then cleared.
    if (qr != m_drawnQr) {
        showPng(m_telegramQr, qr);
        showPng(m_whatsappQr, qr);
        m_drawnQr = qr;
    }

    for (const auto &[key, check] : m_permissions)
        check->setChecked(model.permission(key.c_str()));
    for (const auto &[key, box] : m_telegramOnly)
        box->setVisible(model.telegram());
    // at() throws for an unknown key, so this permission must stay registered in the constructor
    // under exactly this name.
    m_permissions.at("allow_any_recipient")->setEnabled(!model.accountEmpty());
    m_recipientLabel->setText(model.telegram() ? MessagingSettingsModel::telegramRecipientLabel
                                               : MessagingSettingsModel::whatsappRecipientLabel);
    m_save->setEnabled(!model.accountEmpty());
    m_revoke->setEnabled(!model.accountEmpty());

    m_search->setVisible(model.telegram());
    m_searchButton->setEnabled(model.canSearch());
    m_notice->setText(model.downloadNotice());
    m_notice->setVisible(!model.downloadNotice().isEmpty());
    m_sendRecipient->setVisible(!model.recipients().empty());
    fillCombo(m_searchChat, false);
    fillCombo(m_sendChat, true);
    m_staged->setVisible(model.staged().has_value());
    m_stagedName->setText(model.staged() ? jsonMemberTextForm(Json(*model.staged()), "name").value_or(QString()) : QString());
    m_prepare->setEnabled(model.canSend());

    // Writing a text moves the cursor to the end and drops the undo history, so an edit that
    // already agrees with the model is left alone. Otherwise a redraw in the middle of typing
    // would disturb the user.
    for (const auto &[field, edit] : m_fields) {
        if (edit->text() != model.field(field))
            edit->setText(model.field(field));
    }
    redrawRecipients();
    redrawResults();
    redrawOutbox();
}

// The cards are rebuilt only when the recipients differ from those drawn last, so an unrelated
// change keeps the existing buttons. Each remove button carries the recipient's id, not its
// position, and so does not depend on the order of the list.
void MessagingSettings::redrawRecipients()
{
    const Json recipients = m_model->recipients();
    if (recipients == m_drawnRecipients)
        return;
    m_drawnRecipients = recipients;
    clearLayout(m_recipientRows);
    for (const Json &recipient : recipients) {
        QHBoxLayout *layout = addCardRow(m_recipientRows, jsonMemberTextForm(recipient, "title").value_or(QString()),
                                         jsonMemberTextForm(recipient, "id").value_or(QString()), 560);
        auto *remove = new QToolButton;
        remove->setIcon(glyphIcon(Glyph::Close, remove));
        remove->setToolTip(MessagingSettingsModel::removeRecipientTooltip);
        remove->setAutoRaise(true);
        const QString id = jsonMemberTextForm(recipient, "id").value_or(QString());
        connect(remove, &QToolButton::clicked, m_model, [this, id] { m_model->removeRecipient(id); });
        layout->addWidget(remove);
    }
}

void MessagingSettings::redrawResults()
{
    const Json results = m_model->results();
    // Whether a download is possible is part of the comparison, because the buttons take their
    // enabled state from it when they are built. Comparing the results alone would leave old
    // buttons in the wrong state.
    if (results == m_drawnResults && m_model->canDownload() == m_drawnDownload)
        return;
    m_drawnResults = results;
    m_drawnDownload = m_model->canDownload();
    clearLayout(m_resultRows);
    for (int index = 0; index < int(results.size()); ++index) {
        const Json &item = results[size_t(index)];
        const auto [title, detail] = MessagingSettingsModel::resultLines(item);
        QHBoxLayout *layout = addCardRow(m_resultRows, title, detail, 720);
        const Json *attachment = jsonMember(item, "attachment");
        // A download button is added only when the attachment is an object; a result with no
        // attachment, or with null there, shows its texts alone.
        if (attachment && attachment->is_object()) {
            auto *fetch = new QToolButton;
            fetch->setIcon(glyphIcon(Glyph::ExpandMore, fetch));
            fetch->setToolTip(MessagingSettingsModel::downloadTooltip);
            fetch->setAutoRaise(true);
            fetch->setEnabled(m_model->canDownload());
            // The button passes a position in the model's results. The position fits the row
            // because a changed list rebuilds all the rows.
            connect(fetch, &QToolButton::clicked, m_model, [this, index] { m_model->download(index); });
            layout->addWidget(fetch);
        }
    }
}

// Rebuilds the cards when the outbox differs from the one drawn last. This also keeps the
// positions held by the confirm buttons in line with the model's entries.
void MessagingSettings::redrawOutbox()
{
    const Json outbox = m_model->outbox();
    if (outbox == m_drawnOutbox)
        return;
    m_drawnOutbox = outbox;
    clearLayout(m_outboxRows);
    for (int index = 0; index < int(outbox.size()); ++index) {
        const Json &item = outbox[size_t(index)];
        auto *card = new QFrame;
        card->setProperty("variant", QStringLiteral("card"));
        auto *layout = new QVBoxLayout(card);
        layout->setContentsMargins(16, 12, 16, 12);
        const QStringList lines = MessagingSettingsModel::outboxLines(item);
        // The last line is the muted one: of three lines, those at 0 and 1 are plain and the one
        // at 2 is muted. A single line is muted as well.
        for (int line = 0; line < lines.size(); ++line)
            layout->addWidget(styledParagraph(lines[line], line == lines.size() - 1 ? "muted" : nullptr));
        // Only an entry in this state gets a confirm button, so the button goes away with the
        // rebuild that follows a change of state.
        if (jsonMemberTextForm(item, "state").value_or(QString()) == QStringLiteral("needs_confirmation")) {
            QPushButton *confirm = styledButton(MessagingSettingsModel::confirmLabel, "filled");
            connect(confirm, &QPushButton::clicked, m_model, [this, index] { m_model->confirm(index); });
            layout->addLayout(row({confirm}));
        }
        card->setMaximumWidth(720);
        m_outboxRows->addWidget(card);
    }
}

// Shows the contacts as a list of buttons and finishes with the clicked one, or with an empty
// optional when the dialog is closed without a choice. An empty list still opens the dialog, with
// a text saying so.
QCoro::Task<std::optional<JsonObject>> MessagingSettings::pickContact(JsonArray items)
{
    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(MessagingSettingsModel::contactsDialogTitle);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(heading(MessagingSettingsModel::contactsDialogTitle));
    if (items.empty())
        layout->addWidget(styledParagraph(MessagingSettingsModel::noContactsText, "muted"));
    // The choice is shared between the click handlers and this coroutine because the dialog
    // deletes itself on closing, and its handlers go with it. The coroutine's own reference keeps
    // the result alive past that.
    auto chosen = std::make_shared<std::optional<JsonObject>>();
    for (const Json &item : items) {
        QPushButton *option = styledButton(jsonMemberTextForm(item, "title").value_or(QString()) + QLatin1Char('\n') + jsonMemberTextForm(item, "id").value_or(QString()), "text");
        option->setStyleSheet(QStringLiteral("text-align: left; padding: 6px 12px;"));
        const JsonObject picked = item.get_ref<const JsonObject &>();
        connect(option, &QPushButton::clicked, dialog, [dialog, chosen, picked] {
            // The choice must be stored before accept(), which finishes the dialog and lets the
            // waiting coroutine go on to read it.
            chosen->emplace(picked);
            dialog->accept();
        });
        layout->addWidget(option);
    }
    dialog->setMinimumWidth(360);
    QCoro::Task<int> finishing = openUntilFinished(dialog);
    // The dialog may be deleted once this returns, so the code after it uses only the shared
    // choice and no longer touches the dialog.
    co_await std::move(finishing);
    std::optional<JsonObject> result = std::move(*chosen);
    co_return std::move(result);
}

// The row keeps only the directory; the page and its model do not exist until makePage() is
// called.
MessagingSettingsLink::MessagingSettingsLink(QString directory, QWidget *parent)
    : SettingsLinkRow(Glyph::Send, MessagingSettingsModel::linkTitle, MessagingSettingsModel::linkSubtitle,
                      MessagingSettingsModel::pageTitle, parent)
    , m_directory(std::move(directory))
{
}

// Each call builds a new page with a model of its own. The page has no parent, so the caller must
// take ownership of it.
QWidget *MessagingSettingsLink::makePage() const
{
    return new MessagingSettings(m_directory);
}

} // namespace brevanta
