// Shows the page «Мессенджеры и разрешения» for tools/screenshots over the stand-in messaging
// service in this process: Telegram connected, two allowed recipients, the results of a search in
// a chat and a send waiting for confirmation.
//   brevanta_messaging_showcase [top|end]
// "end" scrolls the page to its last sections. BREVANTA_SCREENSHOT and its companions work as in
// the program.
#include "app/design/appearance/appearance_app.h"
#include "app/design/appearance/appearance_controller.h"
#include "app/design/appearance/appearance_theme.h"
#include "app/host/screenshot_request.h"
#include "app/studio/integration_settings/messaging_settings.h"
#include "tests/support/app/messaging_service_double.h"

#include <QApplication>
#include <QDir>
#include <QProcessEnvironment>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

namespace brevanta {
namespace {

void fill(test::MessagingServiceDouble &service)
{
    service.status["providers"] = {{"telegram", {{"state", "ready"}, {"label", "Анна Смирнова"}, {"app_configured", true}}}};
    service.status["accounts"] = {{{"id", "telegram"},
                                   {"contacts_read", true},
                                   {"send_text", true},
                                   {"send_file", true},
                                   {"history_read", true},
                                   {"download_files", true},
                                   {"allow_any_recipient", false},
                                   {"require_confirmation", true},
                                   {"recipients", {{{"id", "@buhgalteria"}, {"title", "Бухгалтерия"}}, {{"id", "me"}, {"title", "Избранное"}}}},
                                   {"revision", 3}}};
    service.history = {{{"message_id", 1841}, {"date", "2026-12-11 14:02"}, {"text", "Счёт за ноябрь"},
                        {"attachment", {{"name", "Счёт №118 за ноябрь.pdf"}, {"media_id", "m-1841"}}}},
                       {{"message_id", 1838}, {"date", "2026-12-10 09:15"}, {"text", "Счёт пришлём завтра утром"}, {"attachment", nullptr}}};
    service.outbox = {{{"id", "send-7"},
                       {"state", "needs_confirmation"},
                       {"attachment_name", "Акт сверки.pdf"},
                       {"payload", {{"account", "telegram"}, {"recipient_id", "@buhgalteria"}, {"text", "Акт сверки за декабрь"}, {"attachment_id", "att-2"}}}},
                      {{"id", "send-6"},
                       {"state", "sent"},
                       {"payload", {{"account", "telegram"}, {"recipient_id", "me"}, {"text", "Напоминание: оплатить счёт"}, {"attachment_id", ""}}}}};
}

} // namespace
} // namespace brevanta

int main(int argc, char **argv)
{
    using namespace brevanta;
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    const bool end = arguments.value(1) == QLatin1String("end");
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString data = environment.value(QStringLiteral("KELVARO_DATA_DIR"));
    const QString directory = data + QStringLiteral("/messaging");
    QDir().mkpath(directory);

    test::MessagingServiceDouble service(directory);
    fill(service);
    service.writeConnection();

    AppearanceController appearance(data);
    appearance.load();
    auto *page = new MessagingSettings(directory);
    MessagingSettingsModel *model = page->model();
    model->setField(MessagingSettingsModel::Field::Search, QStringLiteral("счёт"));
    // Once the first refresh is in, one search in the first chat.
    bool searched = false;
    QObject::connect(model, &MessagingSettingsModel::changed, model, [model, page, end, &searched] {
        if (model->busy())
            return;
        if (!searched && !model->recipients().empty()) {
            searched = true;
            QTimer::singleShot(0, model, [model] { model->search(); });
            return;
        }
        if (end && searched) {
            QTimer::singleShot(50, page, [page] {
                if (auto *scroll = page->findChild<QScrollArea *>())
                    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            });
        }
    });
    // Framed as the program frames its messaging settings window: in the toolkit's font.
    AppearanceApp frame(&appearance, page, materialTheme(), QStringLiteral("Kelvaro"));
    frame.resize(1280, 800);
    frame.show();
    scheduleScreenshot(environment, [&frame] { return &frame; });
    return application.exec();
}
