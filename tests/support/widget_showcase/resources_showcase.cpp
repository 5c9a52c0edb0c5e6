/*
 * Builds the screens for shared folders, voice messages and waking a computer as widgets for
 * pictures. resourcesShowcase makes a ResourcesWorld, with a relay double, a signed-in link and
 * real folders on disk, then calls the builder for the scene. Several scenes need a step by the
 * user, such as opening folders, saving or checking; a timer takes it 300 ms later, when the
 * caller has had time to show the window. Sound tools, hardware report and setup client are
 * replaced by scripted ones, which must be in place before that step.
 */
#include "resources_showcase.h"

#include "app/common/programs.h"
#include "app/design/kit/page_stack.h"
#include "app/host/link_host_adapter.h"
#include "app/network/link_resources.h"
#include "app/network/network_link.h"
#include "app/studio/device_resources/device_resources_panel.h"
#include "app/studio/device_resources/resource_browser.h"
#include "app/studio/device_resources/resource_browser_model.h"
#include "app/studio/device_resources/voice_message_dialog.h"
#include "app/studio/device_resources/voice_message_dialog_model.h"
#include "app/studio/wake_pages/local_amt_settings.h"
#include "app/studio/wake_pages/local_amt_settings_model.h"
#include "app/studio/wake_pages/local_wake_settings.h"
#include "app/studio/wake_pages/local_wake_settings_model.h"
#include "app/studio/wake_pages/remote_wake_page.h"
#include "app/studio/wake_pages/remote_wake_page_model.h"
#include "app/studio/wake_pages/remote_wake_setup_page.h"
#include "app/studio/wake_pages/remote_wake_setup_page_model.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/link_state.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/scripted_wake_setup_client.h"
#include "world_holder.h"

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QFileInfo>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace brevanta {

namespace {

// Makes the parent folders first, since QFile does not. Opening for writing cuts an existing file
// to nothing, so a repeated run leaves the same bytes and not longer files. If the file cannot be
// opened, nothing is written.
void writeResourceFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// A computer of the network "net1" with two more computers, and two of its folders granted.
struct ResourcesWorld
{
    // The order is trust, signed-in state, files, then grants: a folder is on disk before it is
    // granted, and the store is reached through a link that already knows its device.
    explicit ResourcesWorld(const QString &data)
        : controller(data + QStringLiteral("/showcase-profile"))
        , link(linkHostFor(controller), relay.baseUrl(), false)
    {
        relay.authority().trustInThisProcess();
        link.setStateForTest({.token = QStringLiteral("showcase-token")});
        // This computer is "host-1". Other scenes rely on the rest of the list: the AMT form and
        // the wake setup use "host-2", the voice message goes to "host-3".
        test::setLinkState(
            link, {.signedIn = true,
                   .trusted = true,
                   .deviceId = QStringLiteral("host-1"),
                   .username = QStringLiteral("anna_27"),
                   .devices = JsonArray{
                       Json{{"id", "host-1"}, {"name", "Домашний Ubuntu"}, {"kind", "host"}, {"trusted", true}, {"platform", "linux"}},
                       Json{{"id", "host-2"}, {"name", "Рабочий компьютер в офисе"}, {"kind", "host"}, {"trusted", true},
                            {"platform", "windows"}},
                       Json{{"id", "phone-1"}, {"name", "Телефон"}, {"kind", "phone"}, {"trusted", true}},
                       Json{{"id", "host-3"}, {"name", "Ноутбук"}, {"kind", "host"}, {"trusted", true}, {"platform", "linux"}}}});
        // The names have to match the folders that the browser scene walks through, down to
        // kelvaro. There it finds three files of different sizes, such as 2048 and 311 bytes, and
        // two empty folders.
        const QString documents = data + QStringLiteral("/Документы");
        writeResourceFile(documents + QStringLiteral("/Проекты/kelvaro/README.md"), "# Kelvaro\n");
        writeResourceFile(documents + QStringLiteral("/Проекты/kelvaro/план-релиза.txt"), QByteArray(2048, 'x'));
        writeResourceFile(documents + QStringLiteral("/Проекты/kelvaro/notes.txt"), QByteArray(311, 'x'));
        QDir().mkpath(documents + QStringLiteral("/Проекты/kelvaro/docs"));
        QDir().mkpath(documents + QStringLiteral("/Проекты/kelvaro/src"));
        writeResourceFile(data + QStringLiteral("/Музыка/playlist.m3u"), "#EXTM3U\n");
        const LocalResourceStore store = deviceResources(link).local();
        // Each folder has its own try block, so a refusal of the first does not keep the second
        // from being granted.
        for (const QString &folder : {documents, data + QStringLiteral("/Музыка")}) {
            try {
                store.grant(folder);
            } catch (const Failure &) {
                // Granted by an earlier run of this scene.
            }
        }
    }

    // The link takes the relay's address and the controller in its constructor, so it must be
    // declared after both.
    test::RelayDouble relay;
    test::ControllerHarness controller;
    NetworkLink link;
};

// Finds the first row whose name is exactly `name`, case included, or returns -1 when there is
// none. The index is good only until the model's rows change, so it should be used at once.
int rowNamed(const ResourceBrowserModel &model, const QString &name)
{
    const std::vector<ResourceBrowserModel::Row> rows = model.rows();
    for (int index = 0; index < int(rows.size()); ++index) {
        if (rows[size_t(index)].name == name)
            return index;
    }
    return -1;
}

// Opens the folders named, one after another, as a person would.
QCoro::Task<> walk(QPointer<ResourceBrowserModel> model, QStringList names)
{
    // Both parameters are held by value, because the coroutine goes on after its caller's
    // temporaries are gone.
    for (const QString &name : names) {
        // The model can be deleted while a folder is opening. The guarded pointer is then null,
        // and the walk ends before touching it.
        if (!model)
            co_return;
        // The row is looked up only now, since the rows of one folder exist after the one above it
        // has opened. For the names Документы, Проекты, kelvaro this means three lookups in three
        // different lists.
        QCoro::Task<> opening = model->open(rowNamed(*model, name));
        co_await std::move(opening);
    }
}

// Wraps `content` in margins and a scroll area that follows the window's width. The stretch keeps
// short content at the top, and the outer layout has no margins, so the scroll bar reaches the
// edge.
QWidget *scrolled(QWidget *content)
{
    auto *screen = new QWidget;
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *holder = new QWidget;
    auto *inner = new QVBoxLayout(holder);
    inner->setContentsMargins(24, 20, 24, 20);
    inner->addWidget(content);
    inner->addStretch();
    scroll->setWidget(holder);
    auto *outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    return screen;
}

// The fake pactl and parec: one microphone and two seconds of audio, then silence until stopped.
void useFakeMicrophone(const QString &data)
{
    // Must run before a recording starts. The overrides and the environment hold for the whole
    // process, and programs started later inherit the variables.
    const QString fakes = QStringLiteral(BREVANTA_FAKE_SOUND_DIR);
    Programs::setOverride(QStringLiteral("pactl"), fakes + QStringLiteral("/pactl"));
    Programs::setOverride(QStringLiteral("parec"), fakes + QStringLiteral("/parec"));
    // writeResourceFile also makes the sound folder, which is used as the log folder below.
    writeResourceFile(data + QStringLiteral("/sound/sources.json"),
              R"([{"name":"mic","description":"Встроенный микрофон","mute":false}])");
    qputenv("FAKE_SOUND_LOG", (data + QStringLiteral("/sound")).toUtf8());
    qputenv("FAKE_PACTL_SOURCES", (data + QStringLiteral("/sound/sources.json")).toUtf8());
    qputenv("FAKE_PACTL_DEFAULT", "mic");
    // The two seconds of audio are 64000 bytes, so 32000 bytes make one second.
    qputenv("FAKE_PAREC_BYTES", "64000");
}

// This computer's report: one adapter with two addresses that can wake it, and a management engine
// that is not provisioned.
QCoro::Task<Json> sampleInspection()
{
    // Both entries are copies of one adapter and differ only in the address, so the page gets the
    // same name, enp3s0, twice. The coroutine awaits nothing and has its result as soon as it
    // runs.
    const Json adapter{{"name", "enp3s0"}, {"supported", true}, {"enabled", false}, {"wireless", false}};
    Json first = adapter;
    first["address"] = "192.168.1.14";
    Json second = adapter;
    second["address"] = "10.0.0.14";
    co_return Json{{"minimum", {{"supported", true}, {"reason", ""}}},
                   {"interfaces", {first, second}},
                   {"hardware_management", "candidate_not_provisioned"}};
}

// The wake card with wake, mediation and diagnostics stored on.
QWidget *wakeCard(ResourcesWorld &world)
{
    // The settings are read, changed in three keys and written back whole, so other stored values
    // survive. This happens before the card is made, so the card can read them from the start.
    const LocalResourceStore store = deviceResources(world.link).local();
    Json settings = store.readSettings();
    for (const char *key : {"wake_enabled", "wake_mediator", "wake_diagnostics"})
        settings[key] = true;
    store.writeSettings(settings);
    return new PageStack(scrolled(new LocalWakeSettings(world.link)));
}

// The AMT form filled in for the office computer, after a save this computer may not mediate.
QWidget *amtForm(ResourcesWorld &world)
{
    // The computer is chosen first and the fields are filled in afterwards, so they are entered
    // for "host-2".
    auto *model = new LocalAMTSettingsModel(world.link);
    model->choose(QStringLiteral("host-2"));
    model->setEndpoint(QStringLiteral("https://192.168.1.20:16993/wsman"));
    model->setFingerprint(QStringLiteral("3f9c2b7e4a1d6c8e0b5f2a9d7c4e1b8a6f3d0c9e2b5a8d1f4c7e0a3b6d9f2c5e"));
    model->setUser(QStringLiteral("admin"));
    auto *form = new LocalAMTSettings(model);
    // The save waits until the form is on its stack. With the model as context, it is dropped if
    // the model is destroyed earlier.
    QTimer::singleShot(300, model, [model] { model->save(); });
    // An empty widget is the root, so the form is a page pushed above it and appears under its
    // title, as it would when opened from another page.
    auto *stack = new PageStack(new QWidget);
    stack->push(form, LocalAMTSettingsModel::title);
    return stack;
}

// The model gets sampleInspection as a function and calls it for its report, so the picture does
// not depend on the adapters of the machine that takes it. The check has to be started, here by
// the timer, for the report to appear.
QWidget *wakePage()
{
    auto *model = new RemoteWakePageModel(LocalWakeSettingsModel::thisComputer, sampleInspection);
    auto *page = new RemoteWakePage(model);
    QTimer::singleShot(300, model, [model] { model->check(); });
    auto *stack = new PageStack(new QWidget);
    stack->push(page, model->title());
    return stack;
}

// The wake setup of the office computer after its check and a sleep test the user was beside.
QWidget *wakeSetup()
{
    // The client is scripted, so no computer is put to sleep or woken.
    auto *model = new RemoteWakeSetupPageModel(new test::ScriptedSetupClient, QStringLiteral("host-2"),
                                               QStringLiteral("Рабочий компьютер в офисе"));
    auto *root = new QWidget;
    auto *stack = new PageStack(root);
    // `root` is already in the stack when the page is opened from it.
    RemoteWakeSetupPage::open(root, model);
    // The person answers «Я рядом, можно проверить» (set after the page, which sets its dialog).
    model->setAsk([](QString, QString, QString, QString) -> QCoro::Task<bool> { co_return true; });
    // Runs well after setAsk above, so the question raised on the way meets the scripted yes and
    // not a dialog that would wait for a click.
    QTimer::singleShot(300, model, [model] { model->check(); });
    return stack;
}

} // namespace

// The world is built for each scene, even those whose builder does not take it, and the holder
// receives it with the widget. An unknown name gives the panel of device resources.
QWidget *resourcesShowcase(const QString &scene, const QString &dataDirectory)
{
    QDir().mkpath(dataDirectory + QStringLiteral("/showcase-profile"));
    auto owned = std::make_shared<ResourcesWorld>(dataDirectory);
    ResourcesWorld *world = owned.get();
    QWidget *shown = nullptr;
    if (scene == QLatin1String("resources-browser")) {
        auto *model = new ResourceBrowserModel(world->link, QStringLiteral("host-1"), QStringLiteral("Домашний Ubuntu"));
        auto *browser = new ResourceBrowser(model);
        // The delay gives the browser time to list the granted folders, among which the walk looks
        // for its first name.
        QTimer::singleShot(300, model, [model] {
            walk(model, {QStringLiteral("Документы"), QStringLiteral("Проекты"), QStringLiteral("kelvaro")});
        });
        auto *stack = new PageStack(new QWidget);
        stack->push(browser, model->deviceName());
        shown = stack;
    } else if (scene == QLatin1String("resources-voice")) {
        // Comes before the dialog and its model are made, so neither can reach the real sound
        // tools.
        useFakeMicrophone(dataDirectory);
        // The dialog framed in the window, since the picture is of one window.
        auto *dialog = new VoiceMessageDialog(new VoiceMessageDialogModel([](QString, QString) -> QCoro::Task<> { co_return; },
                                                                          QStringLiteral("host-3"), QStringLiteral("Ноутбук")));
        // A dialog is a window of its own by default. As a plain widget it can be placed by the
        // card's layout.
        dialog->setWindowFlags(Qt::Widget);
        auto *card = new QFrame;
        card->setProperty("variant", QStringLiteral("card"));
        card->setMaximumWidth(520);
        auto *inside = new QVBoxLayout(card);
        inside->setContentsMargins(0, 0, 0, 0);
        inside->addWidget(dialog);
        shown = new QWidget;
        auto *centre = new QVBoxLayout(shown);
        centre->addStretch();
        // The stretches above and below share the spare height, so the card sits in the middle, at
        // most 520 pixels wide.
        centre->addWidget(card, 0, Qt::AlignHCenter);
        centre->addStretch();
        // Starts the recording without a click, so the picture shows the dialog at work.
        QTimer::singleShot(300, dialog, [dialog] { dialog->model()->start(); });
    } else if (scene == QLatin1String("resources-wake-card")) {
        shown = wakeCard(*world);
    } else if (scene == QLatin1String("resources-wake-page")) {
        shown = wakePage();
    } else if (scene == QLatin1String("resources-wake-amt")) {
        shown = amtForm(*world);
    } else if (scene == QLatin1String("resources-wake-setup")) {
        shown = wakeSetup();
    } else {
        shown = new PageStack(scrolled(new DeviceResourcesPanel(world->link)));
    }
    // The world goes into the holder last, after the builders have used it through the plain
    // pointer.
    return new WorldHolder(std::move(owned), shown);
}

} // namespace brevanta
