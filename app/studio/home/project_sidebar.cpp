/*
 * Builds the navigation column and keeps its widgets in step with the home. Clicks and chat list
 * actions go down to ProjectSidebarModel, which runs the operations; nothing here changes a label
 * or an enabled state in answer to a click. The way back is HomeModel::changed, which leads to
 * sync(), where the whole pane is read again from the model. The model is held by reference and
 * must outlive the widget.
 */
#include "app/studio/home/project_sidebar.h"

#include "app/design/appearance/appearance_skin.h"
#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"
#include "app/host/kelvaro_controller.h"
#include "app/studio/conversation/conversation_sidebar.h"
#include "app/studio/home/home_model.h"
#include "app/studio/home/project_sidebar_model.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

namespace brevanta {

namespace {

constexpr QRgb linkedGreen = 0xFF2E7D32;

QPushButton *paneButton(const QString &label, const char *variant, std::optional<Glyph> glyph, const QString &name)
{
    QPushButton *button = styledButton(label, variant);
    button->setObjectName(name);
    // Without a glyph the button keeps its text alone, as "Отключить" does.
    if (glyph)
        button->setIcon(glyphIcon(*glyph, button));
    return button;
}

} // namespace

ProjectSidebar::ProjectSidebar(ProjectSidebarModel &model, VscodeChatCatalogue &chats, std::function<void()> afterSuccess,
                               QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("project-sidebar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);

    m_newProject = paneButton(QStringLiteral("Новая идея"), "outlined", Glyph::Add, QStringLiteral("new-project"));
    // A QCoro task starts running when it is called and carries on after its Task object is
    // destroyed. The handler can therefore drop the local and return to the event loop while the
    // name question is still open.
    connect(m_newProject, &QPushButton::clicked, this, [this] { QCoro::Task<> asking = m_model.newProject(); });
    column->addWidget(m_newProject);
    m_openFolder = paneButton(QStringLiteral("Подключить папку"), "outlined", Glyph::Folder, QStringLiteral("open-folder"));
    connect(m_openFolder, &QPushButton::clicked, this, [this] { QCoro::Task<> asking = m_model.openExistingDirectory(); });
    column->addWidget(m_openFolder);

    // The actions capture the model rather than this widget, so a switch still waiting for an
    // answer does not reach back into the pane. The model has to live as long as the chat list can
    // call them.
    ProjectSidebarModel *owner = &m_model;
    ConversationSidebarModel::Actions actions;
    actions.select = [owner](Json row) { return owner->openSidebarChat(std::move(row)); };
    actions.history = [owner](Json row) { return owner->readHistory(std::move(row)); };
    actions.afterSuccess = std::move(afterSuccess);
    m_chats = new ConversationSidebar(chats, std::move(actions));
    // The stretch of 1 gives the list the spare height, which keeps the status row and the buttons
    // under it at the bottom.
    column->addWidget(m_chats, 1);

    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    column->addWidget(divider);
    auto *statusRow = new QHBoxLayout;
    m_statusIcons = new QWidget;
    auto *icons = new QHBoxLayout(m_statusIcons);
    icons->setContentsMargins(0, 0, 0, 0);
    // Both icons are created once and share one container; sync() shows one and hides the other,
    // so a change of connection builds no widgets.
    m_linked = new GlyphLabel(Glyph::Link, 18, linkedGreen);
    m_unlinked = new GlyphLabel(Glyph::LinkOff, 18, DefaultLook::mutedText);
    icons->addWidget(m_linked);
    icons->addWidget(m_unlinked);
    statusRow->addWidget(m_statusIcons);
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("agent-status"));
    m_status->setWordWrap(true);
    statusRow->addWidget(m_status, 1);
    column->addLayout(statusRow);

    m_disconnect = paneButton(QStringLiteral("Отключить"), "text", std::nullopt, QStringLiteral("disconnect-agent"));
    connect(m_disconnect, &QPushButton::clicked, this, [this] { m_model.disconnectAgent(); });
    column->addWidget(m_disconnect, 0, Qt::AlignLeft);
    QPushButton *settings =
        paneButton(QStringLiteral("Настройки помощника"), "text", Glyph::Settings, QStringLiteral("assistant-settings"));
    connect(settings, &QPushButton::clicked, this, [this] { QCoro::Task<> opening = m_model.openSettings(); });
    column->addWidget(settings, 0, Qt::AlignLeft);

    connect(&m_model.home(), &HomeModel::changed, this, &ProjectSidebar::sync);
    // The first fill is done by hand, since changed may not fire for a while. It has to stay last:
    // sync() uses the chat list, the icons, the status label and the buttons created above.
    sync();
}

void ProjectSidebar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(skinColor(this, DefaultLook::white)));
}

// Takes no argument and remembers nothing between calls: every value is read from the model again,
// so an extra call is harmless and a missed signal is made good by the next one.
void ProjectSidebar::sync()
{
    ConversationSidebarModel &list = m_chats->model();
    // The home changes with every streamed delta: the list is told only what changed.
    JsonArray rows = m_model.projectRows();
    if (rows != list.projects())
        list.setProjects(std::move(rows));
    const std::optional<QString> selected = m_model.home().controller().state().selectedId;
    if (selected != list.selectedId())
        list.setSelectedId(selected);
    // Compared first, like the rows and the selection above, so that an unchanged value does not
    // reach the list's setter.
    if (m_model.switchingAllowed() != list.switchingAllowed())
        list.setSwitchingAllowed(m_model.switchingAllowed());
    m_newProject->setEnabled(m_model.newProjectEnabled());
    m_openFolder->setEnabled(m_model.openFolderEnabled());
    const bool connected = m_model.agentConnected();
    m_linked->setVisible(connected);
    m_unlinked->setVisible(!connected);
    m_status->setText(m_model.statusText());
    m_disconnect->setVisible(m_model.showsDisconnect());
    m_disconnect->setEnabled(m_model.disconnectEnabled());
}

} // namespace brevanta
