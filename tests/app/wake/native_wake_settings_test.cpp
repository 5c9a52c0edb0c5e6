#include "app/wake/native_wake_settings.h"

#include "app/common/failures.h"
#include "tests/app/wake/running_task.h"
#include "tests/app/wake/wake_fakes.h"
#include "tests/support/app/child_processes.h"
#include "tests/support/app/manual_clock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace brevanta {
namespace {

using namespace std::chrono_literals;

const std::string profile = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
// Upper case on purpose: a profile id in either letter case must be accepted and passed on
// unchanged.
const std::string otherProfile = "3F2504E0-4F89-41D3-9A0C-0305E82C3302";

// Gives each adapter the same answer, so differences between results come from the nmcli side.
class AnyAdapter final : public WakeAdapterQuery
{
public:
    Json inspect(const QString &) override { return Json{{"supported", true}, {"enabled", false}}; }
};

class NativeWakeSettingsTest : public ::testing::Test
{
protected:
    NativeWakeSettingsTest()
    {
        adapter("eth0", false, profile);
        adapter("wlan0", true, otherProfile);
    }

    // The device folder lets the inspector find the adapter; the profile file holds the id that
    // nmcli gives for it. An id of "--" stands for an adapter without a profile.
    void adapter(const std::string &name, bool wireless, const std::string &profileId)
    {
        std::filesystem::create_directories(fakes / ("sys/class/net/" + name + "/device"));
        if (wireless)
            std::filesystem::create_directories(fakes / ("sys/class/net/" + name + "/wireless"));
        fakes.write("nm/" + name + ".profile", profileId + "\n");
    }
    void flags(const std::string &id, const std::string &output) { fakes.write("nm/" + id + ".flags", output); }
    std::string storedFlags(const std::string &id) const
    {
        return QString::fromStdString(fakes.read("nm/" + id + ".flags")).trimmed().toStdString();
    }

    // The interfaces the inspection lists, each with one address.
    Json configure(QStringList names, bool enabled, bool hanging = false)
    {
        QList<Ipv4Interface> listed;
        int host = 10;
        for (const QString &name : names)
            listed.append({name, {QStringLiteral("192.168.1.%1").arg(host++)}});
        const NativeWakeInspector inspector(WakeInspectionSources{
            fakes.root(), [listed] { return listed; }, std::make_shared<AnyAdapter>(), QStringLiteral("x64")});
        NativeWakeSettings settings(inspector, clock);
        test::RunningTask<Json> task(settings.configure(enabled));
        // Commands that hang wait for their time limit on the clock.
        while (hanging && !task.done()) {
            // The clock may move only once a timer is waiting on it. Advanced earlier, it would
            // leave a timer armed afterwards with its full 12 seconds still to go.
            EXPECT_TRUE(test::waitUntil([&] { return task.done() || clock.timerDueWithin(12s); }));
            if (!task.done())
                clock.advance(12s);
        }
        EXPECT_TRUE(task.finish());
        return task.result();
    }

    // Strips the prefix shared by the commands. A call made with another wait value keeps its full
    // text and so fails the comparisons.
    QStringList nmcliCalls() const
    {
        QStringList calls = fakes.calls();
        calls.replaceInStrings(QStringLiteral("nmcli --wait 8 "), QString());
        return calls;
    }

    test::WakeFakes fakes;
    test::ManualClock clock;
};

TEST_F(NativeWakeSettingsTest, SetsTheMagicFlagOnTheProfileAndTheLiveDevice)
{
    // The stored 1 is replaced by 64, not combined into 65.
    flags(profile, "1\n");
    EXPECT_EQ(configure({QStringLiteral("eth0")}, true).dump(),
              R"({"configured":true,"interfaces":[{"interface":"eth0","configured":true,"verified":false}],)"
              R"("verified":false})");
    const QString uuid = QString::fromStdString(profile);
    // The order matters: find the profile, read its flags, store the new value, apply it to the
    // running device, then read the profile again. That last read decides whether the adapter
    // counts as configured.
    EXPECT_EQ(nmcliCalls(), (QStringList{"-g GENERAL.CON-UUID device show eth0",
                                         "-g 802-3-ethernet.wake-on-lan connection show uuid " + uuid,
                                         "connection modify uuid " + uuid + " 802-3-ethernet.wake-on-lan 64",
                                         "device modify eth0 802-3-ethernet.wake-on-lan 64",
                                         "-g 802-3-ethernet.wake-on-lan connection show uuid " + uuid}));
}

TEST_F(NativeWakeSettingsTest, CombinesTheWiredFlagsAsTheProfileHoldsThem)
{
    // Enabling adds 64 and disabling removes it, leaving other flags alone: 16 becomes 80, and 80
    // becomes 16. The values 1, 32768, "default" and an empty text count as no flags, so they turn
    // into 64 or 0.
    struct Case
    {
        const char *before;
        bool enabled;
        const char *stored;
        // The device gets the plain number even when the profile needs no change, as with "64
        // (magic)".
        const char *live;
    };
    // A profile left as it was gets no connection modify.
    const Case cases[] = {
        {"64", true, "64", "64"},       {"64 (magic)", true, "64 (magic)", "64"}, {"default", true, "64", "64"},
        {"", false, "0", "0"},          {"1", true, "64", "64"},                  {"1", false, "0", "0"},
        {"32768", true, "64", "64"},    {"32768", false, "0", "0"},               {"80", false, "16", "16"},
        {"80", true, "80", "80"},       {"16", true, "80", "80"},                 {"0", false, "0", "0"},
    };
    for (const Case &c : cases) {
        // Clears what the previous case left behind, so the count of modify calls and the live
        // value belong to this case.
        std::filesystem::remove(fakes / "calls");
        std::filesystem::remove(fakes / "nm/eth0.live");
        flags(profile, c.before);
        const Json result = configure({QStringLiteral("eth0")}, c.enabled);
        const bool modified = std::string(c.before) != c.stored;
        EXPECT_EQ(result["configured"], true) << c.before << " " << c.enabled;
        EXPECT_EQ(storedFlags(profile), c.stored) << c.before << " " << c.enabled;
        EXPECT_EQ(nmcliCalls().filter(QStringLiteral("connection modify")).size(), modified ? 1 : 0) << c.before;
        EXPECT_EQ(QString::fromStdString(fakes.read("nm/eth0.live")).trimmed(), c.live) << c.before;
    }
}

TEST_F(NativeWakeSettingsTest, AWirelessAdapterUsesTheWlanFlagEight)
{
    flags(otherProfile, "0");
    EXPECT_EQ(configure({QStringLiteral("wlan0")}, true)["configured"], true);
    // Wireless profiles use their own setting name and the value 8 instead of 64.
    EXPECT_EQ(storedFlags(otherProfile), "8");
    EXPECT_TRUE(nmcliCalls().contains("device modify wlan0 802-11-wireless.wake-on-wlan 8"));
}

TEST_F(NativeWakeSettingsTest, AnUnmanagedAdapterFailsAloneBesideOneThatSucceeds)
{
    // The failing adapter is listed first, which shows that the loop goes on after it. One success
    // is enough for the overall configured to be true.
    adapter("eth1", false, "--");
    flags(profile, "0");
    EXPECT_EQ(configure({QStringLiteral("eth1"), QStringLiteral("eth0")}, true).dump(),
              R"({"configured":true,"interfaces":[)"
              R"({"interface":"eth1","configured":false,"verified":false,"reason":"Не найден текущий профиль сети"},)"
              R"({"interface":"eth0","configured":true,"verified":false}],"verified":false})");
}

TEST_F(NativeWakeSettingsTest, ARefusedCommandOrAProfileThatDidNotTakeTheFlagIsNotConfigured)
{
    fakes.write("nm/eth0.exit", "10");
    EXPECT_EQ(configure({QStringLiteral("eth0")}, true)["interfaces"][0]["reason"], "ОС не разрешила настройку пробуждения");

    std::filesystem::remove(fakes / "nm/eth0.exit");
    flags(profile, "0");
    // A frozen profile accepts the modify command but keeps its old value. The read-back then
    // finds 0 instead of 64, and the adapter is reported as not configured, without a reason.
    fakes.write("nm/" + profile + ".frozen", "");
    const Json result = configure({QStringLiteral("eth0")}, true);
    EXPECT_EQ(result["interfaces"][0].dump(), R"({"interface":"eth0","configured":false,"verified":false})");
    // The live device was still changed, so configured speaks for the stored profile.
    EXPECT_EQ(fakes.read("nm/eth0.live"), "64\n");
}

TEST_F(NativeWakeSettingsTest, WithoutTheNetworkClientEveryAdapterSaysSo)
{
    // Points at a file that does not exist, so the client cannot be started. These entries carry
    // no verified key, unlike those of adapters that were tried.
    Programs::setOverride(QStringLiteral("nmcli"), QString::fromStdString((fakes / "no-nmcli").string()));
    EXPECT_EQ(configure({QStringLiteral("eth0"), QStringLiteral("wlan0")}, true).dump(),
              R"({"configured":false,"interfaces":[)"
              R"({"interface":"eth0","configured":false,"reason":"Системная настройка сети недоступна"},)"
              R"({"interface":"wlan0","configured":false,"reason":"Системная настройка сети недоступна"}],)"
              R"("verified":false})");
    EXPECT_TRUE(fakes.calls().isEmpty());
}

TEST_F(NativeWakeSettingsTest, NoPhysicalAdapterAndNamesNmcliWouldMisreadAreNotConfigured)
{
    EXPECT_EQ(configure({}, true).dump(), R"({"configured":false,"interfaces":[],"verified":false})");
    // A leading dash would read as an option, the second name has 16 characters where Linux allows
    // 15, and the third holds a newline. They have device folders, so their names alone keep them
    // out.
    adapter("-eth", false, profile);
    adapter("abcdefghijklmnop", false, profile);
    adapter("eth0\n", false, profile);
    EXPECT_EQ(configure({QStringLiteral("-eth"), QStringLiteral("abcdefghijklmnop"), QStringLiteral("eth0\n")}, true).dump(),
              R"({"configured":false,"interfaces":[],"verified":false})");
    EXPECT_TRUE(fakes.calls().isEmpty());
}

TEST_F(NativeWakeSettingsTest, ACommandHangingPastTwelveSecondsLeavesTheSettingUnconfirmed)
{
    fakes.write("nm/hang", "");
    const Json result = configure({QStringLiteral("eth0"), QStringLiteral("wlan0")}, false, true);
    EXPECT_EQ(result.dump(),
              R"({"configured":false,"interfaces":[)"
              R"({"interface":"eth0","configured":false,"verified":false,"reason":"Настройка ОС не подтверждена"},)"
              R"({"interface":"wlan0","configured":false,"verified":false,"reason":"Настройка ОС не подтверждена"}],)"
              R"("verified":false})");
    // Two adapters at 12 seconds each: they are handled one after the other, and after its first
    // command times out an adapter gets no further one.
    EXPECT_EQ(clock.monotonicMs(), 24'000);
    // The commands are left to end by themselves; here they end with the test, once both hang.
    ASSERT_TRUE(fakes.waitForCalls(2));
    const std::vector<pid_t> hung = test::processIdsIn(fakes.read("nm/hung"));
    EXPECT_EQ(hung.size(), 2U);
    test::endChildProcesses(hung);
}

TEST_F(NativeWakeSettingsTest, AFailedInspectionFailsTheCall)
{
    // The listing itself throws. The error must reach the caller through the task instead of
    // becoming a result with configured set to false.
    const NativeWakeInspector inspector(WakeInspectionSources{
        fakes.root(), []() -> QList<Ipv4Interface> { throw Failure(QStringLiteral("Список сетевых адаптеров недоступен")); },
        std::make_shared<AnyAdapter>(), QStringLiteral("x64")});
    NativeWakeSettings settings(inspector, clock);
    test::RunningTask<Json> task(settings.configure(true));
    ASSERT_TRUE(task.finish());
    EXPECT_THROW(task.result(), Failure);
}

} // namespace
} // namespace brevanta
