/*
 * Tests the device panel as widgets: its rows, the pages and dialogs its buttons open, and the
 * local cards that only some links show. Most tests sign the link in, put the panel into a
 * PageStack, click a button found by object name and row position, and inspect the page on top of
 * the stack. Going through real clicks ties the row's position to the computer that the opened
 * page works on. The last test fills a folder with files to check that the browser's layout comes
 * to rest.
 */
#include "app/studio/device_resources/device_resources_panel.h"

#include "app/design/kit/page_stack.h"
#include "app/network/link_resources.h"
#include "app/network/link_wake_client.h"
#include "app/studio/device_resources/local_resource_settings.h"
#include "app/studio/device_resources/resource_browser.h"
#include "app/studio/device_resources/resource_browser_model.h"
#include "app/studio/device_resources/voice_message_dialog.h"
#include "app/studio/wake_pages/local_wake_settings.h"
#include "app/studio/wake_pages/remote_wake_setup_page.h"
#include "app/studio/wake_pages/remote_wake_setup_page_model.h"
#include "tests/app/network/link_fixture.h"
#include "tests/support/app/layout_settling.h"
#include "tests/support/app/link_state.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QMenu>
#include <QToolButton>

namespace brevanta::test {
namespace {

// The phone gets no row, which leaves pc-1 at position 0 and the nameless pc-self at position 1.
// The tests pick buttons by these positions, so reordering the list changes which computer they
// act on.
JsonArray panelDevices()
{
    return JsonArray{
        Json{{"id", "pc-1"}, {"name", "Рабочий"}, {"kind", "host"}, {"trusted", true}},
        Json{{"id", "phone-1"}, {"name", "Телефон"}, {"kind", "phone"}, {"trusted", true}},
        Json{{"id", "pc-self"}, {"kind", "host"}, {"trusted", true}},
    };
}

// The rows the panel shows.
qsizetype rowCount(const QWidget &panel)
{
    // Rows may stay in the widget tree while hidden, so counting the found children alone would
    // give too many.
    qsizetype shown = 0;
    for (const QWidget *row : panel.findChildren<QWidget *>(QStringLiteral("device-resource-row")))
        shown += row->isHidden() ? 0 : 1;
    return shown;
}

// The buttons named `name`, one per row.
QList<QToolButton *> buttons(QWidget &panel, const char *name)
{
    return panel.findChildren<QToolButton *>(QString::fromLatin1(name));
}

class DeviceResourcesPanelTest : public LinkTest
{
};

TEST_F(DeviceResourcesPanelTest, ANamelessComputerOpensTheBrowserAndTheDialogAsDevice)
{
    // The nameless computer is this one, so its folders are served here.
    setLinkState(link, {.signedIn = true, .trusted = true, .deviceId = QStringLiteral("pc-self"), .devices = panelDevices()});
    auto *panel = new DeviceResourcesPanel(link);
    PageStack stack(panel);
    stack.show();
    // Guards the at(1) calls below, which need a second row.
    ASSERT_EQ(rowCount(*panel), 2);
    EXPECT_NE(panel->findChild<LocalResourceSettings *>(), nullptr);
    EXPECT_NE(panel->findChild<LocalWakeSettings *>(), nullptr);

    buttons(*panel, "device-folders").at(1)->click();
    // The browser is looked for inside the page on top of the stack, while the voice dialog
    // further down is a child of the panel itself.
    auto *browser = stack.top()->findChild<ResourceBrowser *>();
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->model()->deviceName(), "Устройство");
    stack.pop();

    buttons(*panel, "device-voice").at(1)->click();
    auto *dialog = panel->findChild<VoiceMessageDialog *>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Сказать на «Устройство»");
    // Closes the dialog so that it is not left open when the test ends.
    dialog->reject();
}

TEST_F(DeviceResourcesPanelTest, ThePowerMenuOpensTheWakeSetupOfItsComputer)
{
    setLinkState(link, {.signedIn = true, .trusted = true, .deviceId = QStringLiteral("pc-self"), .devices = panelDevices()});
    auto *panel = new DeviceResourcesPanel(link);
    PageStack stack(panel);
    stack.show();
    const QList<QAction *> items = buttons(*panel, "device-power").at(0)->menu()->actions();
    // Guards at(2), the settings entry, which is the last of the three.
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items.at(2)->text(), "Настройка и проверка");
    // The page holds a use of the link's shared wake client while it is open.
    RemoteWakeClient &shared = acquireWakeClient(link);
    // Taken after the test's own use was acquired, so the checks compare against a baseline and
    // hold whatever else is using the client.
    const int users = shared.useCount();
    items.at(2)->trigger();
    auto *page = qobject_cast<RemoteWakeSetupPage *>(stack.top());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->model()->title(), "Удалённый запуск · Рабочий");
    EXPECT_TRUE(page->model()->valid());
    EXPECT_EQ(shared.useCount(), users + 1);
    stack.pop();
    // The use may come back only once events have run after the pop, so this waits instead of
    // checking at once.
    EXPECT_TRUE(waitUntil([&] { return shared.useCount() == users; }));
    shared.release();

    // This computer's own row opens a page whose check refuses to test the device it runs on.
    buttons(*panel, "device-power").at(1)->menu()->actions().at(2)->trigger();
    auto *own = qobject_cast<RemoteWakeSetupPage *>(stack.top());
    ASSERT_NE(own, nullptr);
    // The wake setup falls back to "Компьютер" for a nameless device, unlike the browser and the
    // voice dialog, which say "Устройство".
    EXPECT_EQ(own->model()->title(), "Удалённый запуск · Компьютер");
    // The row's id, pc-self, equals the link's own device id, so the check ends in an error and no
    // plan is shown.
    runTask(own->model()->check());
    EXPECT_EQ(own->model()->error(), "Откройте испытание с телефона или другого компьютера");
    EXPECT_FALSE(own->model()->showsPlan());
}

TEST_F(DeviceResourcesPanelTest, AControlOnlyLinkShowsOnlyTheRows)
{
    NetworkLink control{linkHostFor(controller), relay.baseUrl(), true, clock};
    setLinkState(control, {.signedIn = true, .trusted = true, .deviceId = QStringLiteral("phone-1"), .devices = panelDevices()});
    // No PageStack is needed, because this test clicks nothing that would open a page.
    DeviceResourcesPanel panel(control);
    panel.show();
    // Both computers are listed, since neither of them is the device this link is signed in as.
    EXPECT_EQ(rowCount(panel), 2);
    EXPECT_EQ(panel.findChild<LocalResourceSettings *>(), nullptr);
    EXPECT_EQ(panel.findChild<LocalWakeSettings *>(), nullptr);

    // The rows follow the device list.
    setLinkState(control, {.signedIn = true, .trusted = true, .deviceId = QStringLiteral("phone-1"), .devices = {}});
    // Read right after the state change with no wait, so the panel has to update its rows by then.
    EXPECT_EQ(rowCount(panel), 0);
}

TEST_F(DeviceResourcesPanelTest, TheFolderBrowserSettlesAtEveryWidthAndWhereItsListsScrollBarComesAndGoes)
{
    // This computer's own folders: a root of 70 files, shown a page of 20 at a time.
    TempDir folders;
    const std::filesystem::path many = folders / "many";
    std::filesystem::create_directories(many);
    // Numbers are padded to two digits, 00 to 69, so all the names are equally long and sort in
    // numeric order.
    for (int number = 0; number < 70; ++number)
        writeText(many / QStringLiteral("отчёт за неделю %1.txt").arg(number, 2, 10, QLatin1Char('0')).toStdString(), "x");
    setLinkState(link, {.signedIn = true, .trusted = true, .deviceId = QStringLiteral("pc-self"), .devices = panelDevices()});
    // The root has to be registered before the browser opens, or its first listing would have
    // nothing to show.
    runTask(deviceResources(link).local().addRoot(qpath(many)));
    auto *panel = new DeviceResourcesPanel(link);
    PageStack stack(panel);
    stack.setFont(studioFont());
    stack.show();
    buttons(*panel, "device-folders").at(1)->click();
    auto *browser = stack.top()->findChild<ResourceBrowser *>();
    ASSERT_NE(browser, nullptr);
    ResourceBrowserModel &model = *browser->model();
    // Before a folder is opened the browser lists the roots, so one row means the single root
    // added above has arrived.
    ASSERT_TRUE(waitUntil([&] { return !model.busy() && model.rows().size() == 1; }));
    runTask(model.open(0));
    // A full first page proves that the listing was cut at the page size, as 70 files are
    // available.
    ASSERT_EQ(model.rows().size(), std::size_t(ResourceBrowserModel::pageSize));
    // Checked with the long list in place, so that a scroll bar can come into play while the
    // widths change.
    EXPECT_TRUE(settlesAsAScreen(stack));
}

} // namespace
} // namespace brevanta::test
