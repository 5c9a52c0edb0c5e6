/*
 * Exercises the target side of remote waking: offers, sleep tests and network shutdowns, run by
 * RemoteWakeHost against fake system files, scripted programs and a manual clock. A typical test
 * prepares an action, which arms a record in the vault journal and puts a test id on the
 * controller, then calls afterReply and moves the clock 700 ms so that the transition runs. The
 * outcome is read from three places: the journal record, the controller's state and the list of
 * system commands called. Many tests slip a change in between these stages, because the host
 * checks its conditions again at the later ones.
 */
#include "app/wake/remote_wake_host.h"

#include "app/common/crypto.h"
#include "app/common/json_members.h"
#include "app/network/link_resources.h"
#include "app/wake/native_wake_inspector.h"
#include "local_relay/relay_wake_permissions.h"
#include "tests/app/wake/running_task.h"
#include "tests/app/wake/scripted_clocks.h"
#include "tests/app/wake/scripted_power_tools.h"
#include "tests/app/wake/signed_wake_records.h"
#include "tests/app/wake/wake_fakes.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/paired_devices.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/app/wake_machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

// Both texts are compared whole with what the host writes to the controller's detail and to the
// record's error, so a change of wording in the host must be repeated here.
const QString ownerNotice = QStringLiteral("Результат проверки питания неизвестен. Завершите её на этом компьютере");
const QString noReturn = QStringLiteral("Подтверждение возврата из режима питания не получено");

// A computer "tgt" of net1 whose wake host runs its power tests against the scripted system
// programs and a /sys fixture in their state folder, with a requester "req" whose key the test
// holds. Its controller is a harness whose state each test sets.
class WakeTargetTest : public ::testing::Test
{
protected:
    WakeTargetTest()
    {
        relay.authority().trustInThisProcess();
        keys["req"] = requester.publicKey();
        fakes.write("sys/class/net/eth0/address", "02:00:00:00:00:20\n");
        // On Linux a physical network adapter has a device entry under /sys/class/net, while a
        // purely virtual one such as a bridge has none. The folder makes eth0 look like real
        // hardware.
        std::filesystem::create_directories(fakes / "sys/class/net/eth0/device");
        // On Linux "mem" stands for suspend and "disk" for hibernation, so the computer starts out
        // able to do both. Tests take "disk" away to withdraw hibernation or to change the
        // configuration.
        fakes.write("sys/power/state", "freeze mem disk\n");
        fakes.write("proc/sys/kernel/random/boot_id", "0f0e0d0c-0000-4000-8000-000000000001\n");
        // The starting value 3 is the baseline of the sleep tests: an armed record copies it, and
        // a proven return has to show a higher one.
        fakes.write("sys/power/suspend_stats/success", "3\n");
        fakes.write("show-systemd-suspend.service", "InvocationID=a1\nActiveState=inactive\nResult=success\n");
        fakes.write("show-systemd-hibernate.service", "InvocationID=h1\nActiveState=inactive\nResult=success\n");
    }

    // Wraps two of the scripted tools so that a test can act at the moment the host calls them.
    // The lambdas capture the fixture and look at its hooks and settings on each call, so tests
    // can change these long after the host was built.
    PowerHostTools tools()
    {
        PowerHostTools scripted = scriptedPowerTools(keys, settings);
        scripted.settings = [this] {
            // The hook runs before the settings are handed out, so a change made at the nth read
            // is already visible to that same read.
            if (onSettings)
                onSettings();
            return scripted_power::ready(settings);
        };
        scripted.powerPeerKey = [this](QString device) {
            if (onKey)
                onKey();
            return scripted_power::keyOf(keys, std::move(device));
        };
        return scripted;
    }

    // Runs `change` at the `nth` read of the wake settings from now on.
    void atSettingsRead(int nth, std::function<void()> change)
    {
        // The count lives in the lambda and starts at zero whenever a new one is installed, so
        // reads made earlier in the test do not count. With nth = 2 the first read passes
        // unchanged, the second runs the change, and later reads go past the number and do
        // nothing.
        onSettings = [nth, change = std::move(change), reads = 0]() mutable {
            if (++reads == nth)
                change();
        };
    }

    // An armed shutdown whose answer went out, run until its transition is no longer active.
    void shutDown(const QString &id)
    {
        // Both switches are set again on each call, which undoes a change that an earlier round of
        // the same test made to them. A hook that is to switch one off must therefore fire during
        // the run, not before this call.
        settings["power_network_enabled"] = true;
        settings["power_shutdown_enabled"] = true;
        const Json value = Json::object();
        const Json prepared = runTask(host.prepareShutdown(value, intent("power.shutdown", value, id)));
        host.afterReply(prepared.at("test_id").get<QString>());
        clock.advance(700ms);
        // A failed ASSERT leaves only this helper and not the calling test, so the caller's own
        // checks still run afterwards.
        ASSERT_TRUE(waitUntil([&] { return !controller().powerTransitionActive; }));
    }

    WakeHostSystem system()
    {
        // The adapters come from the scripted machine, while the file root is moved to the
        // fixture's folder. The result points at the machine's datagrams and at the clocks instead
        // of holding its own, so both have to outlive each host built from it.
        WakeInspectionSources sources = machine.sources();
        sources.root = fakes.root();
        return {sources, &machine.datagrams, &clocks};
    }

    std::int64_t now() const { return clock.wallMs() / 1000; }
    Json report() { return runTask(NativeWakeInspector(system().inspection).inspect()); }
    // Reads the vault through a journal of its own instead of asking the host, so tests see what
    // was really stored. The result is null as long as nothing has been written to the slot. There
    // is one physical slot for a scope, so a later test or shutdown replaces the record of the
    // earlier one.
    Json record() { return runTask(VaultWakeJournal(computer.link.deviceVault(), host.scope()).read(RemoteWakeHost::physicalSlot(host.scope()))); }

    Json intent(const QString &action, const Json &value, const QString &id)
    {
        return desktopIntent(QStringLiteral("req"), QStringLiteral("tgt"), id, action, value, now());
    }

    // Builds the five members that prepare accepts. With no configuration given it takes the one
    // from a fresh inspection, so system files edited before this call are already part of it and
    // do not count as a changed configuration. The test id is the same on each call.
    Json prepareValue(const QString &mode = "sleep", const QString &configuration = {})
    {
        return Json{{"test_id", "wake-" + std::string(48, 'a')},
                    {"mode", mode.toStdString()},
                    {"nonce", std::string(48, 'b')},
                    {"configuration", configuration.isEmpty() ? report().at("configuration") : Json(configuration.toStdString())},
                    {"owner_present", true}};
    }

    Json prepare(const Json &value, const QString &id = "prepare-000000000001")
    {
        return runTask(host.prepare(value, intent("power.prepare", value, id)));
    }

    // A prepared sleep whose answer went out; the transition starts 700 ms later.
    Json prepareAndReply(const QString &mode = "sleep")
    {
        const Json prepared = prepare(prepareValue(mode));
        host.afterReply(prepared.at("test_id").get<QString>());
        return prepared;
    }

    // Moves the clock one second at a time until the controller's transition is no longer running.
    void passUntilSettled()
    {
        for (int step = 0; step < 200 && controller().powerTransitionActive; ++step) {
            // Time may move only once the transition has ended or is waiting on a timer due within
            // the next second. Without this wait the clock could run ahead of work that has not
            // set its timer yet. The bound of 200 steps turns a transition that never settles into
            // a failure instead of a hang.
            ASSERT_TRUE(waitUntil([&] { return !controller().powerTransitionActive || clock.timerDueWithin(1s); }));
            if (controller().powerTransitionActive)
                clock.advance(1s);
        }
        ASSERT_FALSE(controller().powerTransitionActive);
    }

    ControllerHarness &controller() { return computer.controller; }

    // A device-action file of this scope in `state`.
    void actionFile(const QString &id, const std::string &state)
    {
        // The folder name is the hash of network and device, "net1/tgt", so the files land in the
        // host's own scope.
        const QString hash = resourceHash(QByteArrayLiteral("net1/tgt"));
        writeWithFolders(std::filesystem::path(controller().directory.toStdString()) / "device-resources" / hash.toStdString()
                             / "actions" / (id.toStdString() + ".json"),
                         state.empty() ? "[1]" : Json{{"digest", "d"}, {"state", state}}.dump());
    }

    WakeFakes fakes;
    ManualClock clock;
    ScriptedClocks clocks{clock, fakes};
    RelayDouble relay{clock};
    RelayWakePermissions permissions{relay};
    Control computer{relay, clock, QStringLiteral("tgt")};
    // A private address on a scripted adapter; the machine records its datagrams and sends none.
    WakeMachine machine{"192.168.1.20", "02:00:00:00:00:20"};
    TestDeviceKey requester{'r'};
    std::map<QString, QString> keys;
    Json settings{{"wake_enabled", true}};
    std::function<void()> onSettings;
    // Run whenever the host looks a device's key up.
    std::function<void()> onKey;
    // Members are built in the order they are declared, and this initialiser uses the clocks, the
    // computer, the machine, the settings and the hooks, so it has to stay after them. The
    // constructor body runs later still: the system files are written only once the host exists.
    // It is a reference, so the fixture does not own the host.
    RemoteWakeHost &host = remoteWakeHost(computer.link, tools(), system());
};

TEST_F(WakeTargetTest, AnOfferListsUsableInterfacesUpToSixteen)
{
    // Scripted interfaces only: the offer reads them, nothing is sent.
    const auto listing = [](int count) {
        return [count] {
            QList<Ipv4Interface> listed;
            for (int index = 0; index < count; ++index)
                listed.append({QStringLiteral("eth%1").arg(index), {QStringLiteral("192.168.%1.20").arg(index + 1)}});
            return listed;
        };
    };
    // Folders exist for all 18 adapters from the start, and the listing alone decides how many the
    // host sees. The last pair of the hardware address is 10 + index, from 10 to 27, so it keeps
    // two digits and stays unique.
    for (int index = 0; index < 18; ++index) {
        const std::string name = "sys/class/net/eth" + std::to_string(index);
        std::filesystem::create_directories(fakes / (name + "/device"));
        fakes.write(name + "/address", index == 5 ? "00:00:00:00:00:00\n" : "02:00:00:00:01:" + std::to_string(10 + index) + "\n");
    }
    const auto offerWith = [&](int count) {
        WakeHostSystem listed = system();
        listed.inspection.interfaces = listing(count);
        // The adapter list is passed in when a host is built, so each count needs its own host on
        // the same link.
        RemoteWakeHost target(wakeHostLink(computer.link), tools(), listed);
        return runTask(target.offer(intent("power.offer", Json::object(), "offer-00000000000001")));
    };

    // Seventeen adapters less eth5 leave exactly 16, which is the most an offer may hold. This
    // shows that the limit is applied after unusable adapters are dropped.
    const Json offer = offerWith(17);
    EXPECT_EQ(offer.at("kind"), "wake-offer");
    EXPECT_EQ(offer.at("target"), "tgt");
    EXPECT_EQ(offer.at("requester"), "req");
    EXPECT_EQ(offer.at("requester_key"), requester.publicKey().toStdString());
    EXPECT_EQ(offer.at("expires"), now() + 60);
    EXPECT_EQ(offer.at("power_modes"), Json::array({"sleep", "hibernate", "shutdown"}));
    EXPECT_EQ(offer.at("cold_boot_ready"), false);
    // The all-zero hardware address of eth5 is left out.
    ASSERT_EQ(offer.at("interfaces").size(), 16u);
    EXPECT_EQ(offer.at("interfaces")[0],
              (Json{{"address", "192.168.1.20"}, {"mask", "255.255.255.0"}, {"mac", "02:00:00:00:01:10"}}));
    for (const Json &entry : offer.at("interfaces"))
        EXPECT_NE(entry.at("mac"), "00:00:00:00:00:00");
    // Counted before the refused offers below, so the single post belongs to the offer that
    // succeeded.
    EXPECT_EQ(permissions.posts(), 1);

    // Eighteen adapters less eth5 leave 17, one too many. The offer is refused as a whole instead
    // of being cut to the first 16.
    EXPECT_EQ(failureMessage([&] { offerWith(18); }), "Слишком много сетевых интерфейсов");
    settings["wake_enabled"] = false;
    EXPECT_EQ(failureMessage([&] { offerWith(1); }), "Разрешите удалённый запуск на самом компьютере");
}

TEST_F(WakeTargetTest, PrepareRefusesWhatItCannotTestSafely)
{
    struct Case
    {
        const char *name;
        std::function<Json()> arrange;
        QString refusal;
    };
    // Each case breaks one condition and returns the value to send. The refusal texts differ for
    // most conditions, which shows which check answered and not merely that one did.
    const std::vector<Case> cases{
        {"busy controller",
         [&] {
             controller().busy = true;
             return prepareValue();
         },
         "Дождитесь завершения текущей работы компьютера"},
        {"mode the system lacks",
         [&] {
             // Written before prepareValue reads the configuration, so the two agree and the
             // refusal comes from the absent "disk" mode alone.
             fakes.write("sys/power/state", "freeze mem\n");
             return prepareValue("hibernate");
         },
         "Этот режим питания не поддержан текущей ОС"},
        {"changed configuration", [&] { return prepareValue("sleep", QString(64, u'c')); },
         "Настройки компьютера изменились. Повторите проверку"},
        {"revoked sender",
         [&] {
             // The device is marked both trusted and revoked, and the revocation wins.
             computer.link.setStateForTest({.devices = JsonArray{Json{{"id", "req"}, {"revoked", true}, {"trusted", true}}}});
             return prepareValue();
         },
         "Разрешение устройства отозвано"},
        {"attempted action of another intent",
         [&] {
             actionFile("other-000000000001", "attempted");
             return prepareValue();
         },
         "Есть действие с неизвестным результатом. Сон пока заблокирован"},
        {"unknown action of another intent",
         [&] {
             actionFile("other-000000000002", "unknown");
             return prepareValue();
         },
         "Есть действие с неизвестным результатом. Сон пока заблокирован"},
        {"unreadable action file",
         [&] {
             actionFile("other-000000000003", "");
             return prepareValue();
         },
         "Есть действие с неизвестным результатом. Сон пока заблокирован"},
        {"malformed value",
         [&] {
             Json value = prepareValue();
             value["owner_present"] = false;
             return value;
         },
         "wake_prepare_invalid"},
        {"a value with a sixth member",
         [&] {
             // The other five members are all correct, so an extra one is enough for a refusal.
             Json value = prepareValue();
             value["more"] = 1;
             return value;
         },
         "wake_prepare_invalid"},
        {"a value with a member renamed",
         [&] {
             // The number of members stays at five, so counting them would not notice the change;
             // the names have to be checked too.
             Json value = prepareValue();
             value.erase("owner_present");
             value["present"] = true;
             return value;
         },
         "wake_prepare_invalid"},
        {"a system that shows no session",
         [&] {
             // The configuration is read after the file is gone and so matches the computer's
             // present state. The refusal therefore comes from the boot id that cannot be read,
             // although its text is the one for changed settings.
             std::filesystem::remove(fakes / "proc/sys/kernel/random/boot_id");
             return prepareValue();
         },
         "Настройки компьютера изменились. Повторите проверку"},
        {"work begun while the sender's key was looked up",
         [&] {
             // The controller is idle when prepare starts and turns busy inside the key lookup.
             // The text differs from the one for a computer busy from the start, so a second check
             // after the lookup gave it.
             onKey = [&] { controller().busy = true; };
             return prepareValue();
         },
         "На компьютере началась другая задача"},
        {"wake switched off",
         [&] {
             settings["wake_enabled"] = false;
             return prepareValue();
         },
         "Удалённый запуск не разрешён на этом компьютере"},
    };
    for (const Case &each : cases) {
        // The value is built outside failureMessage, so an error while arranging a case cannot
        // pass for the host's refusal.
        const Json value = each.arrange();
        EXPECT_EQ(failureMessage([&] { prepare(value); }), each.refusal) << each.name;
        EXPECT_FALSE(controller().powerTestId.has_value()) << each.name;
        // A refusal must leave neither a held test nor a record. This works only because no
        // prepare has succeeded yet in this test, so the one that does succeed has to stay at the
        // end.
        EXPECT_TRUE(record().is_null()) << each.name;
        // Put the computer back for the next case.
        controller().busy = false;
        onKey = nullptr;
        settings["wake_enabled"] = true;
        fakes.write("sys/power/state", "freeze mem disk\n");
        fakes.write("proc/sys/kernel/random/boot_id", "0f0e0d0c-0000-4000-8000-000000000001\n");
        computer.link.setStateForTest({.devices = JsonArray{}});
        std::filesystem::remove_all(std::filesystem::path(controller().directory.toStdString()) / "device-resources");
    }

    // Its own action file, still "attempted", does not block it; a completed one of another does not either.
    actionFile("prepare-000000000001", "attempted");
    actionFile("other-000000000004", "completed");
    EXPECT_EQ(prepare(prepareValue()).at("prepared"), true);
}

TEST_F(WakeTargetTest, AReturnedSleepIsVerifiedWithItsCounterRaised)
{
    // The armed record holds counter 3, and the files under after-suspend bring it to 4 with 1500
    // ms spent suspended. Together they let the host accept the return as proven.
    fakes.write("after-suspend/sys/power/suspend_stats/success", "4\n");
    fakes.write("after-suspend/suspended-ms", "1500");
    const Json prepared = prepareAndReply();
    EXPECT_EQ(prepared, (Json{{"prepared", true}, {"test_id", "wake-" + std::string(48, 'a')}, {"mode", "sleep"}, {"verified", false}}));
    const Json armed = record();
    EXPECT_EQ(armed.at("phase"), "armed");
    EXPECT_EQ(armed.at("sleep_counter"), 3);
    EXPECT_EQ(armed.at("expires"), now() + 30);
    EXPECT_EQ(armed.at("request_id"), "prepare-000000000001");
    EXPECT_EQ(controller().powerTestId, prepared.at("test_id").get<QString>());
    // The answer's executor ends its work; the transition was scheduled, so nothing is undone.
    host.cancelBeforeReply();
    EXPECT_FALSE(fakes.calls().contains("systemctl --no-ask-password suspend"));

    clock.advance(700ms);
    passUntilSettled();
    EXPECT_TRUE(fakes.calls().contains("systemctl --no-ask-password suspend"));
    const Json verified = record();
    EXPECT_EQ(verified.at("phase"), "verified");
    EXPECT_EQ(verified.at("sleep_counter"), 4);
    EXPECT_FALSE(controller().powerTestId.has_value());

    // The stored record is merged into a fresh inspection, and the test is reported only while the
    // boot id is still the one it ran under.
    const Json augmented = runTask(host.augment(report()));
    EXPECT_EQ(augmented.at("prepared_test"), prepared.at("test_id"));
    EXPECT_EQ(augmented.at("confirmed_mode"), "sleep");
    EXPECT_EQ(augmented.at("sleep_counter"), 4);
    EXPECT_EQ(augmented.at("power_test_nonce"), std::string(48, 'b'));
    EXPECT_EQ(augmented.at("power_transition_pending"), false);

    // On a new boot the record's counters and its test are no longer reported.
    fakes.write("proc/sys/kernel/random/boot_id", "0f0e0d0c-0000-4000-8000-000000000002\n");
    fakes.write("sys/power/suspend_stats/success", "");
    const Json rebooted = runTask(host.augment(report()));
    EXPECT_EQ(rebooted.at("hibernate_counter"), 0);
    EXPECT_EQ(rebooted.at("sleep_counter"), 0);
    EXPECT_FALSE(rebooted.contains("prepared_test"));
}

TEST_F(WakeTargetTest, AnUnprovenReturnFailsAndHoldsTheTransitionForItsOwner)
{
    // No after-suspend files are written, so the counter stays at 3 and nothing proves a return.
    // The host waits on its timers until it gives up, then keeps the test id although the
    // transition itself is over.
    prepareAndReply();
    // The owner cannot close a test whose transition is still to run.
    EXPECT_EQ(failureMessage([&] { runTask(host.reconcileLocal()); }), "Проверка ещё выполняется");
    EXPECT_TRUE(controller().powerTestId.has_value());
    clock.advance(700ms);
    passUntilSettled();
    const Json failed = record();
    EXPECT_EQ(failed.at("phase"), "failed");
    EXPECT_EQ(failed.at("error"), noReturn.toStdString());
    ASSERT_TRUE(controller().powerTestId.has_value());
    EXPECT_EQ(controller().detail, ownerNotice);
    EXPECT_EQ(runTask(host.augment(report())).at("power_test_error"), noReturn.toStdString());
    EXPECT_EQ(runTask(host.augment(report())).at("power_transition_pending"), true);

    // The owner closes it once the system runs no sleep job.
    fakes.write("list-jobs", "JOB UNIT TYPE STATE\n12 suspend.target start running\n");
    EXPECT_EQ(failureMessage([&] { runTask(host.reconcileLocal()); }), "ОС ещё выполняет переход питания");
    EXPECT_TRUE(controller().powerTestId.has_value());
    fakes.write("list-jobs", "No jobs running.\n");
    runTask(host.reconcileLocal());
    EXPECT_FALSE(controller().powerTestId.has_value());
    // Closing by the owner replaces the phase "failed", so the record shows that somebody settled
    // the unknown outcome.
    EXPECT_EQ(record().at("phase"), "cancelled");
}

TEST_F(WakeTargetTest, AChangedComputerCancelsTheTestBeforeTheSystemIsAsked)
{
    // Rewrites one member of the stored record behind the host's back, as if something else had
    // changed the slot between arming and running.
    const auto edit = [&](const char *key, const Json &member) {
        Json changed = record();
        changed[key] = member;
        runTask(VaultWakeJournal(computer.link.deviceVault(), host.scope()).write(RemoteWakeHost::physicalSlot(host.scope()), changed));
    };
    const struct
    {
        const char *name;
        std::function<void()> change;
        // Whether the record is still the test's own, to be marked failed.
        bool own;
    } changes[] = {
        {"more than 30 s after arming", [&] { clock.advance(31s); }, true},
        {"wake switched off", [&] { settings["wake_enabled"] = false; }, true},
        {"a record no longer armed", [&] { edit("phase", "verified"); }, true},
        {"a record of another scope", [&] { edit("scope", "other"); }, true},
        {"work begun meanwhile", [&] { controller().busy = true; }, true},
        {"a record of another test", [&] { edit("test_id", "wake-" + std::string(48, 'f')); }, false},
        // Last: the controller keeps its transition marked active.
        {"a test its controller no longer holds", [&] { controller().powerTestId.reset(); }, true},
    };
    for (const auto &[name, change, own] : changes) {
        SCOPED_TRACE(name);
        // Each round arms the same test id anew over whatever the last one left in the slot, be it
        // a failed record or an armed one of another test.
        const Json prepared = prepare(prepareValue());
        change();
        host.afterReply(prepared.at("test_id").get<QString>());
        clock.advance(700ms);
        // Both ids are checked because in the last case the controller's id is already gone before
        // the run. There only the host's armed id shows that the transition has been dealt with.
        ASSERT_TRUE(waitUntil([&] { return !host.armedTestId().has_value() && !controller().powerTestId.has_value(); }));
        const Json cancelled = record();
        EXPECT_EQ(cancelled.at("phase"), own ? "failed" : "armed");
        if (own) {
            EXPECT_EQ(cancelled.at("error"), RemoteWakeHost::stateChanged.toStdString());
        }
        EXPECT_FALSE(fakes.calls().contains("systemctl --no-ask-password suspend"));
        settings["wake_enabled"] = true;
        controller().busy = false;
    }
}

TEST_F(WakeTargetTest, AnAnswerThatNeverWentOutLeavesTheComputerAwake)
{
    const Json prepared = prepare(prepareValue());
    // The owner cannot close a test whose answer may still go out.
    EXPECT_EQ(failureMessage([&] { runTask(host.reconcileLocal()); }), "Проверка ещё выполняется");
    EXPECT_EQ(record().at("phase"), "armed");
    host.cancelBeforeReply();
    EXPECT_FALSE(controller().powerTestId.has_value());
    EXPECT_FALSE(host.armedTestId().has_value());
    // Cancelling frees the controller and the host but leaves the stored record armed. The late
    // afterReply that follows must therefore be stopped by the host's own state, not by the phase
    // in the vault.
    EXPECT_EQ(record().at("phase"), "armed");
    host.afterReply(prepared.at("test_id").get<QString>());
    clock.advance(2s);
    // The list is empty for the whole test, so neither preparing nor the late reply called a
    // system program.
    EXPECT_TRUE(fakes.calls().isEmpty());
}

TEST_F(WakeTargetTest, AnOpenPowerTestRefusesSigningOutAndSwitchingAccount)
{
    EXPECT_FALSE(computer.link.accountChangeBlocked());
    prepare(prepareValue());
    ASSERT_TRUE(controller().powerTestId.has_value());
    EXPECT_TRUE(computer.link.accountChangeBlocked());
    // Signing out and signing in are refused with different texts, so each is checked on its own.
    // The computer must still be signed in after both attempts.
    EXPECT_EQ(failureMessage([&] { runTask(computer.link.logout()); }),
              "Дождитесь завершения задачи. Неопределённый результат требует проверки.");
    EXPECT_EQ(failureMessage([&] { runTask(computer.link.login("other", "secret-password", "Рабочий")); }),
              "Дождитесь завершения текущей операции");
    EXPECT_TRUE(computer.link.signedIn());

    // Once the test is closed, account changes pass again.
    host.cancelBeforeReply();
    ASSERT_FALSE(controller().powerTestId.has_value());
    EXPECT_FALSE(computer.link.accountChangeBlocked());
}

TEST_F(WakeTargetTest, AShutdownIsHeldAcrossThePowerOffAndEndedOnTheNextBoot)
{
    const Json value = Json::object();
    const Json shutdownIntent = intent("power.shutdown", value, "shutdown-00000000001");
    // The fixture sets neither power switch, and an absent switch counts as off. The same intent
    // is accepted below once both are on, so a refusal does not use it up.
    EXPECT_EQ(failureMessage([&] { runTask(host.prepareShutdown(value, shutdownIntent)); }),
              "Выключение из сети не разрешено на этом компьютере");
    settings["power_network_enabled"] = true;
    settings["power_shutdown_enabled"] = true;
    const Json prepared = runTask(host.prepareShutdown(value, shutdownIntent));
    EXPECT_EQ(prepared, (Json{{"prepared", true},
                              {"test_id", "shutdown-shutdown-00000000001"},
                              {"operation", "shutdown"},
                              {"powered_off_verified", false}}));
    host.afterReply(prepared.at("test_id").get<QString>());
    clock.advance(700ms);
    ASSERT_TRUE(waitUntil([&] { return !controller().powerTransitionActive; }));
    EXPECT_TRUE(fakes.calls().contains("systemctl --check-inhibitors=yes --no-ask-password poweroff")) << fakes.calls().join(u'\n').toStdString();
    EXPECT_EQ(record().at("phase"), "shutdown_requested");
    // A running computer cannot witness its own power-off, so the record claims only that it was
    // requested. The controller keeps the test id until a new boot id shows that the session has
    // ended.
    EXPECT_EQ(record().at("powered_off_verified"), false);
    ASSERT_EQ(controller().powerTestId, prepared.at("test_id").get<QString>());

    // On the same boot a change of the link keeps it open.
    computer.link.notifyListeners();
    clock.advance(1s);
    EXPECT_EQ(record().at("phase"), "shutdown_requested");
    EXPECT_TRUE(controller().powerTestId.has_value());

    fakes.write("proc/sys/kernel/random/boot_id", "0f0e0d0c-0000-4000-8000-000000000002\n");
    // Each change starts a recovery unless one still runs.
    ASSERT_TRUE(waitUntil([&] {
        computer.link.notifyListeners();
        return !controller().powerTestId.has_value();
    }));
    EXPECT_EQ(record().at("phase"), "ended_on_new_boot");
}

TEST_F(WakeTargetTest, ASleepSwitchedOffOnceRequestedIsCancelledBeforeTheSystemIsAsked)
{
    const Json prepared = prepare(prepareValue());
    // The transition reads the settings before and after it records "power_requested".
    atSettingsRead(2, [&] { settings["wake_enabled"] = false; });
    host.afterReply(prepared.at("test_id").get<QString>());
    clock.advance(700ms);
    ASSERT_TRUE(waitUntil([&] { return !controller().powerTestId.has_value(); }));
    EXPECT_EQ(record().at("phase"), "failed");
    EXPECT_EQ(record().at("error"), "Проверка питания отменена на этом компьютере");
    EXPECT_FALSE(fakes.calls().contains("systemctl --no-ask-password suspend"));
}

TEST_F(WakeTargetTest, AShutdownStopsWhenTheSessionOrItsConditionsChangeAndHoldsWhenThePoweroffFails)
{
    const QString poweroff = QStringLiteral("systemctl --check-inhibitors=yes --no-ask-password poweroff");
    // A new OS session before the shutdown runs: its first settings read follows the arming one.
    atSettingsRead(2, [&] { fakes.write("proc/sys/kernel/random/boot_id", "0f0e0d0c-0000-4000-8000-000000000009\n"); });
    shutDown("shutdown-00000000001");
    EXPECT_EQ(record().at("phase"), "failed");
    EXPECT_FALSE(controller().powerTestId.has_value());
    EXPECT_FALSE(fakes.calls().contains(poweroff));
    fakes.write("proc/sys/kernel/random/boot_id", "0f0e0d0c-0000-4000-8000-000000000001\n");

    // A project switch begun before the run: no shutdown under it.
    atSettingsRead(2, [&] { controller().switchingProject = true; });
    shutDown("shutdown-00000000002");
    EXPECT_EQ(record().at("phase"), "failed");
    EXPECT_FALSE(controller().powerTestId.has_value());
    EXPECT_FALSE(fakes.calls().contains(poweroff));
    controller().switchingProject = false;

    // Shutdown switched off, or the agent reconnecting, before the run: no shutdown under either.
    for (const auto &[id, change] : std::vector<std::pair<QString, std::function<void()>>>{
             {"shutdown-00000000005", [&] { settings["power_shutdown_enabled"] = false; }},
             {"shutdown-00000000006", [&] { controller().connecting = true; }}}) {
        atSettingsRead(2, change);
        shutDown(id);
        EXPECT_EQ(record().at("phase"), "failed");
        EXPECT_FALSE(controller().powerTestId.has_value());
        EXPECT_FALSE(fakes.calls().contains(poweroff));
        controller().connecting = false;
    }

    // A record no longer armed when the run starts.
    onSettings = nullptr;
    settings["power_shutdown_enabled"] = true;
    // The steps of shutDown are written out here because the record has to be edited between
    // arming and the reply.
    const Json prepared = runTask(host.prepareShutdown(Json::object(), intent("power.shutdown", Json::object(), "shutdown-00000000007")));
    Json changed = record();
    changed["phase"] = "verified";
    runTask(VaultWakeJournal(computer.link.deviceVault(), host.scope()).write(RemoteWakeHost::physicalSlot(host.scope()), changed));
    host.afterReply(prepared.at("test_id").get<QString>());
    clock.advance(700ms);
    ASSERT_TRUE(waitUntil([&] { return !controller().powerTransitionActive; }));
    EXPECT_EQ(record().at("phase"), "failed");
    EXPECT_FALSE(controller().powerTestId.has_value());
    EXPECT_FALSE(fakes.calls().contains(poweroff));

    // Shutdown switched off once the attempt is recorded.
    atSettingsRead(3, [&] { settings["power_shutdown_enabled"] = false; });
    shutDown("shutdown-00000000003");
    EXPECT_EQ(record().at("phase"), "failed");
    EXPECT_FALSE(controller().powerTestId.has_value());
    EXPECT_FALSE(fakes.calls().contains(poweroff));

    // A poweroff the system refuses leaves the outcome unknown and the transition held.
    onSettings = nullptr;
    fakes.write("poweroff.exit", "1");
    shutDown("shutdown-00000000004");
    EXPECT_TRUE(fakes.calls().contains(poweroff));
    // Unlike the cases above, the system has already been asked, so its error does not prove that
    // the computer stays on. The phase is "unknown" and not "failed", and the test id stays with
    // the controller. The command was absent from the list until now, so it can only come from
    // this run.
    EXPECT_EQ(record().at("phase"), "unknown");
    EXPECT_EQ(record().at("powered_off_verified"), false);
    EXPECT_EQ(controller().powerTestId, QStringLiteral("shutdown-shutdown-00000000004"));
}

TEST_F(WakeTargetTest, AnOfferWhosePermissionTheRelayDidNotKeepIsRefused)
{
    permissions.answer = [](const Json &) { return Json{{"saved", false}}; };
    EXPECT_EQ(failureMessage([&] { runTask(host.offer(intent("power.offer", Json::object(), "offer-00000000000001"))); }),
              "Не удалось синхронизировать разрешение удалённого запуска");
}

TEST_F(WakeTargetTest, ASleepAfterWhichTheComputersSettingsChangedIsNotVerified)
{
    fakes.write("after-suspend/sys/power/suspend_stats/success", "4\n");
    fakes.write("after-suspend/suspended-ms", "1500");
    // The counter and the suspended time would prove the return, but "disk" has vanished from the
    // power modes. The configuration no longer matches the armed one, and that alone fails the
    // test.
    fakes.write("after-suspend/sys/power/state", "freeze mem\n");
    prepareAndReply();
    clock.advance(700ms);
    passUntilSettled();
    EXPECT_TRUE(fakes.calls().contains("systemctl --no-ask-password suspend"));
    EXPECT_EQ(record().at("phase"), "failed");
    EXPECT_EQ(record().at("error"), "После пробуждения изменилась установка или сеть");
    // The raised counter is not taken over from a return that was refused, so the record keeps the
    // value from arming.
    EXPECT_EQ(record().at("sleep_counter"), 3);
}

TEST_F(WakeTargetTest, ASleepAfterWhichTheComputerBootedAgainIsNotVerified)
{
    fakes.write("after-suspend/sys/power/suspend_stats/success", "4\n");
    fakes.write("after-suspend/suspended-ms", "1500");
    // Counter and suspended time are those of a good return; only the boot id differs. A counter
    // from another boot cannot be compared with the armed one.
    fakes.write("after-suspend/proc/sys/kernel/random/boot_id", "0f0e0d0c-0000-4000-8000-000000000002\n");
    prepareAndReply();
    clock.advance(700ms);
    passUntilSettled();
    EXPECT_TRUE(fakes.calls().contains("systemctl --no-ask-password suspend"));
    EXPECT_EQ(record().at("phase"), "failed");
    EXPECT_EQ(record().at("error"), "После пробуждения изменилась установка или сеть");
}

TEST_F(WakeTargetTest, AShutdownIsArmedOnlyOnAnIdleComputerThatShowsItsSession)
{
    settings["power_network_enabled"] = true;
    settings["power_shutdown_enabled"] = true;
    const Json value = Json::object();
    controller().busy = true;
    EXPECT_EQ(failureMessage([&] { runTask(host.prepareShutdown(value, intent("power.shutdown", value, "shutdown-00000000001"))); }),
              "Компьютер занят: выключение отложено");
    controller().busy = false;
    // Work begun while the system was inspected.
    WakeHostSystem inspected = system();
    // The original function is copied into the lambda before it is replaced, so the wrapper can
    // still call it without calling itself. The controller is idle at the first check and busy by
    // the time the adapters have been listed, which reaches the check made after the inspection.
    inspected.inspection.interfaces = [this, listed = inspected.inspection.interfaces] {
        controller().busy = true;
        return listed();
    };
    RemoteWakeHost busyLater(wakeHostLink(computer.link), tools(), inspected);
    EXPECT_EQ(failureMessage([&] { runTask(busyLater.prepareShutdown(value, intent("power.shutdown", value, "shutdown-00000000002"))); }),
              "Не подтверждена готовность к выключению");
    controller().busy = false;
    std::filesystem::remove(fakes / "proc/sys/kernel/random/boot_id");
    EXPECT_EQ(failureMessage([&] { runTask(host.prepareShutdown(value, intent("power.shutdown", value, "shutdown-00000000003"))); }),
              "Не подтверждена готовность к выключению");
    EXPECT_TRUE(record().is_null());
    EXPECT_FALSE(controller().powerTestId.has_value());
}

TEST_F(WakeTargetTest, AShutdownIsRefusedUnlessBothSettingsAllowItAndItsValueIsEmpty)
{
    // The first two cases switch off one permission each, and the last two allow both but send a
    // value other than an empty object. A null value is refused as well, so "nothing given" is not
    // the same as "no members". All four get the same text.
    const struct
    {
        const char *name;
        Json value;
        bool network;
        bool shutdown;
    } cases[] = {
        {"power from the network off", Json::object(), false, true},
        {"shutdown off", Json::object(), true, false},
        {"a value that is no object", Json(), true, true},
        {"a value with a member", Json{{"delay", 0}}, true, true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        settings["power_network_enabled"] = c.network;
        settings["power_shutdown_enabled"] = c.shutdown;
        // The number is padded with zeros to 11 digits, so the first case gives
        // shutdown-00000000001 and each case has its own id.
        const QString id = QStringLiteral("shutdown-%1").arg(++n, 11, 10, QLatin1Char('0'));
        EXPECT_EQ(failureMessage([&] { runTask(host.prepareShutdown(c.value, intent("power.shutdown", c.value, id))); }),
                  "Выключение из сети не разрешено на этом компьютере");
        EXPECT_TRUE(record().is_null());
        EXPECT_FALSE(controller().powerTestId.has_value());
    }
}

TEST_F(WakeTargetTest, MoreThanTenThousandActionFilesBlockASleep)
{
    // All files are completed, so none blocks a sleep by its state and only their number counts.
    // Exactly the limit is still accepted, and one more is refused.
    for (int n = 0; n < RemoteWakeHost::actionFileLimit; ++n)
        actionFile(QStringLiteral("done-%1").arg(n, 12, 10, QLatin1Char('0')), "completed");
    EXPECT_EQ(prepare(prepareValue()).at("prepared"), true);
    // Releases the first test so that the second prepare meets a free controller and can be
    // refused only for the archive.
    host.cancelBeforeReply();
    // The loop numbers files with an int, padded to 12 digits, so its names begin with zeros. This
    // name cannot overwrite one of them and really adds a file.
    actionFile(QStringLiteral("done-999999999999"), "completed");
    EXPECT_EQ(failureMessage([&] { prepare(prepareValue(), "prepare-000000000002"); }),
              "Архив действий требует проверки перед сном");
}

} // namespace
} // namespace brevanta::test
