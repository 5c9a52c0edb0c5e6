/*
 * Puts together the studio's home window for pictures, over a controller whose fields are filled
 * in by hand. scriptedController sets the state that a scene starts from, then homeShowcase builds
 * the home on it and applies the scene's own change: a side panel, a segment, a drawer or a
 * dialog. The drawer and the dialogs are opened by a timer, once the event loop is running. Only
 * the two dialog scenes set `target`; for the others it keeps the value the caller gave it.
 */
#include "home_showcase.h"

#include "app/design/kit/page_stack.h"
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/studio/home/coach_home.h"
#include "app/studio/home/project_sidebar_model.h"
#include "app/studio/home/workspace_layout.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <memory>

namespace brevanta {

namespace {

// The controller outlives the window: both go when the process ends.
test::ControllerHarness &scriptedController(const QString &dataDirectory, const QString &scene)
{
    // The folder made below carries the same id as the first project, which is also the selected
    // one.
    const QString profile = dataDirectory + QStringLiteral("/studio");
    QDir().mkpath(profile + QStringLiteral("/projects/project-1"));
    auto *controller = new test::ControllerHarness(profile);
    KelvaroProject calculator{QStringLiteral("project-1"), QStringLiteral("Калькулятор с историей")};
    calculator.exampleName = QStringLiteral("Калькулятор с историей");
    // The talk ends with a user message that has no answer yet, which suits the busy state given
    // to the later scenes.
    calculator.messages = {
        {{"role", "user"}, {"itemId", "u1"}, {"text", "Хочу калькулятор с историей. Сделай рабочую версию и помоги мне её проверить."}},
        {{"role", "assistant"}, {"itemId", "a1"}, {"phase", "commentary"}, {"text", "Смотрю папку проекта: она пока пустая."}},
        {{"role", "assistant"},
         {"itemId", "a2"},
         {"phase", "final_answer"},
         {"text", "Готово: index.html, style.css и app.js. Выражения разбираются без eval, история хранится в браузере."}},
        {{"role", "user"}, {"itemId", "u2"}, {"text", "Добавь тёмную тему и кнопку очистки истории."}},
    };
    // `calculator` is moved from and must not be read after this line. The selection below goes by
    // id, so the order of the projects does not affect it.
    controller->projects.push_back(std::move(calculator));
    controller->projects.push_back(KelvaroProject{QStringLiteral("project-2"), QStringLiteral("Мои расходы")});
    controller->selectedId = QStringLiteral("project-1");
    // These two scenes leave early, with a connected helper and no running work, files or approval
    // to distract from what they show.
    if (scene == QLatin1String("studio-learning") || scene == QLatin1String("studio-new-project")) {
        controller->connected = true;
        controller->authenticated = true;
        controller->phase = QStringLiteral("Codex подключён. Можно разговаривать");
        return *controller;
    }
    // The connection flags are left as the harness sets them; only the phase text changes.
    if (scene == QLatin1String("studio-offline")) {
        controller->phase = QStringLiteral("Начнём со связи с помощником");
        return *controller;
    }
    // Reached by the remaining scenes and by an unknown name. The busy flag, the phase text and
    // the pending request tell one story, a command held until the user approves it, so they
    // should be changed together.
    controller->connected = true;
    controller->authenticated = true;
    controller->busy = true;
    controller->model = QStringLiteral("gpt-5.1-codex");
    controller->phase = QStringLiteral("Codex ждёт вашего ответа");
    controller->files = {QStringLiteral("index.html"), QStringLiteral("style.css"), QStringLiteral("app.js")};
    controller->workItems = {
        {{"type", "commandExecution"}, {"command", "ls"}, {"exitCode", 0}, {"aggregatedOutput", "index.html\n"}},
        {{"type", "fileChange"}, {"changes", "style.css"}, {"status", "completed"}},
    };
    controller->pendingRequests = {
        {{"id", "r1"},
         {"method", "item/commandExecution/requestApproval"},
         {"params", {{"reason", "Нужно проверить страницу"}, {"command", "python3 -m http.server"}}}},
    };
    return *controller;
}

} // namespace

QWidget *homeShowcase(const QString &scene, const QString &dataDirectory, std::function<QWidget *()> &target)
{
    test::ControllerHarness &controller = scriptedController(dataDirectory, scene);
    // The home needs a link, but no relay is started here: the address is on this machine and
    // nothing in this scene serves it.
    auto link = std::make_unique<NetworkLink>(linkHostFor(controller), QUrl(QStringLiteral("https://127.0.0.1:9/kelvaro/")));
    auto *home = new CoachHome(controller, std::move(link), Clock::system(), [](QString) -> QCoro::Task<> { co_return; });
    // The result panel beside the conversation.
    if (scene == QLatin1String("studio-home"))
        home->model().layout().toggleSecondary();
    // The wait gives the caller time to show and size the window. With `home` as the timer's
    // context, the call is dropped if the home is destroyed first.
    if (scene == QLatin1String("studio-drawer"))
        QTimer::singleShot(300, home, [home] { home->openDrawer(); });
    if (scene == QLatin1String("studio-learning"))
        home->model().setSegment(1);
    if (scene == QLatin1String("studio-new-project")) {
        // The task is not awaited, so the timer's callback returns while the dialog is still
        // waiting for its user.
        QTimer::singleShot(300, home, [home] { QCoro::Task<> asking = home->sidebar().newProject(); });
        // The dialog does not exist yet, so the caller gets a function to call later. It returns
        // null for as long as no modal window is open.
        target = [] { return QApplication::activeModalWidget(); };
    }
    if (scene == QLatin1String("studio-chat-settings")) {
        // Emits the model's signal directly, which takes the same path as a request made in the
        // window.
        QTimer::singleShot(300, home, [home] { emit home->model().chatSettingsRequested(); });
        target = [] { return QApplication::activeModalWidget(); };
    }
    return new PageStack(home);
}

} // namespace brevanta
