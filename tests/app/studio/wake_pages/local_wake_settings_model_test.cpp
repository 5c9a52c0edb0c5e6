/*
 * Follows the card of wake switches from an action to its effects in the stored settings, the
 * relay's permission and the system's wake flags. Each time the card needs a view of the device it
 * calls the fixture's factory, which returns a FixtureResources: the link's usual actions, with
 * the system part run over fake files. The fixture waits for the first load before a test begins,
 * because the card ignores actions until then. Tests change the scope through moveToNetwork, and
 * with onMake they can do so in the middle of an action.
 */
#include "app/studio/wake_pages/local_wake_settings_model.h"

#include "app/network/link_resources.h"
#include "app/wake/native_wake_settings.h"
#include "local_relay/relay_wake_permissions.h"
#include "tests/app/wake/wake_fakes.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/paired_devices.h"

#include <gtest/gtest.h>

#include <functional>

namespace brevanta::test {
namespace {

// Ties two fake files together: eth0's profile file contains this id, and the flags file is named
// after it.
const std::string profileId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

class EveryAdapter final : public WakeAdapterQuery
{
public:
    // Whatever adapter is asked about can wake but has it switched off, so turning wake on has
    // something to change.
    Json inspect(const QString &) override { return Json{{"supported", true}, {"enabled", false}}; }
};

// The link's device actions with the operating system's wake settings run by NetworkManager's fake
// over one fixture adapter; `onMake` runs whenever the card takes a new view.
class FixtureResources : public LinkResources
{
public:
    // The fakes and the clock are kept by reference and must outlive this object; the fixture
    // declares both before the model.
    FixtureResources(NetworkLink &link, const WakeFakes &fakes, Clock &clock)
        : LinkResources(link), m_fakes(fakes), m_clock(clock)
    {
    }

    QCoro::Task<Json> configureWakeSettings(bool enabled) override
    {
        // Inspection sees the fake root and a single interface, eth0, so the result does not
        // depend on the network cards of the machine running the test.
        const NativeWakeInspector inspector(WakeInspectionSources{
            m_fakes.root(), [] { return QList<Ipv4Interface>{{QStringLiteral("eth0"), {QStringLiteral("192.168.1.10")}}}; },
            std::make_shared<EveryAdapter>(), QStringLiteral("x64")});
        // Inspector and settings are locals of the coroutine's frame, so they stay alive for as
        // long as configure() is awaited.
        NativeWakeSettings settings(inspector, m_clock);
        QCoro::Task<Json> configuring = settings.configure(enabled);
        co_return co_await std::move(configuring);
    }

private:
    const WakeFakes &m_fakes;
    Clock &m_clock;
};

class LocalWakeSettingsModelTest : public ::testing::Test
{
protected:
    LocalWakeSettingsModelTest()
    {
        relay.authority().trustInThisProcess();
        // In sysfs an interface backed by hardware has a device entry, so the fake tree gives eth0
        // one before the card first looks.
        std::filesystem::create_directories(fakes / "sys/class/net/eth0/device");
        fakes.write("nm/eth0.profile", profileId + "\n");
        // The flags start at 0, so the 64 found after switching wake on must come from the card's
        // action.
        fakes.write("nm/" + profileId + ".flags", "0\n");
        // The task is not awaited here; its end shows in busy(), which the next line waits for.
        model.load();
        EXPECT_TRUE(waitUntil([this] { return !model.busy(); }));
    }

    // Runs one action of the card to its end.
    void act(QCoro::Task<> action) { runTask(std::move(action)); }
    Json stored() { return runTask(deviceResources(computer.link).local().settings()); }
    // Merges the changes into what is stored and goes past the model, which shows them only after
    // another load().
    void store(const Json &changes)
    {
        Json settings = stored();
        settings.update(changes);
        runTask(deviceResources(computer.link).local().save(settings));
    }
    void moveToNetwork(const QString &network)
    {
        computer.link.setStateForTest({.networkId = network});
        computer.link.notifyListeners();
    }

    ManualClock clock{QDateTime::currentMSecsSinceEpoch()};
    RelayDouble relay{clock};
    RelayWakePermissions permissions{relay};
    WakeFakes fakes;
    Computer computer{relay, clock, "dev1"};
    // The factory below reads this at each call, so a test may replace it after the model has been
    // built.
    std::function<void()> onMake = [] {};
    LocalWakeSettingsModel model{computer.link, [this]() -> std::shared_ptr<ResourceLink> {
                                     onMake();
                                     return std::make_shared<FixtureResources>(computer.link, fakes, clock);
                                 }};
};

TEST_F(LocalWakeSettingsModelTest, LoadsTheStoredSwitchesOfItsScope)
{
    EXPECT_FALSE(model.wake() || model.mediator() || model.networkPower() || model.diagnostics());
    // The scope joins network id and device id, so a change of either makes it another scope.
    EXPECT_EQ(model.scope(), "net1|dev1");
    store({{"wake_enabled", true}, {"wake_mediator", "true"}, {"power_network_enabled", true}, {"wake_diagnostics", false}});

    act(model.load());

    EXPECT_TRUE(model.wake());
    // Only a stored true counts.
    EXPECT_FALSE(model.mediator());
    EXPECT_TRUE(model.networkPower());
    EXPECT_FALSE(model.diagnostics());
    EXPECT_FALSE(model.error().has_value());
    EXPECT_TRUE(model.shown());
    EXPECT_TRUE(model.offersAmt());
}

TEST_F(LocalWakeSettingsModelTest, WakeOnPublishesAndConfiguresTheSystemAndWakeOffLeavesDiagnostics)
{
    act(model.setWake(true));
    EXPECT_TRUE(model.wake());
    // Switching wake on brings diagnostics along, but switching it off leaves them on, as the
    // second half checks.
    EXPECT_TRUE(model.diagnostics());
    EXPECT_EQ(model.status(), "Настройка ОС сохранена. Настоящее пробуждение проверьте с телефона.");
    EXPECT_EQ(stored()["wake_enabled"], true);
    EXPECT_EQ(stored()["wake_diagnostics"], true);
    EXPECT_EQ(QString::fromStdString(fakes.read("nm/" + profileId + ".flags")).trimmed(), "64");
    EXPECT_TRUE(permissions.permission("dev1").is_object());

    act(model.setWake(false));
    EXPECT_FALSE(model.wake());
    EXPECT_TRUE(model.diagnostics());
    EXPECT_EQ(model.status(), "Сетевое пробуждение отключено в доступных настройках ОС.");
    EXPECT_EQ(stored()["wake_enabled"], false);
    EXPECT_EQ(stored()["wake_diagnostics"], true);
    EXPECT_FALSE(model.busy());
}

TEST_F(LocalWakeSettingsModelTest, WithoutNetworkManagerThePermissionIsStillSaved)
{
    // The override points to a program that does not exist, so the system part fails while the
    // application's own part can go through.
    Programs::setOverride(QStringLiteral("nmcli"), QString::fromStdString((fakes / "missing-nmcli").string()));

    act(model.setWake(true));

    EXPECT_TRUE(model.wake());
    EXPECT_EQ(stored()["wake_enabled"], true);
    // This outcome is a status and not an error, because the permission itself was stored.
    EXPECT_EQ(model.status(), "ОС не подтвердила все изменения. Разрешение приложения сохранено; системная настройка "
                              "требует проверки.");
    EXPECT_FALSE(model.error().has_value());
}

TEST_F(LocalWakeSettingsModelTest, NetworkPowerSwitchesWakeAndMediatorTogether)
{
    act(model.setNetworkPower(true));
    // The text after << is evaluated only when the assertion fails, that is, when error() has a
    // value, so the dereference is sound.
    ASSERT_FALSE(model.error().has_value()) << model.error()->toStdString();
    EXPECT_TRUE(model.networkPower() && model.wake() && model.mediator() && model.diagnostics());
    EXPECT_EQ(model.status(), "Разрешение сети и настройка ОС сохранены. Пробуждение ещё не проверено.");

    act(model.setNetworkPower(false));
    ASSERT_FALSE(model.error().has_value()) << model.error()->toStdString();
    EXPECT_FALSE(model.networkPower() || model.wake() || model.mediator());
    EXPECT_TRUE(model.diagnostics());
    // Switching off also writes false for power_shutdown_enabled, which the switch-on half does
    // not look at.
    for (const char *key : {"power_network_enabled", "power_shutdown_enabled", "wake_enabled", "wake_mediator"})
        EXPECT_EQ(stored()[key], false) << key;
    EXPECT_EQ(stored()["wake_diagnostics"], true);
}

TEST_F(LocalWakeSettingsModelTest, MediatorAndDiagnosticsStoreTheirOwnKeyOnly)
{
    act(model.setMediator(true));
    act(model.setDiagnostics(true));
    EXPECT_TRUE(model.mediator());
    EXPECT_TRUE(model.diagnostics());
    EXPECT_FALSE(model.wake());
    const Json settings = stored();
    EXPECT_EQ(settings["wake_mediator"], true);
    EXPECT_EQ(settings["wake_diagnostics"], true);
    // The key is absent rather than false: these two switches must not write down a decision about
    // wake that nobody made.
    EXPECT_FALSE(settings.contains("wake_enabled"));
    EXPECT_FALSE(model.status().has_value());
}

TEST_F(LocalWakeSettingsModelTest, FailuresKeepTheSwitchesAndShowTheirText)
{
    // An access file the store refuses to read.
    const QString config = deviceResources(computer.link).local().config();
    std::filesystem::create_directories(std::filesystem::path(config.toStdString()).parent_path());
    // create_symlink throws when the path is taken, so nothing may have been stored before this.
    // With the link in the file's place, the three switches and the load below all fail.
    std::filesystem::create_symlink("/dev/null", config.toStdString());

    act(model.setMediator(true));
    EXPECT_FALSE(model.mediator());
    EXPECT_EQ(model.error(), "Не удалось сохранить разрешение посредника");
    act(model.setDiagnostics(true));
    EXPECT_FALSE(model.diagnostics());
    EXPECT_EQ(model.error(), "Разрешение не сохранено");
    act(model.setWake(true));
    EXPECT_FALSE(model.wake());
    // Here the store's own code is shown, while the mediator and diagnostics switches put a
    // general text in its place.
    EXPECT_EQ(model.error(), "unsafe_config");
    act(model.load());
    EXPECT_EQ(model.error(), "Не удалось прочитать разрешение");
    EXPECT_FALSE(model.busy());
}

TEST_F(LocalWakeSettingsModelTest, AnUnreachableSecurityServiceShowsTheSwitchesOwnText)
{
    // Stopped only after the fixture's load has succeeded, so it is the switches that fail and not
    // the loading.
    computer.broker.stop();
    act(model.setWake(true));
    EXPECT_FALSE(model.wake());
    EXPECT_EQ(model.error(), "Не удалось сохранить настройку");
    act(model.setNetworkPower(true));
    EXPECT_FALSE(model.networkPower());
    EXPECT_EQ(model.error(), "Разрешение сети не сохранено");
}

TEST_F(LocalWakeSettingsModelTest, ANetworkChangeDuringTheReadStoresAndShowsNothing)
{
    // The network changes at the moment setWake takes its view, so the action began in net1 and
    // finds itself in net2.
    onMake = [this] { moveToNetwork(QStringLiteral("net2")); };
    act(model.setWake(true));
    // Put back at once, or each later view would move the network again.
    onMake = [] {};

    EXPECT_FALSE(model.wake());
    EXPECT_FALSE(model.status().has_value());
    EXPECT_FALSE(stored().contains("wake_enabled"));
    // Nothing reached the relay either, so the abandoned action left no permission behind.
    EXPECT_FALSE(permissions.permission("dev1").is_object());
    // The card loads the new scope's switches.
    ASSERT_TRUE(waitUntil([this] { return !model.busy(); }));
    EXPECT_EQ(model.scope(), "net2|dev1");
    moveToNetwork(QStringLiteral("net1"));
    ASSERT_TRUE(waitUntil([this] { return !model.busy(); }));
    // Checked once more under net1, the scope in which the switch was turned.
    EXPECT_FALSE(stored().contains("wake_enabled"));

    // A change undone before its load ends leaves the card usable in the first scope.
    moveToNetwork(QStringLiteral("net2"));
    // Returns without waiting for net2's load. The card must still stop being busy and take an
    // action afterwards, though a load was overtaken.
    moveToNetwork(QStringLiteral("net1"));
    ASSERT_TRUE(waitUntil([this] { return !model.busy(); }));
    act(model.setMediator(true));
    EXPECT_TRUE(model.mediator());
}

TEST_F(LocalWakeSettingsModelTest, ActionsAreIgnoredUntilTheSwitchesAreLoaded)
{
    // load() is never called on this one, so it stays busy and setWake must return without storing
    // anything.
    LocalWakeSettingsModel fresh(computer.link);
    EXPECT_TRUE(fresh.busy());
    act(fresh.setWake(true));
    EXPECT_FALSE(stored().contains("wake_enabled"));
}

TEST_F(LocalWakeSettingsModelTest, TheClosingButtonOnlyForAnOpenTestNothingRuns)
{
    // The offer needs both a test id and no transition in progress: no id gives false, an id alone
    // gives true, and an id with an active transition gives false again.
    EXPECT_FALSE(model.offersClosingTest());
    computer.controller.powerTestId = QStringLiteral("test-1");
    EXPECT_TRUE(model.offersClosingTest());
    computer.controller.powerTransitionActive = true;
    EXPECT_FALSE(model.offersClosingTest());

    // Called although the button is not offered: the action checks the running transition itself
    // and does not rely on the button being hidden.
    act(model.closeStuckTest());
    EXPECT_EQ(model.error(), "Проверка ещё выполняется");

    // The computer's own check fails with its own text, a plain failure.
    computer.controller.powerTransitionActive = false;
    // With this file in place the confirmation of the power mode fails, and the test's id must
    // survive so that closing can be tried again.
    fakes.write("show.exit", "1");
    act(model.closeStuckTest());
    EXPECT_EQ(model.error(), "Недоступно системное подтверждение режима питания");
    EXPECT_TRUE(computer.controller.powerTestId.has_value());
}

TEST(LocalWakeSettingsControlTest, AControlOnlyInstallationHasNoCardAndNoAmt)
{
    ManualClock clock;
    RelayDouble relay{clock};
    Control control{relay, clock, QStringLiteral("ctl")};
    // No load is run, so all three answers must already hold for a model that has only just been
    // built over a control's link.
    const LocalWakeSettingsModel model(control.link);
    EXPECT_FALSE(model.shown());
    EXPECT_FALSE(model.offersAmt());
    EXPECT_FALSE(model.offersClosingTest());
}

} // namespace
} // namespace brevanta::test
