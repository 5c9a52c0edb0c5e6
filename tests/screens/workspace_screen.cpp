// The work surface as the studio home will show it: the chat list with five rows, a
// conversation with one card of each kind, and the project pane, in the theme of the data
// directory's appearance file. BREVANTA_SCREENSHOT names the PNG to save once the window has
// been shown for BREVANTA_SCREENSHOT_DELAY_MS; without it the window stays open.
#include "app/design/appearance/appearance_app.h"
#include "app/design/appearance/appearance_controller.h"
#include "app/design/kit/design_components.h"
#include "app/design/kit/elided_label.h"
#include "app/design/kit/page_storage.h"
#include "app/studio/conversation/conversation_sidebar.h"
#include "app/studio/conversation/conversation_work_toggle.h"
#include "app/studio/home/workspace_layout.h"
#include "app/studio/home/workspace_panel_actions.h"
#include "app/studio/home/workspace_panels.h"
#include "tests/support/app/conversation_column.h"
#include "tests/support/app/scripted_vscode_chats.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using namespace brevanta;

QCoro::Task<bool> noSwitch(Json)
{
    co_return false;
}

JsonArray sampleProjects()
{
    return {
        {{"id", "project-1"}, {"name", "Расписание"}, {"title", "Страница расписания занятий"}, {"directory", nullptr},
         {"thread_id", "t-1"}},
        {{"id", "project-2"}, {"name", "Бот"}, {"title", nullptr}, {"directory", "/home/anna/projects/telegram-bot"},
         {"thread_id", "t-2"}},
        {{"id", "project-3"}, {"name", "Отчёт"}, {"title", "Сводка продаж за квартал"},
         {"directory", "/home/anna/Документы/отчёты"}, {"thread_id", nullptr}},
    };
}

JsonArray sampleChats()
{
    return {
        {{"id", "t-2"}, {"project_id", nullptr}, {"name", "Бот: ответы"}, {"directory", "/home/anna/projects/telegram-bot"},
         {"can_continue", true}},
        {{"id", "c-5"}, {"project_id", nullptr}, {"name", "Рефакторинг модуля оплаты"},
         {"directory", "/home/anna/work/shop"}, {"can_continue", true}},
        {{"id", "c-6"}, {"project_id", nullptr}, {"name", nullptr}, {"directory", "/home/anna/work/landing"},
         {"can_continue", false}},
    };
}

QWidget *dialog(WorkspaceLayout &layout, const ConversationKey &key, PageStorage &storage)
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(8, 8, 8, 0);
    auto *toolbar = new QHBoxLayout;
    auto *title = new ElidedLabel(QStringLiteral("Страница расписания занятий"), 1);
    title->setProperty("role", QStringLiteral("heading"));
    toolbar->addWidget(title, 1);
    toolbar->addWidget(new ConversationWorkToggle(layout, key, true));
    toolbar->addWidget(new WorkspacePanelActions(layout, true, true, {}, {}));
    column->addLayout(toolbar);
    column->addWidget(test::conversationColumn(test::messagesOfEveryKind(), &storage), 1);
    return page;
}

QWidget *projectPane()
{
    auto *pane = new QWidget;
    auto *column = new QVBoxLayout(pane);
    column->addWidget(new SectionTitle(QStringLiteral("Расписание"), QStringLiteral("Папка проекта: projects/project-1")));
    column->addStretch(1);
    return pane;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QString data = qEnvironmentVariable("KELVARO_DATA_DIR");
    AppearanceController appearance(data);
    appearance.load();

    PageStorage storage;
    WorkspaceLayout layout;
    layout.toggleSecondary();
    test::ScriptedVscodeChats chats;
    chats.setChats(sampleChats());
    auto *sidebar = new ConversationSidebar(chats, {noSwitch, noSwitch, {}}, &storage);
    sidebar->model().setProjects(sampleProjects());
    sidebar->model().setSelectedId(QStringLiteral("project-1"));

    const ConversationKey key{QStringLiteral("desktop"), QStringLiteral("project-1")};
    auto *panels = new WorkspacePanels(layout, sidebar, dialog(layout, key, storage), projectPane(), true);
    AppearanceApp frame(&appearance, panels, std::nullopt, QStringLiteral("Kelvaro"));
    frame.resize(1200, 800);
    frame.show();

    const QString screenshot = qEnvironmentVariable("BREVANTA_SCREENSHOT");
    if (!screenshot.isEmpty()) {
        const int delay = std::max(0, qEnvironmentVariableIntValue("BREVANTA_SCREENSHOT_DELAY_MS"));
        QTimer::singleShot(delay, &frame, [&] {
            const bool saved = frame.grab().save(screenshot);
            QCoreApplication::exit(saved ? 0 : 1);
        });
    }
    return application.exec();
}
