// Shows the page «Отдельный браузер» for tools/screenshots over the stand-in browser service in
// this process: the browser on with two allowed sites, two open tabs and one navigation whose
// outcome is unknown. BREVANTA_SCREENSHOT and its companions work as in the program.
#include "app/design/appearance/appearance_app.h"
#include "app/design/appearance/appearance_controller.h"
#include "app/host/screenshot_request.h"
#include "app/studio/integration_settings/browser_settings.h"
#include "tests/support/app/browser_service_double.h"

#include <QApplication>
#include <QDir>
#include <QProcessEnvironment>

int main(int argc, char **argv)
{
    using namespace brevanta;
    QApplication application(argc, argv);
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString data = environment.value(QStringLiteral("KELVARO_DATA_DIR"));
    const QString directory = data + QStringLiteral("/browser");
    QDir().mkpath(directory);

    test::BrowserServiceDouble service(directory);
    service.enabled = true;
    service.origins = {QStringLiteral("https://docs.example.org"), QStringLiteral("https://shop.example.com")};
    service.openTab(QStringLiteral("https://docs.example.org"));
    service.openTab(QStringLiteral("https://shop.example.com"));
    service.unknown = {QStringLiteral("5f1c9a0e7b3d42c8a6e1f0b9d2c4e7a8135b79d2e4f6a8c0")};
    service.writeConnection();

    AppearanceController appearance(data);
    appearance.load();
    auto *page = new BrowserSettings(directory);
    page->model()->setAddress(QStringLiteral("https://shop.example.com/catalog"));
    AppearanceApp frame(&appearance, page, std::nullopt, QStringLiteral("Kelvaro"));
    frame.resize(1280, 800);
    frame.show();
    scheduleScreenshot(environment, [&frame] { return &frame; });
    return application.exec();
}
