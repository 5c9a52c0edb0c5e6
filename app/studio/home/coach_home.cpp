/*
 * Lays out the studio home and keeps it in step with its model. The constructor makes the models
 * first and then the widgets that draw them; after that, user actions go into the models, and
 * HomeModel's changed signal comes back through redraw(). Both redraw() and resizeEvent() end in
 * applyWidth(), which chooses docked or drawer navigation and a labelled or icon-only bar. The
 * connection and notice slots remember what they last showed and are rebuilt only when that
 * differs. Pages opened from here borrow the model's link, which is why the destructor tears
 * things down in a fixed order.
 */
#include "app/studio/home/coach_home.h"

#include "app/common/failures.h"
#include "app/design/appearance/appearance_skin.h"
#include "app/design/kit/design_components.h"
#include "app/design/kit/elided_label.h"
#include "app/design/kit/page_stack.h"
#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/snack_bar.h"
#include "app/design/kit/styled_widgets.h"
#include "app/design/kit/wrapping_row.h"
#include "app/host/controller_vscode_chats.h"
#include "app/host/desktop_version_label.h"
#include "app/host/kelvaro_controller.h"
#include "app/network/network_link.h"
#include "app/studio/conversation/desktop_shared_conversation.h"
#include "app/studio/conversation/desktop_shared_conversation_model.h"
#include "app/studio/conversation/vscode_history_reader.h"
#include "app/studio/home/coach_home_panes.h"
#include "app/studio/home/home_sheets.h"
#include "app/studio/home/learning_view.h"
#include "app/studio/home/project_dialogs.h"
#include "app/studio/home/project_sidebar.h"
#include "app/studio/home/project_sidebar_model.h"
#include "app/studio/home/workspace_layout.h"
#include "app/studio/home/workspace_panels.h"
#include "app/studio/integration_settings/document_workbench.h"
#include "app/studio/integration_settings/document_worker_services.h"
#include "app/studio/network_pages/network_page.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace brevanta {

namespace {

using namespace std::chrono_literals;

constexpr int topBarHeight = 76;
constexpr int versionStripHeight = 20;
constexpr int drawerWidth = 300;
// The body's page of the "Учиться" segment.
constexpr int learningSegment = 1;

// The button has no text of its own, so the tooltip also serves as its accessible name. It is made
// without a parent; the layout it is added to gives it one.
QToolButton *barButton(Glyph glyph, const QString &tooltip, const QString &name)
{
    auto *button = new QToolButton;
    button->setObjectName(name);
    button->setIcon(glyphIcon(glyph, button));
    button->setIconSize(QSize(22, 22));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The strings are UTF-8 literals, and buildStrip() decodes them with fromUtf8() when it makes the
// buttons.
struct StripChip
{
    Glyph glyph;
    const char *label;
    const char *text;
};

const StripChip stripChips[] = {
    {Glyph::Person, "Вы", "Говорите, что хотите получить. Не нужно знать язык программирования."},
    {Glyph::Forum, "Codex",
     "Помощник читает задачу и меняет реальные файлы вашего проекта. Его ответ и действия видны ниже."},
    {Glyph::Folder, "Файлы",
     "Это сохранённые части вашей программы. Они остаются на компьютере, даже когда помощник отключён."},
    {Glyph::OpenInBrowser, "Результат",
     "Откройте программу и попробуйте её как пользователь. Текст «готово» ещё не доказывает, что всё работает."},
};

// The full history of a VS Code chat over the home's window, through the home's link; its
// continue switches to the chat. Everything it needs is its own, so the home may go meanwhile.
QCoro::Task<bool> readVscodeHistory(QPointer<CoachHome> screen, QPointer<NetworkLink> link, Json row,
                                    std::function<QCoro::Task<bool>(Json)> open)
{
    // Both pointers are guarded because the home may be gone by the time this runs; the answer is
    // then simply that the chat was not continued.
    if (!screen || !link)
        co_return false;
    VscodeHistoryReaderModel::Input input;
    input.chat = std::move(row);
    // The link is tested again here because the reader calls this later, when the home and its
    // link may have been destroyed. It captures only the guarded link, not the home.
    input.openSource = [link](Json chat) -> QCoro::Task<VscodeHistorySource> {
        if (!link)
            throw Failure(QStringLiteral("Студия закрыта"));
        return link->vscodeHistory(std::move(chat));
    };
    input.onContinue = std::move(open);
    QCoro::Task<bool> reading = VscodeHistoryReader::push(screen, std::move(input));
    const bool continued = co_await std::move(reading);
    co_return continued;
}

} // namespace

CoachHome::CoachHome(KelvaroController &controller, std::unique_ptr<NetworkLink> link, Clock &clock,
                     HomeModel::UrlOpener opener, const QProcessEnvironment &environment, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_clock(clock)
    , m_model(std::make_unique<HomeModel>(controller, std::move(link), clock, std::move(opener), environment))
{
    setObjectName(QStringLiteral("coach-home"));
    HomeModel *model = m_model.get();
    // Idle means that the controller is not busy, has no uncertain state, is not switching
    // projects, and that no relayed job has an id. It captures the model instead of the widget, so
    // whatever holds it must be destroyed before m_model; the destructor sees to that.
    auto idle = [model] {
        const KelvaroControllerState &state = model->controller().state();
        return !state.busy && !state.uncertain && !state.switchingProject && !model->link().relayedJob().id();
    };
    m_vscodeChats = std::make_unique<ControllerVscodeChats>(controller);
    // The dialog callbacks hold a guarded pointer, because the sidebar model may call them when
    // the widget is on its way out. The dialogs then get a null parent window instead of a
    // dangling one.
    const QPointer<CoachHome> screen(this);
    ProjectSidebarModel::Dialogs dialogs;
    dialogs.askName = [screen]() { return askProjectName(screen ? screen->window() : nullptr); };
    dialogs.askFolder = [screen]() { return askProjectFolder(screen ? screen->window() : nullptr); };
    dialogs.confirmChat = [screen](QString directory) {
        return confirmSourceChat(screen ? screen->window() : nullptr, std::move(directory));
    };
    dialogs.readHistory = [screen, model](Json row, std::function<QCoro::Task<bool>(Json)> open) {
        return readVscodeHistory(screen, QPointer<NetworkLink>(&model->link()), std::move(row), std::move(open));
    };
    m_sidebar = std::make_unique<ProjectSidebarModel>(*m_model, std::move(dialogs));
    // The two conditions differ on purpose: the first also requires an empty composer, while the
    // second is idleness alone.
    m_sharedModel = std::make_unique<DesktopSharedConversationModel>(
        m_model->link(), [idle, model] { return idle() && model->input().isEmpty(); }, idle);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    DesktopSharedConversationModel *shared = m_sharedModel.get();
    // buildStudio() runs while the arguments are evaluated and dereferences m_sidebar and
    // m_vscodeChats, so both must exist by this line. The last argument is a factory for the
    // network page, whose onShowLocal leads back to the local view through the shared model.
    m_shared = new DesktopSharedConversation(*m_sharedModel, buildStudio(), [this, shared]() -> QWidget * {
        return new NetworkPage(m_model->link(), m_controller, m_clock,
                               NetworkPageModel::Options{.phoneLayout = true,
                                                         .initialSection = NetworkPageModel::MyNetwork,
                                                         .onShowLocal = [shared] { shared->showLocal(); }});
    });
    outer->addWidget(m_shared);

    // A change is drawn first and then passed to the shared model, whose conditions read the same
    // controller state and may now give another answer.
    connect(m_model.get(), &HomeModel::changed, this, [this] {
        redraw();
        m_sharedModel->schedule();
    });
    // Replaced input needs no redraw from here, but it can change whether the composer is empty,
    // which is part of the shared model's first condition.
    connect(m_model.get(), &HomeModel::inputReplaced, this, [this] { m_sharedModel->schedule(); });
    connect(m_model.get(), &HomeModel::failed, this,
            [this](const QString &text) { SnackBar::of(this, m_clock).showNotice(text, 4s); });
    connect(m_model.get(), &HomeModel::detailsRequested, this,
            [this](const QString &title, const QString &text) { showDetails(window(), title, text); });
    connect(m_model.get(), &HomeModel::chatSettingsRequested, this, [this] { openChatSettings(); });
    connect(m_model.get(), &HomeModel::projectInfoRequested, this, [this] { openProjectInfo(); });
    connect(m_model.get(), &HomeModel::settingsRequested, this,
            [this] { pushNetworkPage(NetworkPageModel::Assistant); });
    // The signals report only later changes, so the initial state has to be drawn once by hand.
    redraw();
}

CoachHome::~CoachHome()
{
    // The model is closed while the widgets and the other models still exist, so anything it sets
    // off can still reach them.
    m_model->close();
    // The views go before the models they draw, and every screen before the link it borrows.
    qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    m_shared = nullptr;
    // These models were built on m_model or its link. Resetting them here, while m_model is still
    // alive, keeps the order independent of how the members are declared.
    m_sharedModel.reset();
    m_sidebar.reset();
    m_vscodeChats.reset();
}

QWidget *CoachHome::buildStudio()
{
    auto *studio = new QWidget;
    studio->setObjectName(QStringLiteral("studio"));
    auto *column = new QVBoxLayout(studio);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildTopBar());
    // The version appears in one of two places: this strip under the bar when the labels are
    // hidden, or the bar itself when they are shown. applyWidth() switches between them.
    m_versionStrip = new QWidget;
    m_versionStrip->setFixedHeight(versionStripHeight);
    auto *versionRow = new QHBoxLayout(m_versionStrip);
    versionRow->setContentsMargins(12, 0, 12, 0);
    versionRow->addStretch(1);
    auto *version = new DesktopVersionLabel;
    version->setObjectName(QStringLiteral("version-under-bar"));
    versionRow->addWidget(version);
    column->addWidget(m_versionStrip);

    // The body starts with the work page alone, at index 0. redraw() appends the learning page on
    // first use, which gives it index 1 and so matches its segment number.
    m_body = new QStackedWidget;
    auto *work = new QWidget;
    auto *workColumn = new QVBoxLayout(work);
    workColumn->setContentsMargins(12, 0, 12, 12);
    workColumn->setSpacing(8);
    m_connectionSlot = new QWidget;
    // A layout constructed with a widget installs itself on it and is owned by it, so the pointer
    // need not be kept; redrawConnection() reaches it through layout().
    new QVBoxLayout(m_connectionSlot);
    m_connectionSlot->layout()->setContentsMargins(0, 0, 0, 0);
    workColumn->addWidget(m_connectionSlot);
    m_noticeSlot = new QWidget;
    new QVBoxLayout(m_noticeSlot);
    m_noticeSlot->layout()->setContentsMargins(0, 0, 0, 0);
    workColumn->addWidget(m_noticeSlot);
    m_strip = buildStrip();
    workColumn->addWidget(m_strip);

    // There are two sidebars over the same sidebar model: this one sits in the panels, the other
    // in the drawer. Sharing the model lets both show the same projects and chats.
    m_navigation = buildNavigation();
    m_conversation = new ConversationPane(*m_model, [this] { openDrawer(); }, [this] { m_sidebar->newProject(); });
    m_result = new ResultPanel(*m_model);
    m_panels = new WorkspacePanels(m_model->layout(), m_navigation, m_conversation, m_result, true);
    m_panels->setObjectName(QStringLiteral("workspace-panels-flex"));
    workColumn->addWidget(m_panels, 1);
    m_body->addWidget(work);
    column->addWidget(m_body, 1);

    // The drawer is a child of the studio but belongs to no layout, so it floats over the content.
    // Its geometry therefore has to be set by hand, in openDrawer() and again in applyWidth().
    m_drawer = new QWidget(studio);
    m_drawer->setObjectName(QStringLiteral("navigation-drawer"));
    // A plain child widget does not paint a background by itself; without this the panels
    // underneath would show through the drawer.
    m_drawer->setAutoFillBackground(true);
    auto *drawerColumn = new QVBoxLayout(m_drawer);
    drawerColumn->setContentsMargins(0, 0, 0, 0);
    auto *drawerHead = new QHBoxLayout;
    drawerHead->addStretch(1);
    QToolButton *closeDrawerButton = barButton(Glyph::Close, QStringLiteral("Закрыть список"), QStringLiteral("close-drawer"));
    connect(closeDrawerButton, &QToolButton::clicked, this, [this] { closeDrawer(); });
    drawerHead->addWidget(closeDrawerButton);
    drawerColumn->addLayout(drawerHead);
    m_drawerNavigation = buildNavigation();
    drawerColumn->addWidget(m_drawerNavigation, 1);
    m_drawer->hide();
    return studio;
}

QWidget *CoachHome::buildTopBar()
{
    m_topBar = new QWidget;
    m_topBar->setObjectName(QStringLiteral("top-bar"));
    m_topBar->setFixedHeight(topBarHeight);
    // The bar drops its labels below 651 pixels itself: it sets no minimum width of the window.
    m_topBar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(m_topBar);
    row->setContentsMargins(16, 0, 12, 0);
    row->setSpacing(8);
    row->addWidget(new GlyphLabel(Glyph::Puzzle, 28, DefaultLook::accent));
    m_brand = new QLabel(QStringLiteral("Kelvaro"));
    m_brand->setObjectName(QStringLiteral("brand"));
    m_brand->setFont(sizedFont(m_brand->font(), 20, true));
    row->addWidget(m_brand);
    row->addSpacing(8);

    auto *group = new QButtonGroup(m_topBar);
    group->setExclusive(true);
    // The position in this array is the segment number throughout: the button group's id, the
    // value given to setSegment(), the index in m_segments and the page of m_body. Reordering the
    // entries means reordering the pages.
    const struct
    {
        Glyph glyph;
        QString label;
    } segments[] = {{Glyph::ChatBubble, QStringLiteral("Моя среда")}, {Glyph::Compass, QStringLiteral("Учиться")}};
    for (int index = 0; index < 2; ++index) {
        QToolButton *segment = barButton(segments[index].glyph, segments[index].label, QStringLiteral("segment-%1").arg(index));
        segment->setText(segments[index].label);
        segment->setCheckable(true);
        segment->setAutoRaise(false);
        group->addButton(segment, index);
        // Connected to clicked rather than toggled, because redraw() calls setChecked() itself. A
        // toggled handler would feed that back into setSegment().
        connect(segment, &QToolButton::clicked, this, [this, index] { m_model->setSegment(index); });
        row->addWidget(segment);
        m_segments.push_back(segment);
    }
    row->addStretch(1);

    QToolButton *shared = barButton(Glyph::Forum, QStringLiteral("Общий чат сети"), QStringLiteral("shared-chat"));
    // The shared model is looked up when the task runs, not when the bar is built: buildTopBar()
    // is called before m_shared exists, and the destructor resets the model before the home is
    // gone.
    connect(shared, &QToolButton::clicked, this, [this] {
        m_model->guard([this]() -> QCoro::Task<> {
            if (m_sharedModel)
                co_await m_sharedModel->requestShared();
        });
    });
    QToolButton *documents = barButton(Glyph::Article, QStringLiteral("Документы"), QStringLiteral("documents"));
    connect(documents, &QToolButton::clicked, this, [this] { pushDocuments(); });
    QToolButton *account = barButton(Glyph::Person, QStringLiteral("Аккаунт ORVENDAL"), QStringLiteral("account"));
    connect(account, &QToolButton::clicked, this,
            [this] { pushNetworkPage(NetworkPageModel::MyNetwork); });
    m_barVersion = new DesktopVersionLabel;
    m_barVersion->setObjectName(QStringLiteral("version-in-bar"));
    m_settings = barButton(Glyph::Settings, QStringLiteral("Настройки Kelvaro"), QStringLiteral("settings"));
    connect(m_settings, &QToolButton::clicked, this,
            [this] { pushNetworkPage(NetworkPageModel::Assistant); });
    QToolButton *chats = barButton(Glyph::ChatBubble, QStringLiteral("Чаты VS Code"), QStringLiteral("vscode-chats"));
    connect(chats, &QToolButton::clicked, this,
            [this] { pushNetworkPage(NetworkPageModel::Chats); });
    row->addWidget(shared);
    row->addWidget(documents);
    row->addWidget(account);
    row->addWidget(m_barVersion);
    row->addWidget(m_settings);
    row->addWidget(chats);
    return m_topBar;
}

QWidget *CoachHome::buildStrip()
{
    auto *strip = new QWidget;
    strip->setObjectName(QStringLiteral("explanatory-strip"));
    auto *column = new QVBoxLayout(strip);
    column->setContentsMargins(0, 0, 0, 8);
    // Its chips go onto another line when the conversation is narrow, never widening the window.
    auto *row = new WrappingRow(8);
    column->addLayout(row);
    for (const StripChip &chip : stripChips) {
        QPushButton *button = styledButton(QString::fromUtf8(chip.label), "outlined");
        button->setIcon(glyphIcon(chip.glyph, button));
        const QString title = QString::fromUtf8(chip.label);
        const QString text = QString::fromUtf8(chip.text);
        // The handler copies the title and text, since both locals end with this pass of the loop.
        connect(button, &QPushButton::clicked, this, [this, title, text] { showDetails(window(), title, text); });
        row->addWidget(button);
    }
    return strip;
}

ProjectSidebar *CoachHome::buildNavigation()
{
    // The same callback serves both sidebars. For the docked one the drawer is already hidden, so
    // closing it changes nothing. The callback dereferences m_drawer, which buildStudio() creates
    // after the first sidebar, so a sidebar must not call it from its constructor.
    return new ProjectSidebar(*m_sidebar, *m_vscodeChats, [this] { closeDrawer(); });
}

void CoachHome::openChatSettings()
{
    showChatModelSettings(this, *m_model);
}

void CoachHome::openProjectInfo()
{
    showProjectInfo(this, *m_model);
}

// Does nothing when the home is not inside a page stack or when no trainer factory has been set;
// an empty std::function would throw if it were called.
void CoachHome::openTrainer()
{
    PageStack *stack = PageStack::of(this);
    if (!stack || !m_makeTrainer)
        return;
    stack->push(m_makeTrainer(), QStringLiteral("Тренажёры и памятки"));
}

void CoachHome::redraw()
{
    const int segment = m_model->segment();
    // The learning segment is made when first opened: the first window need not wait for it.
    if (segment == learningSegment && !m_learning) {
        m_learning = new LearningView(*m_sidebar, [this] { openTrainer(); });
        m_body->addWidget(m_learning);
    }
    // Comes after the learning page has been added, because a stacked widget ignores an index for
    // which it has no page.
    m_body->setCurrentIndex(segment);
    // The sign is tested before the cast: a segment of -1 converted to size_t would become a huge
    // number.
    if (segment >= 0 && std::size_t(segment) < m_segments.size())
        m_segments[std::size_t(segment)]->setChecked(true);
    const bool linked = m_model->link().connected();
    // The mask keeps the low 24 bits and so drops an alpha byte, and the field is padded to six
    // digits: 0xFF0A2B3C becomes "color: #0a2b3c;". Without the padding the leading zero would be
    // lost and the colour would be misread. With no link the sheet is empty and the button returns
    // to its normal look.
    const QString settingsStyle =
        linked ? QStringLiteral("color: #%1;").arg(skinColor(this, DefaultLook::accent) & 0xFFFFFF, 6, 16, QLatin1Char('0'))
               : QString();
    // Restyling repaints the button: only a change of the link does it, not each streamed delta.
    if (m_settings->property("linked") != QVariant(linked) || m_settings->styleSheet() != settingsStyle) {
        m_settings->setIcon(glyphIcon(Glyph::Settings, m_settings));
        m_settings->setProperty("linked", linked);
        m_settings->setStyleSheet(settingsStyle);
        m_settings->setIcon(glyphIcon(Glyph::Settings, m_settings));
    }
    // The slots are brought up to date before applyWidth(), which rebuilds the connection slot
    // once more only if the width has changed since it was last applied.
    redrawConnection();
    redrawNotice();
    m_strip->setVisible(!m_model->layout().focusMode());
    m_conversation->redraw();
    m_result->redraw();
    applyWidth();
}

// Builds a signature of the state behind the card and returns early when it matches the last one.
// The changed signal can arrive in quick succession, and replacing the buttons each time would
// take focus and hover away from the user.
void CoachHome::redrawConnection()
{
    const bool shown = m_model->showsConnection();
    const bool full = HomeModel::fullConnectionCard(width());
    const KelvaroControllerState &state = m_controller.state();
    // For a wide window that is neither connected nor connecting and offers no sign-in check, this
    // reads "1|", the connect label, then "|0|0|0". A hidden card has the empty signature, which
    // no visible card can have because the separators are always there.
    const QString signature = shown ? QStringLiteral("%1|%2|%3|%4|%5")
                                          .arg(full)
                                          .arg(m_model->connectLabel())
                                          .arg(state.connected)
                                          .arg(state.connecting)
                                          .arg(m_model->showsCheckSignIn())
                                    : QString();
    if (signature == m_connectionState)
        return;
    // Remembered before the slot is emptied, so the early return for a hidden card below also
    // leaves the right state behind.
    m_connectionState = signature;
    clearLayout(m_connectionSlot->layout());
    m_connectionSlot->setVisible(shown);
    if (!shown)
        return;
    QPushButton *connectButton = styledButton(m_model->connectLabel(), "filled");
    connectButton->setObjectName(QStringLiteral("connect"));
    connectButton->setEnabled(m_model->connectEnabled());
    connectButton->setIcon(glyphIcon(Glyph::Link, connectButton));
    // The guard receives a function that starts the task, not a running task, so connecting begins
    // inside the guard. HomeModel::failed is what the constructor shows as a snack bar.
    connect(connectButton, &QPushButton::clicked, this, [this] { m_model->guard([this] { return m_model->connect(); }); });
    QWidget *connectWidget = connectButton;
    if (state.connecting) {
        // A small running indicator in place of the link icon.
        auto *busy = new QWidget;
        auto *busyRow = new QHBoxLayout(busy);
        busyRow->setContentsMargins(0, 0, 0, 0);
        auto *progress = new QProgressBar;
        // Equal minimum and maximum put a QProgressBar into its indeterminate form, which suits a
        // wait of unknown length.
        progress->setRange(0, 0);
        progress->setFixedSize(18, 18);
        progress->setTextVisible(false);
        connectButton->setIcon(QIcon());
        busyRow->addWidget(progress);
        busyRow->addWidget(connectButton);
        // From here on the layouts use connectWidget, which is either the bare button or the box
        // around it, so both card forms show the indicator without handling it themselves.
        connectWidget = busy;
    }
    // The narrow form keeps only the connect button and a way into the settings; the title,
    // explanation, help and sign-in check belong to the full card.
    if (!full) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("connection-row"));
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 4, 0, 4);
        rowLayout->addWidget(connectWidget);
        QToolButton *setup = barButton(Glyph::Settings, QStringLiteral("Настроить связь"), QStringLiteral("connection-settings"));
        connect(setup, &QToolButton::clicked, this,
                [this] { pushNetworkPage(NetworkPageModel::Assistant); });
        rowLayout->addWidget(setup);
        rowLayout->addStretch(1);
        m_connectionSlot->layout()->addWidget(row);
        return;
    }
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setSpacing(16);
    row->addWidget(new GlyphLabel(Glyph::Touch, 36, DefaultLook::accent), 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    auto *title = new QLabel(m_model->connectionTitle());
    title->setObjectName(QStringLiteral("connection-title"));
    title->setFont(sizedFont(title->font(), 17, true));
    title->setWordWrap(true);
    column->addWidget(title);
    column->addWidget(styledParagraph(m_model->connectionText()));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(connectWidget);
    QPushButton *help = styledButton(QStringLiteral("Как подключить аккаунт"), "text");
    connect(help, &QPushButton::clicked, this,
            [this] { showDetails(window(), HomeModel::connectionHelpTitle, HomeModel::connectionHelpText); });
    buttons->addWidget(help);
    if (m_model->showsCheckSignIn()) {
        QPushButton *check = styledButton(QStringLiteral("Я вошёл — проверить"), "outlined");
        check->setObjectName(QStringLiteral("check-sign-in"));
        connect(check, &QPushButton::clicked, this,
                [this] { m_model->guard([this]() -> QCoro::Task<> { co_await m_controller.account(); }); });
        buttons->addWidget(check);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    row->addLayout(column, 1);
    auto *card = new Panel(content, DefaultLook::softGreen, 16);
    card->setObjectName(QStringLiteral("connection-card"));
    m_connectionSlot->layout()->addWidget(card);
}

// Works like redrawConnection(), with the notice text itself as the remembered state. Comparing
// optionals covers each case: appearing, changing and disappearing rebuild the slot, while the
// same text twice leaves it alone.
void CoachHome::redrawNotice()
{
    const std::optional<QString> notice = m_model->notice();
    if (notice == m_noticeShown)
        return;
    m_noticeShown = notice;
    clearLayout(m_noticeSlot->layout());
    m_noticeSlot->setVisible(notice.has_value());
    if (!notice)
        return;
    auto *line = new SkinnedBox(DefaultLook::warmWarning, 10, false);
    line->setObjectName(QStringLiteral("notice-line"));
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(12, 6, 6, 6);
    auto *text = new ElidedLabel(*notice, 4);
    text->setObjectName(QStringLiteral("notice-text"));
    row->addWidget(text, 1);
    QToolButton *more = barButton(Glyph::Info, QStringLiteral("Подробности"), QStringLiteral("notice-details"));
    // Copied for the handler, which outlives the local optional. The label may shorten the notice,
    // so the details dialog is where the whole text can be read.
    const QString full = *notice;
    connect(more, &QToolButton::clicked, this, [this, full] { showDetails(window(), QStringLiteral("Что случилось"), full); });
    QToolButton *hide = barButton(Glyph::Close, QStringLiteral("Скрыть сообщение"), QStringLiteral("notice-hide"));
    connect(hide, &QToolButton::clicked, this, [this] { m_model->dismissNotice(); });
    row->addWidget(more, 0, Qt::AlignTop);
    row->addWidget(hide, 0, Qt::AlignTop);
    m_noticeSlot->layout()->addWidget(line);
}

// Applies what depends on the window's width. It is reached from every redraw as well as from
// resizing, so the costlier steps below first compare with what is already in place.
void CoachHome::applyWidth()
{
    const int available = width();
    const bool wide = HomeModel::wideLayout(available);
    const bool labels = HomeModel::showsLabels(available);
    m_brand->setVisible(labels);
    for (QToolButton *segment : m_segments)
        segment->setToolButtonStyle(labels ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    m_barVersion->setVisible(labels);
    m_versionStrip->setVisible(!labels);
    if (m_panels->docked() != wide)
        m_panels->setDocked(wide);
    m_conversation->setWide(wide);
    // In the wide layout the sidebar is docked, so an open drawer would show the same list a
    // second time.
    if (wide)
        closeDrawer();
    // Clearing the signature makes redrawConnection() rebuild a visible card. Redraws at an
    // unchanged width skip this, which keeps the signature's early return effective.
    if (available != m_appliedWidth) {
        m_appliedWidth = available;
        // The card's two forms change at 700 pixels.
        m_connectionState.clear();
        redrawConnection();
    }
    // Being outside any layout, an open drawer has to follow the resize here. It takes 300 pixels,
    // or the whole width in a narrower window: at 260 it is 260 wide.
    if (m_drawer->isVisible())
        m_drawer->setGeometry(0, 0, std::min(drawerWidth, available), m_drawer->parentWidget()->height());
}

// A resize brings no model signal, so the width is applied here directly, without the rest of
// redraw().
void CoachHome::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyWidth();
}

// isVisible() is also false while a parent is hidden, so a drawer left open on a page that is not
// showing counts as closed.
bool CoachHome::drawerOpen() const
{
    return m_drawer->isVisible();
}

// Ignored in the wide layout, where the sidebar is already docked.
void CoachHome::openDrawer()
{
    if (HomeModel::wideLayout(width()))
        return;
    // Placed before it is shown, because applyWidth() skips a hidden drawer and its geometry may
    // date from an earlier window size.
    m_drawer->setGeometry(0, 0, std::min(drawerWidth, width()), m_drawer->parentWidget()->height());
    m_drawer->raise();
    m_drawer->show();
}

void CoachHome::closeDrawer()
{
    m_drawer->hide();
}

// Opens the network page at the given NetworkPageModel section, or does nothing outside a page
// stack. The page works on this home's link and controller and owns neither, so it must not
// outlive the home.
void CoachHome::pushNetworkPage(int section)
{
    PageStack *stack = PageStack::of(this);
    if (!stack)
        return;
    // The page's own title bar, with its back, is the only one.
    stack->push(new NetworkPage(m_model->link(), m_controller, m_clock,
                                NetworkPageModel::Options{.phoneLayout = false, .initialSection = section}));
}

void CoachHome::pushDocuments()
{
    PageStack *stack = PageStack::of(this);
    if (!stack)
        return;
    // absolutePath() gives the folder that contains the controller's directory: "/data/studio"
    // yields "/data". The document services thus work from the level above the profile.
    const QString data = QFileInfo(m_controller.state().directory).absolutePath();
    // Guarded because the workbench keeps the callback and may run it after the home has closed
    // its model; the request then fails with a text instead of touching a destroyed object.
    const QPointer<HomeModel> model(m_model.get());
    auto *workbench = new DocumentWorkbench(std::make_shared<DocumentWorkerServices>(data), m_model->mayAskDocuments(),
                                            [model](QString prompt, QStringList ids) -> QCoro::Task<> {
                                                if (!model)
                                                    throw Failure(QStringLiteral("Студия закрыта"));
                                                co_await model->askDocuments(prompt, ids);
                                            });
    QPointer<PageStack> guardedStack(stack);
    // The home is the context object, so the connection ends with it. The stack has a lifetime of
    // its own and is therefore guarded separately.
    connect(workbench, &DocumentWorkbench::closeRequested, this, [guardedStack] {
        if (guardedStack)
            guardedStack->pop();
    });
    stack->push(workbench, QStringLiteral("Документы"));
}

} // namespace brevanta
