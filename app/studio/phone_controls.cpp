/*
 * Lays out and redraws the phone's remote-control screen: a conversation page for section 0, a
 * short status page for other sections, and a separate page for a device the network does not
 * trust. The page widgets are built once in the constructor. After that, change signals from the
 * model, the stop model and the link all lead to redraw(), which reads the state afresh. Input
 * goes the other way, from the widgets to the models. One instance builds either the conversation
 * page or the section page, so code that draws one must not touch the widgets of the other.
 */
#include "app/studio/phone_controls.h"

#include "app/common/json_members.h"
#include "app/control/conversation_scrollback.h"
#include "app/host/desktop_platform.h"
#include "app/network/network_link.h"
#include "app/studio/bottom_sheet.h"
#include "app/studio/client_phone_wake.h"
#include "app/studio/conversation_message_list.h"
#include "app/studio/phone_controls_model.h"
#include "app/studio/phone_readiness.h"
#include "app/studio/phone_task_stop_model.h"
#include "app/studio/phone_wake.h"
#include "app/studio/skin_glyph.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace brevanta {

namespace {

// QLabel guesses the text format by default, so a chat title or a command with tags in it would be
// drawn as rich text. PlainText shows it literally.
QLabel *plainLine(const QString &name = QString())
{
    auto *line = new QLabel;
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(true);
    if (!name.isEmpty())
        line->setObjectName(name);
    return line;
}

std::optional<Json> entryWithId(const JsonArray &entries, const std::optional<QString> &id)
{
    // Two empty optionals compare equal, so without this check an entry that has no id could be
    // taken for the selected one.
    if (!id)
        return std::nullopt;
    for (const Json &entry : entries) {
        if (jsonMemberTextForm(entry, "id") == id)
            return entry;
    }
    return std::nullopt;
}

// An entry with an empty name is treated like a missing entry: both give the fallback.
QString nameOr(const std::optional<Json> &entry, const QString &fallback)
{
    const QString name = entry ? jsonMemberText(*entry, "name") : QString();
    return name.isEmpty() ? fallback : name;
}

// The view can name another folder than the one chosen in the model, and its messages must not
// appear under the wrong folder. When both ids are absent this is also true, so callers that need
// an open chat test project() as well.
bool selectionMatches(const PhoneControlsModel &model)
{
    return jsonMemberAs<QString>(model.view(), "selected_id") == model.project();
}

bool viewFlag(const PhoneControlsModel &model, const char *key)
{
    // Comparing with true makes an absent flag count as off.
    return jsonMemberAs<bool>(model.view(), key) == true;
}

} // namespace

PhoneControls::PhoneControls(NetworkLink &link, int section, std::function<void()> onOpenNetwork,
                             std::function<void()> onShowConversation, PhoneWake *wake, QWidget *parent)
    : QWidget(parent)
    , m_link(link)
    , m_section(section)
    , m_onOpenNetwork(std::move(onOpenNetwork))
    , m_onShowConversation(std::move(onShowConversation))
{
    setObjectName(QStringLiteral("phone-controls"));
    // A wake passed in is borrowed and must outlive this widget; without one the widget makes its
    // own and keeps it in m_ownWake for the model to use.
    if (!wake) {
        m_ownWake = std::make_unique<ClientPhoneWake>(link);
        wake = m_ownWake.get();
    }
    m_model = std::make_unique<PhoneControlsModel>(link, *wake, [] { return DesktopPlatform::chooseFile(); });
    // The stop model works through m_model: stopping a job and refreshing afterwards are both
    // calls to it, made when the functions run.
    m_stop = std::make_unique<PhoneTaskStopModel>(
        [this](QString jobId) { return m_model->stopJob(std::move(jobId)); }, [this] { return m_model->refresh(); });

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    m_pages = new QStackedWidget;
    outer->addWidget(m_pages);
    m_untrusted = untrustedPage();
    m_pages->addWidget(m_untrusted);
    // This page gets index 1, after the untrusted page at 0, and redraw() relies on that number.
    m_pages->addWidget(section == 0 ? conversationPage() : sectionPage());

    connect(m_model.get(), &PhoneControlsModel::changed, this, &PhoneControls::redraw);
    connect(m_model.get(), &PhoneControlsModel::composerReplaced, this, [this] {
        // The comparison breaks a loop: setPlainText emits textChanged, whose handler writes the
        // text back to the model. It also spares the cursor position and undo history when the
        // text is already the same. A section page has no composer, hence the null test.
        if (m_composer && m_composer->toPlainText() != m_model->composerText())
            m_composer->setPlainText(m_model->composerText());
    });
    connect(m_stop.get(), &PhoneTaskStopModel::changed, this, &PhoneControls::redraw);
    connect(&m_link, &NetworkLink::changed, this, &PhoneControls::redraw);
    // The signals are connected before the start, so changes reported during it are not missed.
    // The redraw that follows shows the first state even if nothing was reported.
    m_model->start();
    redraw();
}

PhoneControls::~PhoneControls()
{
    // The model is told to finish while it and the page widgets still exist; the child widgets go
    // later, in the QWidget destructor.
    m_model->dispose();
}

QWidget *PhoneControls::untrustedPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("phone-untrusted"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    auto *title = plainLine();
    title->setText(QStringLiteral("Устройство ещё не подтверждено"));
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.4);
    title->setFont(bold);
    column->addWidget(title);
    // This label and the devices label below stay empty here and are filled by redrawUntrusted();
    // the other texts on the page are fixed.
    m_untrustedLogin = plainLine();
    column->addWidget(m_untrustedLogin);
    m_untrustedDevices = plainLine();
    column->addWidget(m_untrustedDevices);
    auto *advice = plainLine();
    advice->setText(QStringLiteral("Если старые устройства недоступны, повторное сканирование QR и повторный вход это не исправят. "
                                   "Для такого случая ещё нужен безопасный сценарий восстановления сети."));
    column->addWidget(advice);
    auto *open = new QPushButton(QStringLiteral("Открыть «Моя сеть»"));
    open->setObjectName(QStringLiteral("phone-open-network"));
    connect(open, &QPushButton::clicked, this, [this] {
        if (m_onOpenNetwork)
            m_onOpenNetwork();
    });
    column->addWidget(open, 0, Qt::AlignLeft);
    column->addStretch();
    return page;
}

// Used by both kinds of page. It sets m_hostPicker and m_badge, so it may run just once per
// instance; a second call would leave the first row's widgets without updates.
QWidget *PhoneControls::hostRow()
{
    auto *row = new QWidget;
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    m_hostPicker = new QComboBox;
    m_hostPicker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // activated comes from a choice by the user, not from index changes made in code, so refilling
    // the box does not switch computers. Picking the current computer again is ignored.
    connect(m_hostPicker, &QComboBox::activated, this, [this](int index) {
        const QString id = m_hostPicker->itemData(index).toString();
        if (!id.isEmpty() && id != m_model->host())
            m_model->changeHost(id);
    });
    line->addWidget(m_hostPicker, 1);
    m_badge = plainLine(QStringLiteral("phone-codex-status"));
    m_badge->setWordWrap(false);
    line->addWidget(m_badge);
    auto *details = new QPushButton(QStringLiteral("Настройки разговора"));
    details->setObjectName(QStringLiteral("phone-details"));
    details->setFlat(true);
    connect(details, &QPushButton::clicked, this, &PhoneControls::openDetails);
    line->addWidget(details);
    return row;
}

QWidget *PhoneControls::conversationPage()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("conversation-summary"));
    auto *headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->addWidget(hostRow());
    m_title = plainLine();
    m_title->setWordWrap(false);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    headerColumn->addWidget(m_title);
    column->addWidget(header);

    m_progress = new QProgressBar;
    // An equal minimum and maximum turn the bar into a busy indicator without a percentage.
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    column->addWidget(m_progress);
    m_wakeLine = plainLine();
    column->addWidget(m_wakeLine);

    m_empty = plainLine();
    m_empty->setAlignment(Qt::AlignCenter);
    // The empty text and the message list have the same stretch, and redrawMessages() shows one of
    // them at a time, so the middle of the page stays filled.
    column->addWidget(m_empty, 1);
    m_list = new ConversationMessageList;
    m_list->setObjectName(QStringLiteral("phone-messages"));
    column->addWidget(m_list, 1);

    m_note = plainLine();
    column->addWidget(m_note);
    m_statusLine = plainLine(QStringLiteral("phone-status"));
    m_statusLine->setWordWrap(false);
    m_statusLine->setProperty("skin", QStringLiteral("warning"));
    column->addWidget(m_statusLine);

    m_approvals = new QPushButton(QStringLiteral("Codex ждёт разрешения"));
    m_approvals->setObjectName(QStringLiteral("phone-approvals"));
    m_approvals->setFlat(true);
    connect(m_approvals, &QPushButton::clicked, this, &PhoneControls::openApprovals);
    column->addWidget(m_approvals, 0, Qt::AlignLeft);

    m_composer = new QPlainTextEdit;
    m_composer->setObjectName(QStringLiteral("phone-composer"));
    m_composer->setPlaceholderText(QStringLiteral("Что поручить Codex?"));
    // Room for about three lines: with a line spacing of 20 the limit is 76 pixels.
    m_composer->setMaximumHeight(m_composer->fontMetrics().lineSpacing() * 3 + 16);
    // This handler redraws the composer area alone, so typing does not by itself sync the message
    // list. redrawComposer() uses labels and buttons made further down, so no text may be set on
    // the composer before they exist.
    connect(m_composer, &QPlainTextEdit::textChanged, this, [this] {
        m_model->setComposerText(m_composer->toPlainText());
        redrawComposer();
    });
    column->addWidget(m_composer);
    m_accessLine = plainLine();
    column->addWidget(m_accessLine);
    m_attachLine = plainLine();
    column->addWidget(m_attachLine);
    m_chips = plainLine(QStringLiteral("phone-attachments"));
    column->addWidget(m_chips);

    auto *controls = new QHBoxLayout;
    m_attach = new QPushButton(QStringLiteral("Прикрепить файл"));
    m_attach->setObjectName(QStringLiteral("phone-attach"));
    connect(m_attach, &QPushButton::clicked, this, [this] { m_model->attachFile(); });
    controls->addWidget(m_attach);
    m_fullAccess = new QPushButton;
    m_fullAccess->setObjectName(QStringLiteral("phone-full-access"));
    m_fullAccess->setCheckable(true);
    // A click flips the checked state of the button by itself, so the new value is taken from the
    // model instead. redrawComposer() then sets the button to what the model holds.
    connect(m_fullAccess, &QPushButton::clicked, this, [this] { m_model->setFullAccess(!m_model->fullAccess()); });
    controls->addWidget(m_fullAccess);
    controls->addStretch(1);
    m_send = new QPushButton;
    m_send->setObjectName(QStringLiteral("phone-send"));
    connect(m_send, &QPushButton::clicked, this, [this] { m_model->send(); });
    controls->addWidget(m_send);
    m_stopButton = new QPushButton;
    m_stopButton->setObjectName(PhoneTaskStopModel::key);
    m_stopButton->setMinimumSize(108, 48);
    m_stopButton->setProperty("skin", QStringLiteral("error"));
    connect(m_stopButton, &QPushButton::clicked, this, [this] { m_stop->press(); });
    controls->addWidget(m_stopButton);
    column->addLayout(controls);
    return page;
}

QWidget *PhoneControls::sectionPage()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(hostRow());
    m_sectionStatus = plainLine();
    column->addWidget(m_sectionStatus);
    auto *coming = plainLine();
    coming->setText(m_section == 1 ? QStringLiteral("Чаты выбранного компьютера появятся здесь.")
                                   : QStringLiteral("Устройства и файлы выбранного компьютера появятся здесь."));
    column->addWidget(coming);
    column->addStretch();
    return page;
}

// Trust is decided first. For an untrusted device the rest of the screen is left as it was, and it
// is brought up to date by the first redraw after trust is given.
void PhoneControls::redraw()
{
    if (!m_link.trusted()) {
        m_pages->setCurrentWidget(m_untrusted);
        redrawUntrusted();
        return;
    }
    m_pages->setCurrentIndex(1);
    redrawHostPicker();
    const PhoneControlsModel &model = *m_model;
    const PhoneReadiness readiness = phoneReadiness(
        {.attaching = model.attaching(),
         .hasChat = model.project().has_value() && selectionMatches(model),
         .selecting = model.switching(),
         .sending = model.sending(),
         .reconnecting = model.connectionError().has_value(),
         .trusted = m_link.trusted()},
        model.view());
    m_badge->setText(readiness.title);
    m_badge->setToolTip(readiness.detail);
    m_badge->setProperty("readiness", readiness.code);
    // A section page ends here, because the title, progress bar, messages and composer used below
    // exist just on the conversation page.
    if (m_section != 0) {
        QStringList lines;
        // The loop goes over pointers to the model's own optionals. Those that are set get a line
        // each, in this order, so a status and a connection error can both be seen here.
        for (const auto *line : {&model.status(), &model.connectionError(), &model.otherDeviceNote()}) {
            if (*line)
                lines.append(**line);
        }
        m_sectionStatus->setText(lines.join(QLatin1Char('\n')));
        m_sectionStatus->setVisible(!lines.isEmpty());
        return;
    }
    const JsonArray projects = jsonMemberAs<JsonArray>(model.view(), "projects").value_or(JsonArray());
    const std::optional<Json> folder = entryWithId(projects, model.project());
    // The title is the thread's own, else the folder's name, else the text for a new chat.
    m_title->setText(jsonMemberText(model.view(), "thread_title").isEmpty() ? nameOr(folder, QStringLiteral("Новый чат"))
                                                                           : jsonMemberText(model.view(), "thread_title"));
    m_title->setToolTip(QStringLiteral("Папка: ") + nameOr(folder, QStringLiteral("не выбрана")));
    // Wake progress counts as soon as it is set, even with an empty text.
    m_progress->setVisible(model.switching() || model.wakeProgress());
    m_wakeLine->setText(model.wakeProgress().value_or(QString()));
    m_wakeLine->setVisible(model.wakeProgress().has_value());
    redrawMessages();
    redrawLines();
    redrawComposer();
}

void PhoneControls::redrawUntrusted()
{
    m_untrustedLogin->setText(QStringLiteral("Вход в аккаунт ") + m_link.username().value_or(QString()) +
                              QStringLiteral(" выполнен. Но вход и разрешение управлять устройствами — разные этапы."));
    QStringList others;
    for (const Json &device : m_link.devices()) {
        // The limit counts the devices listed, not those looked at. With this device, a revoked
        // one and three trusted ones, the first two are skipped and all three others are shown.
        if (others.size() == 3)
            break;
        // Missing data is read with caution: a device without a trusted flag is left out, while
        // one without a revoked flag counts as not revoked. This device cannot confirm itself, so
        // it is skipped too.
        if (jsonMemberAs<bool>(device, "trusted") != true || jsonMemberAs<bool>(device, "revoked") == true ||
            jsonMemberAs<QString>(device, "id") == m_link.deviceId())
            continue;
        const QString name = jsonMemberText(device, "name");
        others.append((name.isEmpty() ? QStringLiteral("Устройство") : name) + QStringLiteral(" — ") +
                      (jsonMemberAs<bool>(device, "online") == true ? QStringLiteral("Недавно на связи")
                                                                   : QStringLiteral("Сейчас не в сети")));
    }
    m_untrustedDevices->setText(
        others.isEmpty()
            ? QStringLiteral("В этой сети не найдено доступного подтверждающего устройства. Автоматическое восстановление "
                             "владельца пока не реализовано.")
            : QStringLiteral("В аккаунте уже зарегистрированы доверенные устройства. Подключение нужно подтвердить через "
                             "ранее настроенное устройство:\n") +
                  others.join(QLatin1Char('\n')));
}

void PhoneControls::redrawHostPicker()
{
    const JsonArray computers = m_model->computers();
    QStringList entries;
    for (const Json &computer : computers)
        entries.append(jsonMemberText(computer, "id") + QLatin1Char('\n') + jsonMemberText(computer, "name"));
    // The key holds the chosen computer and the id and name of each entry, so a new choice, an
    // added computer or a rename changes it. While it stays the same the box is not refilled,
    // which matters because redraws can come while its list is open.
    const QString key = QStringLiteral("host-") + m_model->host().value_or(QString()) + QLatin1Char('\n') +
                        entries.join(QLatin1Char('\n'));
    // This has to come before the early return, since sending, switching and attaching change
    // without changing the key.
    m_hostPicker->setEnabled(!m_model->sending() && !m_model->switching() && !m_model->attaching());
    if (key == m_hostKey)
        return;
    m_hostKey = key;
    // Clearing and adding items move the current index; the blocker keeps these steps from being
    // signalled as changes.
    const QSignalBlocker quiet(m_hostPicker);
    m_hostPicker->clear();
    m_hostPicker->setObjectName(QStringLiteral("host-") + m_model->host().value_or(QString()));
    // Adding the first item to an empty box selects it. Setting the index afterwards corrects
    // that, and -1 leaves the box without a choice when the model's computer is not in the list.
    int chosen = -1;
    for (const Json &computer : computers) {
        const QString id = jsonMemberText(computer, "id");
        // The count before adding is the index the entry is about to get: 2 for the third
        // computer.
        if (id == m_model->host())
            chosen = m_hostPicker->count();
        m_hostPicker->addItem(nameOr(computer, id), id);
    }
    m_hostPicker->setCurrentIndex(chosen);
}

void PhoneControls::redrawMessages()
{
    const PhoneControlsModel &model = *m_model;
    const ConversationScrollback &scrollback = model.scrollback();
    const bool matches = selectionMatches(model);
    // A scope must be present as well as equal, or a scrollback and a model that both have none
    // would pass as the same chat.
    const bool scopeMatches = scrollback.scope() && scrollback.scope() == model.historyScope();
    std::vector<Json> shown;
    // The scrollback is used when it belongs to the current chat, otherwise the messages in the
    // view. If the view is for another folder, the list stays empty.
    if (matches) {
        if (scopeMatches) {
            for (const auto &message : scrollback.messages())
                shown.push_back(*message);
        } else {
            for (const Json &message : jsonMemberAs<JsonArray>(model.view(), "messages").value_or(JsonArray()))
                shown.push_back(message);
        }
    }
    const JsonArray projects = jsonMemberAs<JsonArray>(model.view(), "projects").value_or(JsonArray());
    const std::optional<Json> folder = entryWithId(projects, model.project());
    // While history is loading, an empty list is shown in place of the invitation text, so a chat
    // is not presented as empty too early.
    const bool nothing = shown.empty() && !scrollback.loading();
    m_empty->setVisible(nothing);
    m_list->setVisible(!nothing);
    if (nothing) {
        m_empty->setText(folder ? QStringLiteral("Разговор: ") + nameOr(folder, QString()) +
                                      QStringLiteral("\nПоручение будет выполнено на ") +
                                      nameOr(entryWithId(model.computers(), model.host()), QStringLiteral("выбранном ПК"))
                                : QStringLiteral("Выберите компьютер и рабочую папку"));
    }
    // The arg call with several values replaces the places in one pass, so a percent sign inside
    // an id is not taken for another place.
    m_list->setObjectName(QStringLiteral("history-%1-%2-%3-%4")
                              .arg(model.host().value_or(QString()), model.project().value_or(QString()),
                                   model.conversation().value_or(QString()),
                                   jsonMemberTextForm(model.view(), "thread_id").value_or(QString())));
    // The callback reads shown by reference, so it is valid just for the duration of this call and
    // must not be kept.
    m_list->sync(int(shown.size()),
                 [&shown](int index) {
                     const Json &message = shown[std::size_t(index)];
                     // The first id found becomes the key of the message. The position is the last
                     // resort and is not stable: when an older message is put in front, the one
                     // with key 0 gets key 1.
                     QString key = jsonMemberText(message, "history_key");
                     if (key.isEmpty())
                         key = jsonMemberText(message, "archive_item_id");
                     if (key.isEmpty())
                         key = jsonMemberText(message, "itemId");
                     if (key.isEmpty())
                         key = QString::number(index);
                     ConversationMessageCardModel::Input input;
                     input.text = jsonMemberTextForm(message, "text").value_or(QString());
                     input.fromUser = jsonMemberText(message, "role") == u"user";
                     if (const auto phase = jsonMemberAs<std::string>(message, "phase"))
                         input.phase = phase;
                     input.streaming = jsonMemberAs<bool>(message, "streaming") == true;
                     return ConversationMessageList::Entry{key, input};
                 },
                 true);
}

void PhoneControls::redrawLines()
{
    const PhoneControlsModel &model = *m_model;
    m_note->setText(model.otherDeviceNote().value_or(QString()));
    m_note->setVisible(model.otherDeviceNote().has_value());
    // There is one line for both texts here, so a status hides the connection error until it is
    // cleared.
    const std::optional<QString> status = model.status() ? model.status() : model.connectionError();
    m_statusLine->setText(status.value_or(QString()));
    m_statusLine->setVisible(status.has_value());
}

void PhoneControls::redrawComposer()
{
    const PhoneControlsModel &model = *m_model;
    const bool matches = selectionMatches(model);
    const bool idle = !model.sending() && !model.switching() && !model.attaching();
    // This job decides three things below: whether approvals can be opened, whether the stop
    // button replaces the send button, and which id the stop model receives.
    const std::optional<Json> job = stoppablePhoneJob(model.jobs(), model.host(), model.project());
    const bool waiting = !jsonMemberAs<JsonArray>(model.view(), "requests").value_or(JsonArray()).empty();
    // Requests alone are not enough, because an answer is sent together with the id of the job.
    m_approvals->setVisible(job && waiting);

    const JsonArray projects = jsonMemberAs<JsonArray>(model.view(), "projects").value_or(JsonArray());
    m_composer->setPlaceholderText(
        QStringLiteral("Что поручить Codex? Для ") +
        nameOr(entryWithId(model.computers(), model.host()), QStringLiteral("выбранного ПК")) + QStringLiteral(" / ") +
        nameOr(entryWithId(projects, model.project()), QStringLiteral("папки")));
    // Both flags are needed. If one is missing, the toggle is disabled and drawn unchecked, even
    // when the model still has full access turned on.
    const bool accessOffered = viewFlag(model, "full_access") && viewFlag(model, "relay_full_access");
    m_accessLine->setText(!accessOffered      ? QStringLiteral("Полный доступ недоступен на этом хосте")
                          : model.fullAccess() ? QStringLiteral("Полный доступ включён")
                                               : QStringLiteral("С подтверждением действий"));
    m_attachLine->setVisible(model.attaching());
    m_attachLine->setText(model.attachProgress().value_or(QStringLiteral("Загрузка файла")));
    QStringList names;
    for (const Json &record : model.attachments())
        names.append(jsonMemberText(record, "name"));
    m_chips->setText(names.join(QStringLiteral(" · ")));
    m_chips->setVisible(!names.isEmpty());

    const bool reachable = !model.connectionError();
    m_attach->setEnabled(reachable && idle && model.project() && viewFlag(model, "online") &&
                         viewFlag(model, "file_transfer") && viewFlag(model, "chat_attachments"));
    m_fullAccess->setChecked(model.fullAccess() && accessOffered);
    m_fullAccess->setIcon(glyphIcon(model.fullAccess() ? Glyph::LockOpen : Glyph::LockClosed, m_fullAccess));
    m_fullAccess->setToolTip(model.fullAccess() ? QStringLiteral("Полный доступ включён — выключить")
                                                : QStringLiteral("Полный доступ выключен — включить"));
    m_fullAccess->setEnabled(!model.sending() && !model.switching() && !viewFlag(model, "busy") && accessOffered);

    // Readiness is worked out again here and not handed over from redraw(), because the composer's
    // text handler calls this method on its own.
    const PhoneReadiness readiness = phoneReadiness({.attaching = model.attaching(),
                                                     .hasChat = model.project().has_value() && matches,
                                                     .selecting = model.switching(),
                                                     .sending = model.sending(),
                                                     .reconnecting = !reachable,
                                                     .trusted = m_link.trusted()},
                                                    model.view());
    // An offline computer that can be woken still accepts a task. If a folder is open, nothing is
    // in progress and there is no connection error, the send button is enabled with its own label
    // whatever readiness says. Once the computer is online this is false and readiness.canSend
    // decides.
    const bool wakeFirst = model.wake().canWake(model.host()) && !viewFlag(model, "online") && model.project() &&
                           matches && idle && reachable;
    // Send and stop take the same place, so one of them is visible at a time. If the view is busy
    // but no stoppable job is found, the stop button is shown and the stop model gets no id.
    const bool showSend = !job && !viewFlag(model, "busy");
    m_send->setVisible(showSend);
    m_stopButton->setVisible(!showSend);
    m_send->setEnabled(wakeFirst || readiness.canSend);
    m_send->setText(model.sending() ? (model.wakeProgress() ? QStringLiteral("Запускаем ПК…") : QStringLiteral("Отправляем…"))
                    : wakeFirst     ? QStringLiteral("Выполнить задание")
                                    : QStringLiteral("Отправить"));
    // The inputs go in before the label, tooltip and enabled state are read, since these would
    // otherwise describe the previous job.
    m_stop->setInputs(job ? jsonMemberAs<QString>(*job, "id") : std::nullopt,
                      reachable && m_link.trusted() && viewFlag(model, "online") && matches);
    m_stopButton->setText(m_stop->label());
    m_stopButton->setToolTip(m_stop->toolTip());
    m_stopButton->setEnabled(m_stop->pressable());
}

void PhoneControls::openApprovals()
{
    const std::optional<Json> job = stoppablePhoneJob(m_model->jobs(), m_model->host(), m_model->project());
    // The job can end between the last redraw and the click, so it is looked up again. Its id is
    // copied into the answers, which keeps them tied to this job if the selection changes while
    // the sheet is open.
    if (!job)
        return;
    const QString jobId = jsonMemberText(*job, "id");
    auto *sheet = new BottomSheet(this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    for (const Json &request : jsonMemberAs<JsonArray>(m_model->view(), "requests").value_or(JsonArray())) {
        auto *title = plainLine();
        title->setText(QStringLiteral("Codex просит разрешение: ") + jsonMemberText(request, "reason"));
        sheet->content().addWidget(title);
        auto *command = plainLine();
        command->setText(jsonMemberTextForm(request, "command").value_or(QString()));
        sheet->content().addWidget(command);
        // A request for user input cannot be answered with yes or no, so it gets its text but no
        // buttons.
        if (jsonMemberText(request, "method") == u"item/tool/requestUserInput")
            continue;
        const QString requestId = jsonMemberTextForm(request, "id").value_or(QString());
        auto *answers = new QHBoxLayout;
        for (const bool accept : {true, false}) {
            auto *answer = new QPushButton(accept ? QStringLiteral("Разрешить") : QStringLiteral("Отказать"));
            answer->setFlat(true);
            connect(answer, &QPushButton::clicked, sheet, [this, sheet, jobId, requestId, accept] {
                // One answer closes the whole sheet: with two requests listed, the second needs
                // the sheet to be opened again. Deletion on close is deferred to the event loop,
                // so the captured ids are still valid on the next line.
                sheet->close();
                m_model->answerRequest(jobId, requestId, accept);
            });
            answers->addWidget(answer);
        }
        answers->addStretch();
        sheet->content().addLayout(answers);
    }
    sheet->present();
}

QCoro::Task<> PhoneControls::showSavedTask(QString taskId)
{
    // The widget can be destroyed while the text is being read. The pointer must be checked after
    // the wait, before this is used again; without a widget or a text nothing is shown.
    const QPointer<PhoneControls> alive(this);
    QCoro::Task<std::optional<QString>> reading = m_model->savedTaskText(taskId);
    const std::optional<QString> text = co_await std::move(reading);
    if (!alive || !text)
        co_return;
    auto *box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Сохранённое поручение"));
    box->setText(*text);
    box->setTextFormat(Qt::PlainText);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->addButton(QStringLiteral("Закрыть"), QMessageBox::AcceptRole);
    // open() returns at once and runs no nested event loop; the box deletes itself when closed.
    box->open();
}

// The sheet is filled once from the state at the moment of opening and does not follow later
// changes.
void PhoneControls::openDetails()
{
    const PhoneControlsModel &model = *m_model;
    auto *sheet = new BottomSheet(this);
    sheet->setObjectName(QStringLiteral("phone-details-sheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QVBoxLayout &content = sheet->content();
    // The label is returned so that a caller can still change its font, name or skin property.
    const auto line = [&content](const QString &text) {
        auto *label = plainLine();
        label->setText(text);
        content.addWidget(label);
        return label;
    };
    QLabel *title = line(QStringLiteral("Настройки текущего разговора"));
    QFont large = title->font();
    large.setBold(true);
    large.setPointSizeF(large.pointSizeF() * 1.3);
    title->setFont(large);
    std::optional<Json> computer;
    for (const Json &device : m_link.devices()) {
        if (jsonMemberAs<QString>(device, "id") == model.host())
            computer = device;
    }
    line(QStringLiteral("Компьютер: ") + nameOr(computer, QStringLiteral("не выбран")));
    const JsonArray projects = jsonMemberAs<JsonArray>(model.view(), "projects").value_or(JsonArray());
    const std::optional<Json> folder = entryWithId(projects, model.project());
    const QString directory = folder ? jsonMemberText(*folder, "directory") : QString();
    line(QStringLiteral("Рабочая папка: ") + (directory.isEmpty() ? QStringLiteral("не выбрана") : directory));
    const QString phase = jsonMemberText(model.view(), "phase");
    line(phase.isEmpty() ? QStringLiteral("Нет связи") : phase);
    line(QStringLiteral("Последние действия на этом компьютере"));
    int shown = 0;
    for (const Json &job : model.jobs()) {
        if (shown == 8)
            break;
        // Jobs of other computers are skipped without counting towards the limit of eight.
        if (jsonMemberAs<QString>(job, "host_id") != model.host())
            continue;
        line(jsonMemberText(job, "state") + QStringLiteral(" · ") + jsonMemberText(job, "detail"))
            ->setObjectName(QStringLiteral("phone-job"));
        ++shown;
    }
    for (const auto *text : {&model.status(), &model.connectionError()}) {
        if (*text)
            line(**text)->setProperty("skin", QStringLiteral("warning"));
    }
    // Without a chosen computer there is nothing to look up. With several saved tasks, the buttons
    // below act on the first one.
    const JsonArray saved = model.host() ? model.wake().pendingFor(*model.host()) : JsonArray();
    if (!saved.empty()) {
        line(QStringLiteral("Есть сохранённое поручение"));
        const QString taskId = jsonMemberText(saved.front(), "id");
        auto *actions = new QHBoxLayout;
        // This helper captures by reference and is used just within this method. The functions
        // passed to it run after the method has returned, so they copy taskId. The sheet is the
        // context of the connection, which ends with it.
        const auto action = [&](const QString &text, std::function<void()> run) {
            auto *button = new QPushButton(text);
            button->setEnabled(!model.sending());
            connect(button, &QPushButton::clicked, sheet, std::move(run));
            actions->addWidget(button);
        };
        // The returned task is dropped on purpose of the call's form: a QCoro task starts when it
        // is called and goes on without its handle.
        action(QStringLiteral("Посмотреть поручение"), [this, taskId] { showSavedTask(taskId); });
        action(QStringLiteral("Проверить доставку"), [this, taskId] { m_model->reconcileSavedTask(taskId); });
        action(QStringLiteral("Отменить ожидание"), [this, taskId] { m_model->cancelSavedTask(taskId); });
        actions->addStretch();
        content.addLayout(actions);
    }
    if (model.otherDeviceNote())
        line(*model.otherDeviceNote());
    sheet->present();
}

} // namespace brevanta
