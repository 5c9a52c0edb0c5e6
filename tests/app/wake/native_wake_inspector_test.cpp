/*
 * Runs NativeWakeInspector over a temporary folder laid out like a Linux root and compares the
 * JSON report it builds. The fixture's constructor writes the sys and proc files, the scripted
 * adapter answers and the interface listing; a test then changes some of these and calls
 * inspect(), which makes a new inspector each time and so sees the current state. Several
 * expectations compare dump() text, so they fix the key order as well as the values. Smaller tests
 * cover ipv4Interfaces over a scripted getifaddrs, the desktop minimum and the refusal of the AMT
 * adapter.
 */
#include "app/wake/native_wake_inspector.h"

#include "app/common/failures.h"
#include "app/wake/c_library.h"
#include "app/wake/desktop_wake_minimum.h"
#include "app/wake/wake_digest.h"
#include "app/wake/windows_amt_adapter.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QMutexLocker>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace brevanta {
namespace {

// Serves as the scripted reason for wlan0. The first test spells the same text out in its expected
// report, so the two must change together.
const char *const noWakeAnswer = "Драйвер не предоставил сведения о пробуждении";

// Hands back the answer set for each interface name and keeps the names it was given, in order.
class ScriptedAdapters final : public WakeAdapterQuery
{
public:
    // A name without a scripted answer is still recorded and gets null for both fields, meaning
    // unknown rather than unsupported.
    Json inspect(const QString &name) override
    {
        // Guards the recorded names and the lookup together, should queries arrive on several
        // threads. The tests touch the members without it, between inspections.
        QMutexLocker lock(&mutex);
        asked.append(name);
        const auto found = answers.find(name);
        return found != answers.end() ? found->second : Json{{"supported", nullptr}, {"enabled", nullptr}};
    }

    QMutex mutex;
    std::map<QString, Json> answers;
    QStringList asked;
};

// Stands in for getifaddrs: returns the nodes added so far as one chain, or fails with `error`.
class ListingLibrary final : public CLibrary
{
public:
    // Keeps the C contract: 0 with the head of the list (null when no node was added), or -1 with
    // errno set and *list left untouched.
    int getifaddrs(ifaddrs **list) override
    {
        if (error) {
            errno = *error;
            return -1;
        }
        *list = nodes.empty() ? nullptr : &nodes.front();
        return 0;
    }
    // Records the pointer and releases nothing, because the nodes belong to the deque below.
    void freeifaddrs(ifaddrs *list) override { freed.push_back(list); }

    // Chains a node named `name`; with `family` it carries a sockaddr of that family (holding `ipv4`
    // when given), without it no sockaddr at all.
    void add(const char *name, std::optional<int> family, const char *ipv4 = nullptr)
    {
        // The new node is value-initialised, so ifa_next and ifa_addr start as null. Growing a
        // deque at its end leaves references to older elements valid, which the chain relies on; a
        // vector could move the nodes and break the links.
        ifaddrs &node = nodes.emplace_back();
        // Stores the pointer without copying the text, so the name must outlive the library.
        // String literals do.
        node.ifa_name = const_cast<char *>(name);
        if (family) {
            sockaddr_storage &address = addresses.emplace_back();
            address.ss_family = sa_family_t(*family);
            if (ipv4)
                inet_pton(AF_INET, ipv4, &reinterpret_cast<sockaddr_in &>(address).sin_addr);
            node.ifa_addr = reinterpret_cast<sockaddr *>(&address);
        }
        // With the new node at the end, size() - 2 is the node that was last before it: after the
        // second add, nodes[0] points to nodes[1]. The first node has no predecessor to link.
        if (nodes.size() > 1)
            nodes[nodes.size() - 2].ifa_next = &node;
    }

    // While this is empty, getifaddrs succeeds.
    std::optional<int> error;
    std::deque<ifaddrs> nodes;
    std::deque<sockaddr_storage> addresses;
    // Pointers handed to freeifaddrs, in call order, so a test can tell a missing or doubled
    // release from a single one.
    std::vector<ifaddrs *> freed;
};

class NativeWakeInspectorTest : public ::testing::Test
{
protected:
    // Five adapters get a device folder, while the listing at the end also names lo and br0, which
    // have none. The order of that listing is the order of the entries in the report.
    NativeWakeInspectorTest()
    {
        adapter("eth0", "aa:bb:cc:00:11:22\n", false);
        // The blanks around this address, like the newline after the one for eth0, must be gone
        // from the reported mac.
        adapter("wlan0", "  02:11:22:33:44:55 ", true);
        adapter("p2p0", "02:00:00:00:00:31", false);
        adapter("eth2", "02:00:00:00:00:02", false);
        adapter("eth3", "02:00:00:00:00:03", false);
        file("sys/power/state", "freeze mem disk\n");
        file("proc/sys/kernel/random/boot_id", "0f0e0d0c-0000-4000-8000-000000000001\n");
        file("sys/power/suspend_stats/success", "17\n");
        adapters->answers[QStringLiteral("eth0")] = Json{{"supported", true}, {"enabled", false}, {"mask", "255.255.255.0"}};
        adapters->answers[QStringLiteral("wlan0")] =
            Json{{"supported", nullptr}, {"enabled", nullptr}, {"reason", noWakeAnswer}, {"mask", "255.0.0.0"}};
        // This mask leaves a single host bit, and the report is expected to carry it without a
        // broadcast key.
        adapters->answers[QStringLiteral("p2p0")] =
            Json{{"supported", true}, {"enabled", true}, {"mask", "255.255.255.254"}};
        // wlan0 lists a 169.254 address before its usable one, which shows that such an address is
        // skipped without dropping the adapter. eth3 has nothing else and disappears.
        interfaces = {{QStringLiteral("lo"), {QStringLiteral("127.0.0.1")}},
                      {QStringLiteral("eth0"), {QStringLiteral("192.168.1.20")}},
                      {QStringLiteral("br0"), {QStringLiteral("10.9.0.1")}},
                      {QStringLiteral("wlan0"), {QStringLiteral("169.254.3.3"), QStringLiteral("10.1.2.3")}},
                      {QStringLiteral("p2p0"), {QStringLiteral("192.168.5.4")}},
                      {QStringLiteral("eth2"), {}},
                      {QStringLiteral("eth3"), {QStringLiteral("169.254.1.1")}}};
    }

    // The device folder is what makes a name count as a physical adapter, and the wireless folder
    // is what sets its wireless field.
    void adapter(const std::string &name, const std::string &mac, bool wireless)
    {
        std::filesystem::create_directories(root / ("sys/class/net/" + name + "/device"));
        file("sys/class/net/" + name + "/address", mac);
        if (wireless)
            std::filesystem::create_directories(root / ("sys/class/net/" + name + "/wireless"));
    }
    void file(const std::string &relative, const std::string &bytes) { test::writeWithFolders(root / relative, bytes); }

    Json inspect(const QString &architecture = QStringLiteral("x64"))
    {
        // The source works on its own copy of the list, so the inspection does not read the
        // fixture's member while it runs.
        const QList<Ipv4Interface> listed = interfaces;
        NativeWakeInspector inspector(WakeInspectionSources{QString::fromStdString(root.path().string()),
                                                            [listed] { return listed; }, adapters, architecture});
        return test::runTask(inspector.inspect());
    }

    test::TempDir root;
    // Shared with each inspector, so a test can still change the answers and read the asked names
    // after handing it over.
    std::shared_ptr<ScriptedAdapters> adapters = std::make_shared<ScriptedAdapters>();
    QList<Ipv4Interface> interfaces;
};

TEST_F(NativeWakeInspectorTest, ReportsEth0Wlan0AndP2p0WithTheirBroadcasts)
{
    const Json report = inspect();
    EXPECT_EQ(report["interfaces"].dump(),
              R"([{"name":"eth0","address":"192.168.1.20","mac":"aa:bb:cc:00:11:22","wireless":false,)"
              R"("supported":true,"enabled":false,"mask":"255.255.255.0","broadcast":"192.168.1.255"},)"
              R"({"name":"wlan0","address":"10.1.2.3","mac":"02:11:22:33:44:55","wireless":true,)"
              R"("supported":null,"enabled":null,"reason":"Драйвер не предоставил сведения о пробуждении",)"
              R"("mask":"255.0.0.0","broadcast":"10.255.255.255"},)"
              R"({"name":"p2p0","address":"192.168.5.4","mac":"02:00:00:00:00:31","wireless":false,)"
              R"("supported":true,"enabled":true,"mask":"255.255.255.254"}])");
    // Left out: lo and br0 (no sys/class/net/<name>/device), eth2 (nothing listed), eth3 (169.254.1.1).
    EXPECT_EQ(adapters->asked, (QStringList{"eth0", "wlan0", "p2p0"}));
}

TEST_F(NativeWakeInspectorTest, TwoAddressesOfEth0ShareOneAdapterAnswer)
{
    interfaces = {{QStringLiteral("eth0"), {QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.7")}}};
    adapters->answers[QStringLiteral("eth0")] = Json{{"supported", true}, {"enabled", true}, {"mask", "255.255.255.0"}};
    const Json entries = inspect()["interfaces"];
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["broadcast"], "192.168.1.255");
    EXPECT_EQ(entries[1]["address"], "10.0.0.7");
    EXPECT_EQ(entries[1]["broadcast"], "10.0.0.255");
    EXPECT_EQ(adapters->asked, QStringList{"eth0"});
}

TEST_F(NativeWakeInspectorTest, ReportKeysInTheirFixedOrderWithTheirValues)
{
    // This folder alone turns hardware_management from not_detected into
    // candidate_not_provisioned.
    std::filesystem::create_directories(root / "sys/class/mei");
    // Without its address file eth0 stays in the report, and its mac becomes null.
    std::filesystem::remove(root / "sys/class/net/eth0/address");
    const Json report = inspect();
    std::vector<std::string> keys;
    for (const auto &[key, value] : report.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"protocol", "minimum", "interfaces", "power_modes", "boot",
                                              "sleep_counter", "hibernate_counter", "hardware_management",
                                              "verified_modes", "configuration"}));
    EXPECT_EQ(report["protocol"], 1);
    EXPECT_EQ(report["minimum"], desktopWakeMinimum(QStringLiteral("x64")));
    EXPECT_TRUE(report["interfaces"][0]["mac"].is_null());
    // The digest is taken over the boot id as a JSON string without the newline that ends the
    // file.
    EXPECT_EQ(report["boot"], wakeDigest(Json("0f0e0d0c-0000-4000-8000-000000000001")).toStdString());
    EXPECT_EQ(report["sleep_counter"], 17);
    // The fixture supplies no hibernate count, and that shows as null rather than 0.
    EXPECT_TRUE(report["hibernate_counter"].is_null());
    EXPECT_EQ(report["hardware_management"], "candidate_not_provisioned");
    EXPECT_EQ(report["verified_modes"], Json::array());
    // The digest covers an array of exactly these three parts in this order, the last being the
    // trimmed text of sys/power/state.
    EXPECT_EQ(report["configuration"],
              wakeDigest(Json::array({report["minimum"], report["interfaces"], "freeze mem disk"})).toStdString());
}

TEST_F(NativeWakeInspectorTest, MissingBootIdFileAndWordInSuccessFileGiveNulls)
{
    std::filesystem::remove(root / "proc/sys/kernel/random/boot_id");
    // A count that is not a number is reported like a missing one, as null, so it cannot be taken
    // for zero sleeps.
    file("sys/power/suspend_stats/success", "many\n");
    const Json report = inspect();
    EXPECT_TRUE(report["boot"].is_null());
    EXPECT_TRUE(report["sleep_counter"].is_null());
    EXPECT_EQ(report["hardware_management"], "not_detected");
}

TEST_F(NativeWakeInspectorTest, MemAndDiskWordsAddSleepAndHibernate)
{
    // Words must match whole, so "memory" does not count as mem. The modes come out in a fixed
    // order whatever the file holds, with shutdown present even when no word matches.
    const std::vector<std::pair<const char *, Json>> cases{
        {"freeze mem disk", Json{"sleep", "hibernate", "shutdown"}},
        {"freeze", Json{"shutdown"}},
        {"disk", Json{"hibernate", "shutdown"}},
        {"memory freeze", Json{"shutdown"}},
    };
    for (const auto &[state, modes] : cases) {
        file("sys/power/state", state);
        EXPECT_EQ(inspect()["power_modes"], modes) << state;
    }
    // A missing state file is no failure: shutdown remains, and the digest takes an empty string
    // in its place.
    std::filesystem::remove(root / "sys/power/state");
    const Json report = inspect();
    EXPECT_EQ(report["power_modes"], Json{"shutdown"});
    EXPECT_EQ(report["configuration"],
              wakeDigest(Json::array({report["minimum"], report["interfaces"], ""})).toStdString());
}

TEST_F(NativeWakeInspectorTest, ConfigurationDigestIgnoresBootIdAndSuccessCount)
{
    const Json first = inspect()["configuration"];
    // A repeated inspection of unchanged sources must give the same digest, otherwise the
    // comparisons below would prove nothing.
    EXPECT_EQ(inspect()["configuration"], first);

    file("proc/sys/kernel/random/boot_id", "another-boot\n");
    file("sys/power/suspend_stats/success", "18\n");
    EXPECT_EQ(inspect()["configuration"], first);

    // Index 1 is eth0 in the fixture's listing. From here each digest is compared with the one
    // just before it, so each change is shown to matter by itself.
    interfaces[1].addresses = {QStringLiteral("192.168.1.21")};
    const Json moved = inspect()["configuration"];
    EXPECT_NE(moved, first);

    adapters->answers[QStringLiteral("eth0")]["enabled"] = true;
    const Json enabled = inspect()["configuration"];
    EXPECT_NE(enabled, moved);

    file("sys/power/state", "freeze mem");
    EXPECT_NE(inspect()["configuration"], enabled);
}

TEST_F(NativeWakeInspectorTest, NonUtf8AddressFileFailsTheInspection)
{
    // The bytes ff and fe never occur in UTF-8. Unlike a missing file, which gives a null mac,
    // unreadable text fails the whole inspection.
    file("sys/class/net/eth0/address", "aa:bb:\xff\xfe");
    EXPECT_THROW(inspect(), ValidationFailure);
}

TEST(Ipv4Interfaces, CollectsEachNamesIpv4AddressesInListingOrder)
{
    ListingLibrary library;
    // These nodes carry no IPv4 address but set the order of the result: eth0 comes before wlan0
    // although its first IPv4 node comes later.
    for (const char *name : {"lo", "eth0", "wlan0", "docker0"})
        library.add(name, AF_PACKET);
    library.add("lo", AF_INET, "127.0.0.1");
    library.add("wlan0", AF_INET, "127.0.0.3");
    library.add("eth0", AF_INET, "127.0.0.20");
    // An alias label is folded into the name before the colon, so this address joins those of
    // eth0.
    library.add("eth0:1", AF_INET, "127.0.0.21");
    library.add("eth0", AF_INET6);
    // Its ifa_addr is null, so the family can be read only after a null check.
    library.add("tun0", std::nullopt);
    const QList<Ipv4Interface> listed = ipv4Interfaces(library);
    // docker0 and tun0 have no IPv4 node and therefore no entry.
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(listed[0].name, "lo");
    EXPECT_EQ(listed[0].addresses, QStringList{"127.0.0.1"});
    EXPECT_EQ(listed[1].name, "eth0");
    EXPECT_EQ(listed[1].addresses, (QStringList{"127.0.0.20", "127.0.0.21"}));
    EXPECT_EQ(listed[2].name, "wlan0");
    EXPECT_EQ(listed[2].addresses, QStringList{"127.0.0.3"});
    // The list must be released once, through the head that getifaddrs returned.
    EXPECT_EQ(library.freed, std::vector<ifaddrs *>{&library.nodes.front()});
}

TEST_F(NativeWakeInspectorTest, GetifaddrsFailureCarriesStrerrorText)
{
    ListingLibrary library;
    library.error = EMFILE;
    NativeWakeInspector inspector(WakeInspectionSources{QString::fromStdString(root.path().string()),
                                                        [&library] { return ipv4Interfaces(library); }, adapters,
                                                        QStringLiteral("x64")});
    EXPECT_EQ(test::failureMessage([&] { test::runTask(inspector.inspect()); }),
              QStringLiteral("Не удалось получить список сетевых подключений: ") + QString::fromLocal8Bit(std::strerror(EMFILE)));
    // The listing comes before the adapter queries, so its failure leaves them unasked. A failed
    // getifaddrs also hands out no list to free.
    EXPECT_TRUE(adapters->asked.isEmpty());
    EXPECT_TRUE(library.freed.empty());
}

TEST_F(NativeWakeInspectorTest, Arm64MinimumIsUnsupportedWithItsReason)
{
    const Json report = inspect(QStringLiteral("arm64"));
    EXPECT_EQ(report["minimum"].dump(),
              R"({"channel":"modern-desktop","supported":false,"os":"linux","architecture":"arm64",)"
              R"("reason":"Этому настольному каналу нужны Linux x64 или Windows 10/11 x64. Проверка Win7-пульта )"
              R"(проводится отдельно."})");
    // An unsupported minimum does not cut the inspection short; the three usable adapters are
    // still listed.
    EXPECT_EQ(report["interfaces"].size(), 3u);
}

TEST(DesktopWakeMinimum, X64IsSupported)
{
    EXPECT_EQ(desktopWakeMinimum(QStringLiteral("x64")).dump(),
              R"({"channel":"modern-desktop","supported":true,"os":"linux","architecture":"x64","reason":""})");
#if defined(__x86_64__)
    // The value follows the build target, so it is checked on x86-64 builds alone.
    EXPECT_EQ(buildArchitecture(), "x64");
#endif
}

TEST(WindowsAMTAdapter, CallFailsWithItsMessage)
{
    WindowsAMTAdapter adapter;
    try {
        test::runTask(adapter.call(Json{{"host", "192.168.1.30"}}, 1'700'000'000));
        // Reached when the call returns normally; without it a missing refusal would pass
        // unnoticed.
        FAIL() << "the adapter did not refuse";
    } catch (const Failure &failure) {
        EXPECT_EQ(failure.message(), "Защищённый адаптер AMT этой платформы недоступен");
    }
}

} // namespace
} // namespace brevanta
