/*
 * Builds the remote control's screen and redraws it from the model. The constructor makes three
 * pages, untrusted device, conversation and other sections, and then connects the change signals
 * of the model, the stop model, the link and the layout to redraw(). That picks the page, takes
 * one PhoneScreenValues snapshot and hands it to the partial redraws. Clicks go the other way,
 * into the model, and come back as its change signal. Parts that are costly to rebuild are kept
 * under a key or a remembered state, so a redraw that changes nothing leaves them alone.
 */
#include "app/studio/remote_control/phone_controls.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/control/remote_speech_controls.h"
#include "app/design/kit/keyed_slot.h"
#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"
#include "app/host/desktop_platform.h"
#include "app/host/usage_link_adapter.h"
#include "app/host/vscode_chat_catalogue.h"
#include "app/network/network_link.h"
#include "app/studio/conversation/conversation_sidebar.h"
#include "app/studio/conversation/vscode_chats.h"
#include "app/studio/conversation/vscode_history_reader.h"
#include "app/studio/device_resources/device_resources_panel.h"
#include "app/studio/device_resources/file_exchange_page.h"
#include "app/studio/device_resources/resource_widgets.h"
#include "app/studio/home/workspace_panel_actions.h"
#include "app/studio/home/workspace_panels.h"
#include "app/studio/remote_control/client_phone_wake.h"
#include "app/studio/remote_control/phone_controls_model.h"
#include "app/studio/remote_control/phone_screen_values.h"
#include "app/studio/remote_control/phone_task_stop_model.h"
#include "app/studio/remote_control/phone_wake.h"
#include "app/usage/usage_accounting.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace brevanta {

// The chat list's VS Code chats: those of the computer's view, refreshed by a refresh pass.
class PhoneChatCatalogue : public VscodeChatCatalogue
{
public:
    // Borrows the model, which must outlive this object; PhoneControls declares m_chats after
    // m_model, so the catalogue is destroyed first.
    explicit PhoneChatCatalogue(PhoneControlsModel &model) : m_model(model) {}

    JsonArray vscodeChats() const override { return m_chats; }
    // Refreshes the whole model; the new chats get here later, when redrawSidebars() hands the
    // view to adopt().
    QCoro::Task<> refreshVscodeChats() override { return m_model.refresh(); }

    // Takes the view's chats; notifies only when they changed.
    void adopt(const Json &view)
    {
        // A view without the member, or with something other than an array there, counts as an
        // empty list, so old chats disappear with the view they came from.
        JsonArray chats = jsonMemberAs<JsonArray>(view, "vscode_chats").value_or(JsonArray());
        // adopt() runs on each redraw of the conversation section, so without this comparison the
        // listeners would be notified even when the list is the same.
        if (chats == m_chats)
            return;
        // Stored before the signal, because a listener that answers it by calling vscodeChats()
        // must get the new list.
        m_chats = std::move(chats);
        emit changed();
    }

private:
    PhoneControlsModel &m_model;
    JsonArray m_chats;
};

namespace {

// The drawer takes this share of the screen's width, held between the two limits below: a width of
// 300 gives 258, while 400 gives 344 and is cut to 320.
constexpr double drawerShare = 0.86;
constexpr int drawerMinimum = 240;
constexpr int drawerMaximum = 320;

// Makes a line with no text yet; the redraws fill it in. The object name is set only when given,
// for lines that other code looks up.
QLabel *textLine(const QString &name = QString())
{
    QLabel *line = resource_widgets::plainLine(QString());
    if (!name.isEmpty())
        line->setObjectName(name);
    return line;
}

// Picks devices that could confirm this one. A missing "trusted" counts as no and a missing
// "revoked" as not revoked. If this device's own id is unknown, each listed device that has an id
// counts as another one.
bool isTrustedOther(const Json &device, const std::optional<QString> &self)
{
    return jsonMemberAs<bool>(device, "trusted") == true && jsonMemberAs<bool>(device, "revoked") != true &&
           jsonMemberAs<QString>(device, "id") != self;
}

// One dense row of a device that can confirm this one.
QWidget *confirmingDevice(const Json &device)
{
    auto *row = new QWidget;
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    // Any kind other than "phone", including a missing one, gets the desktop sign.
    const bool phone = jsonMemberText(device, "kind") == u"phone";
    line->addWidget(new GlyphLabel(phone ? Glyph::Phone : Glyph::Desktop, 20), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(resource_widgets::plainLine(phoneEntryName(device, QStringLiteral("Устройство"))));
    texts->addWidget(resource_widgets::plainLine(jsonMemberAs<bool>(device, "online") == true
                                                     ? QStringLiteral("Недавно на связи")
                                                     : QStringLiteral("Сейчас не в сети"),
                                                 "muted"));
    line->addLayout(texts, 1);
    return row;
}

Glyph readinessGlyph(const PhoneReadiness &readiness)
{
    // Being able to send wins over the code, here and in readinessTone(), so the sign and the tone
    // agree.
    if (readiness.canSend)
        return Glyph::Check;
    if (readiness.code == u"working")
        return Glyph::Refresh;
    return readiness.code == u"waiting" ? Glyph::Help : Glyph::Info;
}

// The tone goes into a widget property for the style sheet. "waiting" has its own sign in
// readinessGlyph() but shares the "attention" tone with the remaining codes.
QString readinessTone(const PhoneReadiness &readiness)
{
    if (readiness.canSend)
        return QStringLiteral("ready");
    return readiness.code == u"working" ? QStringLiteral("working") : QStringLiteral("attention");
}

// Opens a chat's history through `link` while the link is there: the reader it feeds is a page of
// the stack and may outlive these controls.
VscodeHistoryReaderModel::SourceOpener historyOpener(NetworkLink &link, std::optional<QString> host)
{
    // This lambda is a plain function that returns the link's task, not a coroutine, so a link
    // that is gone makes it throw at the call itself, before there is a task to await.
    return [link = QPointer<NetworkLink>(&link), host](Json chat) -> QCoro::Task<VscodeHistorySource> {
        if (!link)
            throw ValidationFailure(VscodeChatsModel::goneText);
        return link->vscodeHistory(std::move(chat), host);
    };
}

} // namespace

// The order matters: the wake is needed by the model, the model by the stop model and the chat
// catalogue, and all the pages must exist before a signal can reach redraw().
PhoneControls::PhoneControls(NetworkLink &link, int section, std::function<void()> onOpenNetwork,
                             std::function<void()> onShowConversation, PhoneWake *wake, QWidget *parent)
    : QWidget(parent)
    , m_link(link)
    , m_section(section)
    , m_onOpenNetwork(std::move(onOpenNetwork))
    , m_onShowConversation(std::move(onShowConversation))
{
    setObjectName(QStringLiteral("phone-controls"));
    // Without a wake from the caller the screen owns one. m_ownWake is declared before m_model, so
    // the model that refers to it is destroyed first.
    if (!wake) {
        m_ownWake = std::make_unique<ClientPhoneWake>(link);
        wake = m_ownWake.get();
    }
    m_model = std::make_unique<PhoneControlsModel>(link, *wake, [] { return DesktopPlatform::chooseFile(); });
    // The stop model reaches the computer only through these two calls, stopping a job and
    // refreshing, so it needs no knowledge of the link or the host.
    m_stop = std::make_unique<PhoneTaskStopModel>(
        [this](QString jobId) { return m_model->stopJob(std::move(jobId)); }, [this] { return m_model->refresh(); });
    // Paired with release() in the destructor; each screen must give back exactly the use it took
    // here.
    m_usage = &acquireRemoteUsage(link);
    m_chats = std::make_unique<PhoneChatCatalogue>(*m_model);

    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(8, 8, 8, 8);
    m_pages = new QStackedWidget;
    m_outer->addWidget(m_pages);
    m_untrusted = untrustedPage();
    m_pages->addWidget(m_untrusted);
    m_conversationPage = conversationPage();
    m_pages->addWidget(m_conversationPage);
    m_sectionPage = sectionPage();
    m_pages->addWidget(m_sectionPage);
    // Needs the section column and the header row, so it comes after the pages are built.
    placeHostPicker();

    connect(m_model.get(), &PhoneControlsModel::changed, this, &PhoneControls::redraw);
    connect(m_model.get(), &PhoneControlsModel::scrollToNewest, this, &PhoneControls::jumpToNewest);
    connect(m_stop.get(), &PhoneTaskStopModel::changed, this, &PhoneControls::redraw);
    connect(&m_link, &NetworkLink::changed, this, &PhoneControls::redraw);
    connect(&m_workspace, &WorkspaceLayout::changed, this, &PhoneControls::redraw);
    // Started after the connections, so that changes the model reports from its start already
    // reach redraw().
    m_model->start();
    redraw();
}

// Only direct children are deleted by hand, since each of them takes its own descendants along;
// listing those too would delete them twice.
PhoneControls::~PhoneControls()
{
    // The controls go first: they read the chat list, the layout and the speech menu owned here.
    qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    m_speech.reset();
    // From here on redraw() returns at once, because it checks disposed() first; a late change
    // signal can't touch the widgets deleted above.
    m_model->dispose();
    m_usage->release();
}

// Gathers what one redraw shows from the model, the trust state and the size, so the partial
// redraws work from the same snapshot.
PhoneScreenValues PhoneControls::values() const
{
    // A page that has no height yet borrows the screen's available height less 100, so 800 gives
    // 700; otherwise the form would be worked out for a page of no height.
    QSize page = size();
    if (page.height() <= 0 && screen())
        page.setHeight(screen()->availableGeometry().height() - 100);
    return phoneScreenValues(*m_model, m_link.trusted(), page);
}

// Identifies the work by computer and project. A missing one becomes an empty string, so there is
// a usable key before anything is chosen.
ConversationKey PhoneControls::workKey() const
{
    return {QStringLiteral("phone"), m_model->host().value_or(QString()), m_model->project().value_or(QString())};
}

// Builds the fixed frame once. The login line, the introduction and the device rows stay empty
// until redrawUntrusted() fills them.
QWidget *PhoneControls::untrustedPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("phone-untrusted"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->addWidget(new GlyphLabel(Glyph::VerifiedUser, 48), 0, Qt::AlignLeft);
    column->addWidget(styledParagraph(QStringLiteral("Устройство ещё не подтверждено"), "heading"));
    m_untrustedLogin = textLine();
    column->addWidget(m_untrustedLogin);
    m_untrustedIntro = textLine();
    column->addWidget(m_untrustedIntro);
    // The rows get a widget and layout of their own, so that redrawUntrusted() can clear them
    // without touching the rest of the column.
    auto *devices = new QWidget;
    m_untrustedDevices = new QVBoxLayout(devices);
    m_untrustedDevices->setContentsMargins(0, 0, 0, 0);
    column->addWidget(devices);
    QLabel *advice = textLine();
    advice->setText(QStringLiteral("Если старые устройства недоступны, повторное сканирование QR и повторный вход это не "
                                   "исправят. Для такого случая ещё нужен безопасный сценарий восстановления сети."));
    column->addWidget(advice);
    QPushButton *open = styledButton(QStringLiteral("Открыть «Моя сеть»"), "filled");
    open->setObjectName(QStringLiteral("phone-open-network"));
    open->setIcon(glyphIcon(Glyph::Globe, open));
    connect(open, &QPushButton::clicked, this, [this] {
        if (m_onOpenNetwork)
            m_onOpenNetwork();
    });
    column->addWidget(open, 0, Qt::AlignLeft);
    column->addStretch();
    return page;
}

// Makes a picker for the computers known now. It isn't updated afterwards: redrawHostPicker() has
// a new one made when the choice, an id or a name changes.
QComboBox *PhoneControls::hostPicker()
{
    auto *picker = new QComboBox;
    picker->setObjectName(QStringLiteral("host-") + m_model->host().value_or(QString()));
    picker->setFrame(false);
    // Together with the minimum of eight characters this sizes the box independently of its
    // entries, so a long computer name can't force a narrow screen wider.
    picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    picker->setMinimumContentsLength(8);
    picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Stays -1 when the chosen computer isn't in the list. Setting it explicitly matters, because
    // a combo box selects its first entry by itself and would show a computer that wasn't chosen.
    int chosen = -1;
    for (const Json &computer : m_model->computers()) {
        const QString id = jsonMemberText(computer, "id");
        if (id == m_model->host())
            chosen = picker->count();
        picker->addItem(phoneEntryName(computer, id), id);
    }
    picker->setCurrentIndex(chosen);
    // activated is sent for the user's choice and not for setCurrentIndex() above, so building the
    // picker doesn't change the computer.
    connect(picker, &QComboBox::activated, this, [this, picker](int index) {
        const QString id = picker->itemData(index).toString();
        // Picking the current computer again must do nothing, since changeHost() drops the view
        // and the chosen project.
        if (!id.isEmpty() && id != m_model->host())
            m_model->changeHost(id);
    });
    return picker;
}

// Makes the bare badge; its text, sign and tone come from redrawBadge().
QPushButton *PhoneControls::readinessBadge()
{
    auto *badge = new QPushButton;
    badge->setObjectName(QStringLiteral("phone-codex-status"));
    badge->setProperty("variant", QStringLiteral("chip"));
    badge->setCursor(Qt::PointingHandCursor);
    connect(badge, &QPushButton::clicked, this, &PhoneControls::openDetails);
    return badge;
}

// Connects a chat list to the model and the shared catalogue. Selecting a row opens its folder,
// and reading its history goes through readHistory().
ConversationSidebar *PhoneControls::sidebar()
{
    ConversationSidebarModel::Actions actions;
    actions.select = [this](Json row) { return m_model->openSidebarChat(std::move(row)); };
    actions.history = [this](Json row) { return readHistory(std::move(row)); };
    // After success the drawer is closed first, so it doesn't lie over the conversation the
    // callback then shows.
    actions.afterSuccess = [this] {
        closeDrawer();
        if (m_onShowConversation)
            m_onShowConversation();
    };
    return new ConversationSidebar(*m_chats, std::move(actions));
}

// Opens the history reader for a row and returns whether the user continued the chat from there.
// After the wait it reads no member, because the screen may be gone by then.
QCoro::Task<bool> PhoneControls::readHistory(Json row)
{
    // The computer and the identity are fixed now, while the row still belongs to them; the reader
    // can stay open long after either has changed.
    const std::optional<QString> host = m_model->host();
    const QString identity = m_link.historyIdentity();
    const QPointer<PhoneControls> alive(this);
    VscodeHistoryReaderModel::Input reader;
    reader.chat = row;
    reader.openSource = historyOpener(m_link, host);
    reader.onContinue = [alive, host, identity](Json chat) -> QCoro::Task<bool> {
        // If history was opened for computer A and the user has since moved to B, continuing fails
        // here instead of opening A's folder id on B. The life check must come first, as the other
        // two read through the pointer.
        if (!alive || alive->m_model->host() != host || alive->m_link.historyIdentity() != identity)
            throw Failure(QStringLiteral("Выбран другой компьютер или аккаунт"));
        QCoro::Task<bool> opening = alive->m_model->openSidebarChat(std::move(chat));
        co_return co_await std::move(opening);
    };
    QCoro::Task<bool> reading = VscodeHistoryReader::push(this, std::move(reader));
    const bool continued = co_await std::move(reading);
    co_return continued;
}

// Frame for the sections other than the conversation. placeHostPicker() inserts the picker at
// index 0, above this spacing, and the slot takes the remaining height.
QWidget *PhoneControls::sectionPage()
{
    auto *page = new QWidget;
    m_sectionColumn = new QVBoxLayout(page);
    m_sectionColumn->setContentsMargins(8, 8, 8, 8);
    m_sectionColumn->addSpacing(8);
    m_sectionSlot = new KeyedSlot;
    m_sectionColumn->addWidget(m_sectionSlot, 1);
    m_sectionStatus = textLine();
    m_sectionColumn->addWidget(m_sectionStatus);
    return page;
}

// Sets m_section before the calls below, because both placeHostPicker() and redraw() read it to
// decide where things go.
void PhoneControls::setSection(int section)
{
    if (section == m_section)
        return;
    m_section = section;
    closeDrawer();
    placeHostPicker();
    redraw();
}

void PhoneControls::placeHostPicker()
{
    // One picker slot serves all sections and moves between two layouts: the header row for
    // section 0, the section column for the others.
    QBoxLayout *target = m_section == 0 ? static_cast<QBoxLayout *>(m_headerTopRow) : m_sectionColumn;
    // Moving between sections 1 and 2 keeps the same column, so there is nothing to move.
    if (target->indexOf(m_hostSlot) >= 0)
        return;
    QBoxLayout *other = m_section == 0 ? static_cast<QBoxLayout *>(m_sectionColumn) : m_headerTopRow;
    other->removeWidget(m_hostSlot);
    // In the header it follows the computer sign and takes the free width.
    target->insertWidget(m_section == 0 ? 1 : 0, m_hostSlot, m_section == 0 ? 1 : 0);
}

bool PhoneControls::drawerOpen() const
{
    // Asks whether the drawer was hidden on purpose, not whether it is on screen, so it still
    // counts as open while the window itself isn't shown.
    return m_drawer && !m_drawer->isHidden();
}

void PhoneControls::openDrawer()
{
    // In the wide form the chat list is docked as a pane, so there is no drawer to open.
    if (!m_drawer || m_wide)
        return;
    // A width of 200 gives 172 and is raised to 240, so on a very narrow screen the drawer can be
    // wider than the screen.
    const int width = std::clamp(int(drawerShare * this->width()), drawerMinimum, drawerMaximum);
    m_drawer->setGeometry(0, 0, width, height());
    // The drawer is placed by hand over the page rather than by a layout, so it has to be lifted
    // above its siblings.
    m_drawer->raise();
    m_drawer->show();
}

void PhoneControls::closeDrawer()
{
    if (m_drawer)
        m_drawer->hide();
}

void PhoneControls::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Redraws first, since reaching the wide form closes the drawer there; one that is still open
    // is then measured again for the new size.
    redraw();
    if (drawerOpen())
        openDrawer();
}

// The single entry for all changes. It always draws from the current state, so extra calls are
// harmless and callers needn't say what changed.
void PhoneControls::redraw()
{
    if (m_model->disposed())
        return;
    // Trust is checked before the section, so a device that loses it leaves any section at once,
    // and the drawer goes too.
    if (!m_link.trusted()) {
        m_pages->setCurrentWidget(m_untrusted);
        closeDrawer();
        redrawUntrusted();
        return;
    }
    m_pages->setCurrentWidget(m_section == 0 ? m_conversationPage : m_sectionPage);
    // One snapshot for the whole pass, so the parts drawn below can't disagree with each other.
    const PhoneScreenValues shown = values();
    redrawHostPicker(shown);
    if (m_section != 0) {
        redrawSection(shown);
        return;
    }
    // Comes before the other parts because it sets m_wide and m_compact for the new size.
    applyForm(shown);
    redrawBadge(shown);
    redrawSidebars(shown);
    redrawHeader(shown);
    redrawMessages(shown);
    redrawComposer(shown);
    redrawControls(shown);
}

void PhoneControls::redrawUntrusted()
{
    m_untrustedLogin->setText(QStringLiteral("Вход в аккаунт ") + m_link.username().value_or(QString()) +
                              QStringLiteral(" выполнен. Но вход и разрешение управлять устройствами — разные этапы."));
    JsonArray others;
    for (const Json &device : m_link.devices()) {
        // At most three devices are offered; the rest are skipped in the link's order.
        if (others.size() < 3 && isTrustedOther(device, m_link.deviceId()))
            others.push_back(device);
    }
    m_untrustedIntro->setText(
        others.empty() ? QStringLiteral("В этой сети не найдено доступного подтверждающего устройства. Автоматическое "
                                        "восстановление владельца пока не реализовано.")
                       : QStringLiteral("В аккаунте уже зарегистрированы доверенные устройства. Подключение нужно "
                                        "подтвердить через ранее настроенное устройство:"));
    // The rows are compared as text, so they are rebuilt only when a device shown has changed in
    // some member, not on each signal from the link.
    const QString state = QString::fromStdString(plainJson(others));
    if (state == m_untrustedState)
        return;
    m_untrustedState = state;
    clearLayout(m_untrustedDevices);
    for (const Json &device : others)
        m_untrustedDevices->addWidget(confirmingDevice(device));
}

void PhoneControls::redrawHostPicker(const PhoneScreenValues &values)
{
    // The key holds the choice and then each id and name: host "a" with computers a/Desk and b/Lap
    // gives a, a, Desk, b, Lap. As a JSON array it keeps neighbouring names apart whatever
    // characters they contain.
    QStringList entries{m_model->host().value_or(QString())};
    for (const Json &computer : values.computers)
        entries << jsonMemberText(computer, "id") << jsonMemberText(computer, "name");
    m_hostSlot->hold(QString::fromStdString(plainJson(entries)), [this] { return hostPicker(); });
    // Not part of the key, so it is set on each pass. changeHost() refuses in the same three
    // states, and a disabled picker shows this beforehand.
    m_hostSlot->control()->setEnabled(!m_model->sending() && !m_model->switching() && !m_model->attaching());
}

void PhoneControls::redrawBadge(const PhoneScreenValues &values)
{
    const PhoneReadiness &readiness = values.readiness;
    // Set before the early return, because the detail can change while the code stays the same.
    m_badge->setToolTip(readiness.detail);
    if (m_badgeCode == readiness.code)
        return;
    m_badgeCode = readiness.code;
    m_badge->setText(readiness.title);
    m_badge->setIcon(glyphIcon(readinessGlyph(readiness), m_badge));
    m_badge->setProperty("readiness", readiness.code);
    m_badge->setProperty("tone", readinessTone(readiness));
    // A style sheet rule that depends on a property isn't applied again when the property changes;
    // removing and applying the style makes the new tone visible.
    m_badge->style()->unpolish(m_badge);
    m_badge->style()->polish(m_badge);
}

void PhoneControls::redrawSidebars(const PhoneScreenValues &values)
{
    // The catalogue takes the view's chats first, so the lists already have them when their
    // projects and selection are set below.
    m_chats->adopt(m_model->view());
    const Json &view = m_model->view();
    // The view's flags are compared with true, so a view that is empty or lacks them forbids
    // switching, as just after changeHost().
    const bool allowed = !m_model->sending() && !m_model->switching() && !m_model->attaching() &&
                         jsonMemberAs<bool>(view, "busy") != true && jsonMemberAs<bool>(view, "online") == true &&
                         jsonMemberAs<bool>(view, "project_selection") == true;
    for (ConversationSidebar *shown : {m_paneSidebar, m_drawerSidebar}) {
        // The pane and the drawer are kept equal, so going from one form to the other shows the
        // same choice. Each value is set only when it differs, which spares the lists needless
        // changes.
        ConversationSidebarModel &sidebar = shown->model();
        if (sidebar.projects() != values.folders)
            sidebar.setProjects(values.folders);
        if (sidebar.selectedId() != m_model->project())
            sidebar.setSelectedId(m_model->project());
        if (sidebar.switchingAllowed() != allowed)
            sidebar.setSwitchingAllowed(allowed);
    }
}

void PhoneControls::applyForm(const PhoneScreenValues &values)
{
    // Adding a number to empty margins sets all four sides: 2 in focus mode, otherwise 8.
    m_outer->setContentsMargins(QMargins() + (m_workspace.focusMode() ? 2 : 8));
    // Docking is touched only when the form really changes. m_wide starts false, so the first wide
    // size docks the pane.
    if (values.wide != m_wide) {
        m_wide = values.wide;
        m_panels->setDocked(m_wide);
        m_paneActions->setDocked(m_wide);
        if (m_wide)
            closeDrawer();
    }
    m_compact = values.compact;
}

// Fills the page for section 1 with the computer's chats and for the others with resources and
// files, then shows the status lines below either.
void PhoneControls::redrawSection(const PhoneScreenValues &)
{
    const PhoneControlsModel &model = *m_model;
    const QString host = model.host().value_or(QString());
    if (m_section == 1) {
        // Another account identity or computer gives another key and so a new page; nothing read
        // for one computer can stay on the page of the next.
        const QString key = QStringLiteral("vscode-catalog-") + m_link.historyIdentity() + QLatin1Char('-') + host;
        const Json &view = model.view();
        const bool canContinue =
            jsonMemberAs<bool>(view, "online") == true && jsonMemberAs<bool>(view, "project_selection") == true;
        // The page reads these three of the view; handing it the same again would redraw its cards.
        Json data = Json::object();
        for (const char *part : {"vscode_chats", "vscode_checked_at", "vscode_error"}) {
            if (const Json *value = jsonMember(model.view(), part))
                data[part] = *value;
        }
        // The factory uses `data` by reference, so `data` must stay whole until hold() returns; it
        // is moved into m_sectionData only after that.
        const bool made = m_sectionSlot->hold(key, [this, key, &data, host] {
            VscodeChatsModel::Input input;
            input.data = data;
            input.onContinued = m_onShowConversation;
            input.openSource = historyOpener(m_link, host);
            // Without a sign-in or a chosen computer there is no catalogue to ask for, and the
            // page has just the chats of the view.
            if (m_link.signedIn() && !host.isEmpty())
                input.loadCatalog = [this, host] { return m_link.vscodeCatalog(host); };
            VscodeChats *chats = makeVscodeChats(std::move(input), m_link.clock());
            chats->setObjectName(key);
            // A long list scrolls instead of holding the window taller than the screen gives it.
            auto *scrolling = new QWidget;
            resource_widgets::scrollInto(scrolling, chats);
            return scrolling;
        });
        // The slot holds the scrolling wrapper, not the page, so the page is looked up inside it
        // by type.
        auto *chats = m_sectionSlot->control()->findChild<VscodeChats *>();
        // A page just made already got this data through its input; only a kept one needs
        // setData(), and then only for a real change.
        if (made || data != m_sectionData) {
            if (!made)
                chats->model().setData(data);
            m_sectionData = std::move(data);
        }
        // Set on each pass because the computer can go offline while the key, and so the page,
        // stays the same.
        if (canContinue)
            chats->model().setContinuer([this](Json chat) { return m_model->continueVscodeChat(std::move(chat)); });
        else
            chats->model().setContinuer({});
    } else {
        // With no computer chosen the files page works with this device itself.
        const QString target = host.isEmpty() ? m_link.deviceId().value_or(QString()) : host;
        const bool ready = m_link.signedIn() && m_link.trusted();
        // Readiness is part of the key, for example "files-abc-1", because the page receives it
        // once, when made; a change of sign-in or trust therefore makes a new page.
        m_sectionSlot->hold(QStringLiteral("files-%1-%2").arg(target).arg(ready), [this, target, ready] {
            auto *resources = new QWidget;
            auto *column = new QVBoxLayout(resources);
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(new DeviceResourcesPanel(m_link));
            column->addWidget(makeFileExchangePage(m_link, target, ready), 1);
            return resources;
        });
    }
    // The three notes are independent and may all be present; each takes a line, and with none the
    // label is hidden so it leaves no gap.
    QStringList lines;
    for (const auto *line : {&model.status(), &model.connectionError(), &model.otherDeviceNote()}) {
        if (*line)
            lines.append(**line);
    }
    m_sectionStatus->setText(lines.join(QLatin1Char('\n')));
    m_sectionStatus->setVisible(!lines.isEmpty());
}

} // namespace brevanta
