// Shows the document workbench with the stand-in document worker installed in KELVARO_DATA_DIR,
// for tools/screenshots: a text document opened, two values taken into the calculation and one
// result composed. The file dialog is a stand-in zenity that names the sample document.
// BREVANTA_SCREENSHOT and its companions work as in the program.
#include "app/common/programs.h"
#include "app/design/appearance/appearance_app.h"
#include "app/design/appearance/appearance_controller.h"
#include "app/design/appearance/appearance_font.h"
#include "app/design/appearance/appearance_theme.h"
#include "app/host/screenshot_request.h"
#include "app/studio/integration_settings/document_workbench.h"
#include "app/studio/integration_settings/document_worker_services.h"
#include "tests/support/app/tool_package_fixture.h"
#include "tests/support/files.h"

#include <QApplication>
#include <QProcessEnvironment>

#include <qcoro/qcorosignal.h>

#include <filesystem>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::ToolPackageFixture;

const char *sample = "Счёт № 17 от 3 марта\nПоставка бумаги: 1250.50\nДоставка: 300.00\nИтого к оплате: 1550.50";

// The stand-in worker, a sample document and a zenity that always chooses it.
void prepare(const fs::path &data)
{
    ToolPackageFixture(data, ToolPackageFixture::Kind::Documents,
                       std::map<std::string, std::string>{{"entry.py", ToolPackageFixture::fakeDocumentWorker()}});
    const Json result{{"id", "result-1"}, {"name", "Результат.txt"}, {"size", 96},
                      {"sources", Json::array({{{"name", "Счёт.txt"}, {"locator", "line:2"}, {"document_id", "Счёт.txt"}},
                                               {{"name", "Счёт.txt"}, {"locator", "line:3"}, {"document_id", "Счёт.txt"}}})}};
    const Json replies{{"list", {{"ok", true}, {"result", {{"artifacts", Json::array({result})}}}}},
                       {"compose", {{"ok", true}, {"result", result}}},
                       {"calculate", {{"ok", true}, {"result", {{"value", "1550.50"}, {"expression", "x1 + x2"}}}}}};
    test::writeWithFolders(data / "documents" / "replies.json", replies.dump());
    test::writeWithFolders(data / "samples" / "Счёт.txt", sample);
    const fs::path zenity = data / "samples" / "zenity";
    test::writeWithFolders(zenity, "#!/bin/sh\necho '" + (data / "samples" / "Счёт.txt").string() + "'\n");
    fs::permissions(zenity, fs::perms::owner_all);
    Programs::setOverride(QStringLiteral("zenity"), QString::fromStdString(zenity.string()));
}

QCoro::Task<> fill(DocumentWorkbenchModel *model)
{
    // The result list the screen asks for at start comes first.
    while (model->busy())
        co_await qCoro(model, &DocumentWorkbenchModel::changed);
    QCoro::Task<> opening = model->open();
    co_await std::move(opening);
    model->addInput(1);
    model->addInput(2);
    QCoro::Task<> computing = model->compute();
    co_await std::move(computing);
    QCoro::Task<> composing = model->compose();
    co_await std::move(composing);
}

} // namespace
} // namespace brevanta

int main(int argc, char **argv)
{
    using namespace brevanta;
    QApplication application(argc, argv);
    loadCourseSans();
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString data = environment.value(QStringLiteral("KELVARO_DATA_DIR"));
    prepare(data.toStdString());
    AppearanceController appearance(data);
    appearance.load();
    auto *screen = new DocumentWorkbench(std::make_shared<DocumentWorkerServices>(data), false, {});
    // Framed as the program frames its documents window: in CourseSans.
    AppearanceApp frame(&appearance, screen, materialTheme(courseSansFamily), QStringLiteral("Kelvaro"));
    frame.resize(1280, 800);
    frame.show();
    QCoro::Task<> filling = fill(screen->model());
    scheduleScreenshot(environment, [&frame] { return &frame; });
    return application.exec();
}
