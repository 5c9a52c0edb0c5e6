// Shows the page «Файлы моей сети» of a trusted computer for tools/screenshots, on the relay double
// in this process: one file ready, one delivered and saved here, one still uploading, and a task
// file the page leaves out. BREVANTA_SCREENSHOT and its companions work as in the program.
#include "app/design/appearance/appearance_app.h"
#include "app/design/appearance/appearance_controller.h"
#include "app/host/link_host_adapter.h"
#include "app/host/screenshot_request.h"
#include "app/network/network_link.h"
#include "app/studio/device_resources/file_exchange_page.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/local_relay_names.h"

#include <QApplication>
#include <QDir>
#include <QProcessEnvironment>

namespace brevanta {
namespace {

Json sharedFiles()
{
    const auto item = [](char id, const char *name, qint64 size, const char *state, Json extra = Json::object()) {
        Json entry{{"id", std::string(40, id)}, {"name", name}, {"size", size}, {"state", state}};
        entry.update(extra);
        return entry;
    };
    return Json::array({
        item('a', "Отчёт за квартал.pdf", 2'411'724, "ready", {{"can_delete", true}}),
        item('b', "Фотография с телефона.jpg", 845'312, "delivered", {{"saved_on_this_device", true}, {"can_delete", true}}),
        item('c', "Запись встречи.m4a", 14'680'064, "uploading"),
        item('d', "Файл-задание-0123456789abcdef0123456789abcdef.json", 512, "ready"),
    });
}

// The account of a trusted computer of a network, as the relay reported it.
void signIn(NetworkLink &link)
{
    link.setStateForTest({.token = QStringLiteral("showcase-token"),
                          .deviceId = QStringLiteral("dev1"),
                          .networkId = QStringLiteral("net1"),
                          .signedIn = true,
                          .trusted = true});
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
    QDir().mkpath(profile);

    test::RelayDouble relay;
    relay.authority().trustInThisProcess();
    relay.route(QStringLiteral("GET"), QStringLiteral("/api/files/shared"),
                [](const test::RelayRequest &) { return test::RelayReply::json({{"items", sharedFiles()}}); });
    test::ControllerHarness controller(profile);
    NetworkLink link(linkHostFor(controller), relay.baseUrl());
    signIn(link);

    AppearanceController appearance(data);
    appearance.load();
    QWidget *page = makeFileExchangePage(link, QStringLiteral("dev1"), true);
    page->setContentsMargins(24, 24, 24, 24);
    AppearanceApp frame(&appearance, page, std::nullopt, QStringLiteral("Kelvaro"));
    frame.resize(1280, 800);
    frame.show();
    scheduleScreenshot(environment, [&frame] { return &frame; });
    return application.exec();
}
