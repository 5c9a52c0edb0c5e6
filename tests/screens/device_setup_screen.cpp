// The studio's device setup of a computer the relay double in this process trusts, once its
// bridge is up: "ready" shows step 1 with the device ready, "permissions" step 2 with the card
// «Доступ к этому компьютеру» and one folder granted, "ai" step 3 with the activation screen of an
// agent not yet connected. BREVANTA_SCREENSHOT and its companions work as in the program.
#include "app/design/appearance/appearance_app.h"
#include "app/design/appearance/appearance_controller.h"
#include "app/design/appearance/appearance_font.h"
#include "app/design/kit/page_stack.h"
#include "app/host/link_host_adapter.h"
#include "app/host/screenshot_request.h"
#include "app/network/link_resources.h"
#include "app/network/network_link.h"
#include "app/shell/coach_app.h"
#include "app/studio/first_start/desktop_device_setup.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/trusted_computer_relay.h"

#include <QApplication>
#include <QDir>
#include <QProcessEnvironment>

#include <cstdio>

namespace brevanta {
namespace {

// The link comes up as the setup's own would: the relay confirms the computer, the bridge opens,
// and the setup is moved on to the step pictured; the permissions step shows `granted` granted.
QCoro::Task<> comeUp(NetworkLink &link, DesktopDeviceSetupModel &setup, QString step, QString granted)
{
    link.startWatchdog();
    QCoro::Task<> connecting = link.recoverConnection(true);
    co_await std::move(connecting);
    if (step == QStringLiteral("ready"))
        co_return;
    if (step == QStringLiteral("permissions")) {
        QCoro::Task<> granting = deviceResources(link).local().addRoot(granted);
        co_await std::move(granting);
    }
    setup.continueToPermissions();
    if (step == QStringLiteral("ai"))
        setup.continueToAi();
}

} // namespace
} // namespace brevanta

int main(int argc, char **argv)
{
    using namespace brevanta;
    QApplication application(argc, argv);
    loadCourseSans();
    const QString step = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (step != QStringLiteral("ready") && step != QStringLiteral("permissions") && step != QStringLiteral("ai")) {
        std::fputs("usage: brevanta_device_setup_screen ready|permissions|ai\n", stderr);
        return 2;
    }
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString data = environment.value(QStringLiteral("KELVARO_DATA_DIR"));
    const QString profile = data + QStringLiteral("/studio");
    QDir().mkpath(profile);
    const QString photos = data + QStringLiteral("/Фото");
    QDir().mkpath(photos);

    test::RelayDouble relay;
    relay.authority().trustInThisProcess();
    test::serveTrustedComputer(relay);
    test::ControllerHarness controller(profile);
    NetworkLink link(linkHostFor(controller), relay.baseUrl());
    link.setStateForTest({.token = QStringLiteral("showcase-token"),
                          .deviceId = QStringLiteral("dev1"),
                          .networkId = QStringLiteral("net1"),
                          .signedIn = true,
                          .relayEnabled = true});

    AppearanceController appearance(data);
    appearance.load();
    auto *setup = new DesktopDeviceSetup(link, controller, []() -> QCoro::Task<> { co_return; });
    AppearanceApp frame(&appearance, new PageStack(setup), studioTheme(), CoachApp::title);
    frame.resize(1280, 800);
    frame.show();
    QCoro::Task<> coming = comeUp(link, *setup->model(), step, photos);
    scheduleScreenshot(environment, [&frame] { return &frame; });
    const int status = application.exec();
    link.dispose();
    return status;
}
