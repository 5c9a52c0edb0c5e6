// Shows the "Задания по расписанию" page, which the assistant settings page will link to, for
// tools/screenshots: three jobs, one of them in the open chat, and a run journal that holds an
// unknown run.
//   brevanta_automation_showcase [page|form]
// "form" shows the add form open over the page, partly filled in. BREVANTA_SCREENSHOT and its
// companions work as in the program.
#include "app/common/json.h"
#include "app/design/appearance/appearance_app.h"
#include "app/design/appearance/appearance_controller.h"
#include "app/host/screenshot_request.h"
#include "app/integrations/scheduled_job.h"
#include "app/studio/integration_settings/automation_settings.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/files.h"

#include <QApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcessEnvironment>
#include <QTimer>

#include <algorithm>
#include <filesystem>

namespace brevanta {
namespace {

namespace fs = std::filesystem;

QString inHours(double hours)
{
    const qint64 ms = QDateTime::currentMSecsSinceEpoch() + static_cast<qint64>(hours * 3'600'000);
    return isoMicrosText((ms - ms % 60'000) * 1000);
}

Json job(const char *id, const char *title, const char *prompt, const char *project, Json interval, bool enabled, double hours)
{
    return {{"id", id},
            {"title", title},
            {"prompt", prompt},
            {"project_id", project},
            {"thread_id", std::string("th-") + project},
            {"next_at", inHours(hours)},
            {"interval_seconds", std::move(interval)},
            {"enabled", enabled}};
}

Json run(const char *id, const char *jobId, const char *title, const char *status, double hours)
{
    return {{"id", id},          {"job_id", jobId},        {"title", title}, {"thread_id", "th-site"}, {"turn_id", nullptr},
            {"due_at", inHours(hours)}, {"started_at", inHours(hours)}, {"status", status}};
}

void prepare(const fs::path &profile)
{
    const Json journal{
        {"schema", 1},
        {"jobs",
         {job("job-build", "Проверка сборки", "Собери проект и перечисли предупреждения компилятора.", "site", 3600, true, 0.5),
          job("job-digest", "Сводка за день", "Кратко опиши изменения в папке отчётов за сутки.", "reports", 86400, true, 9),
          job("job-once", "Разовый отчёт", "Проверь ссылки на странице контактов.", "site", nullptr, false, -3)}},
        {"runs",
         {run("run-1", "job-build", "Проверка сборки", "completed", -1.5), run("run-2", "job-digest", "Сводка за день", "expired", -15),
          run("run-3", "job-once", "Разовый отчёт", "unknown", -3)}}};
    test::writeWithFolders(profile / "automations.json", plainJson(journal));
}

} // namespace
} // namespace brevanta

int main(int argc, char **argv)
{
    using namespace brevanta;
    QApplication application(argc, argv);
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString data = environment.value(QStringLiteral("KELVARO_DATA_DIR"));
    const QString profile = data + QStringLiteral("/studio");
    prepare(profile.toStdString());
    AppearanceController appearance(data);
    appearance.load();
    test::ControllerHarness controller(profile);
    controller.projects.push_back(KelvaroProject{QStringLiteral("site"), QStringLiteral("Сайт студии")});
    controller.projects.back().threadId = QStringLiteral("th-site");
    controller.projects.push_back(KelvaroProject{QStringLiteral("reports"), QStringLiteral("Отчёты")});
    controller.projects.back().threadId = QStringLiteral("th-reports");
    controller.selectedId = QStringLiteral("site");
    auto *page = new AutomationSettings(controller);
    AppearanceApp frame(&appearance, page, std::nullopt, QStringLiteral("Kelvaro"));
    frame.resize(1280, 800);
    frame.show();
    if (argc > 1 && QString::fromLocal8Bit(argv[1]) == QLatin1String("form")) {
        // Drawn inside the page's window, where the picture is taken.
        AutomationFormDialog *form = page->openForm();
        form->setWindowFlags(Qt::Widget);
        form->setParent(page);
        form->findChild<QLineEdit *>()->setText(QStringLiteral("Проверка ссылок"));
        form->findChild<QPlainTextEdit *>()->setPlainText(QStringLiteral("Проверь ссылки на странице контактов и перечисли битые."));
        form->setAutoFillBackground(true);
        form->show();
        // Kept centred while the screenshot tool resizes the window to its screen.
        auto *centring = new QTimer(form);
        QObject::connect(centring, &QTimer::timeout, form, [form, page] {
            form->resize(std::min(form->sizeHint().width(), page->width()), std::min(form->sizeHint().height(), page->height()));
            form->move((page->width() - form->width()) / 2, std::max(0, (page->height() - form->height()) / 2));
            form->raise();
        });
        centring->start(100);
    }
    scheduleScreenshot(environment, [&frame] { return &frame; });
    const int status = application.exec();
    controller.dispose();
    return status;
}
