/*
 * Runs LinuxWakeIoctl against a scripted C library, so that both its JSON answer and its order of
 * system calls can be checked without a real network card. An inspection allocates two blocks,
 * opens a socket, asks for the netmask and then for the wake bits, and finally closes and frees.
 * The fields of the scripted library choose which step fails. The last test uses the real library
 * and depends on the computer's loopback interface.
 */
#include "app/wake/linux_wake_ioctl.h"

#include "app/common/failures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brevanta {
namespace {

// The C library as the kernel would answer, with each call recorded; allocations are real.
class ScriptedCLibrary final : public CLibrary
{
public:
    int socket(int domain, int type, int protocol) override
    {
        calls.push_back("socket " + std::to_string(domain) + " " + std::to_string(type) + " " + std::to_string(protocol));
        return socketFails ? -1 : 7;
    }
    // Request 0x891B, recorded as 35099 in decimal, gets the netmask, and any other request is
    // taken as the one for the wake bits. The block must begin with a zero-terminated interface
    // name, because it is read as a C string first.
    int ioctl(int descriptor, unsigned long request, void *argument) override
    {
        calls.push_back("ioctl " + std::to_string(descriptor) + " " + std::to_string(request));
        auto *block = static_cast<unsigned char *>(argument);
        names.emplace_back(reinterpret_cast<const char *>(block));
        if (request == 0x891B) {
            if (!netmask)
                return -1;
            std::memcpy(block + 20, netmask, 4);
            return 0;
        }
        if (!wake)
            return -1;
        // At offset 16 the block carries a pointer to the caller's own record, and the answer goes
        // there. memcpy reads the pointer without relying on alignment.
        unsigned char *record = nullptr;
        std::memcpy(&record, block + 16, sizeof record);
        // Bytes 0 to 3 bring the command in. The answer fills 4 to 7 with the supported bits and 8
        // to 11 with the enabled ones.
        std::uint32_t command = 0;
        std::memcpy(&command, record, 4);
        commands.push_back(command);
        std::memcpy(record + 4, &wake->supported, 4);
        std::memcpy(record + 8, &wake->enabled, 4);
        return 0;
    }
    int close(int descriptor) override
    {
        calls.push_back("close " + std::to_string(descriptor));
        return 0;
    }
    void *calloc(std::size_t count, std::size_t size) override
    {
        // Recorded before the refusal, so a failed allocation appears in calls but not in live.
        calls.push_back("calloc " + std::to_string(count) + " " + std::to_string(size));
        if (failAllocation == size)
            return nullptr;
        void *block = CLibrary::calloc(count, size);
        live.insert(block);
        return block;
    }
    void free(void *block) override
    {
        calls.push_back("free");
        live.erase(block);
        CLibrary::free(block);
    }

    struct Wake
    {
        std::uint32_t supported;
        std::uint32_t enabled;
    };

    // Points to four bytes that the test must keep alive; with nullptr the netmask request fails.
    const unsigned char *netmask = nullptr;
    // While this is empty the wake request fails, as with a driver that does not answer.
    std::optional<Wake> wake;
    bool socketFails = false;
    // The block size to refuse, 40 or 20 in these tests; 0 lets both through.
    std::size_t failAllocation = 0;

    std::vector<std::string> calls;
    std::vector<std::string> names;
    std::vector<std::uint32_t> commands;
    // Blocks allocated and not yet freed.
    std::set<void *> live;
};

const unsigned char classC[4] = {255, 255, 255, 0};

// Bit 0x20 decides both answers: supported is 0x22 and contains it, enabled is 0x02 and does not.
TEST(LinuxWakeIoctl, ReadsTheMagicPacketBitsAndTheNetmask)
{
    ScriptedCLibrary library;
    library.netmask = classC;
    library.wake = ScriptedCLibrary::Wake{0x20 | 0x02, 0x02};
    const Json result = LinuxWakeIoctl(library).inspect(QStringLiteral("eth0"));
    EXPECT_EQ(result.dump(), R"({"supported":true,"enabled":false,"mask":"255.255.255.0"})");
    // Both blocks come before the socket, so a failed allocation leaves no descriptor to close.
    EXPECT_EQ(library.calls, (std::vector<std::string>{"calloc 1 40", "calloc 1 20", "socket 2 2 0", "ioctl 7 35099",
                                                       "ioctl 7 35142", "close 7", "free", "free"}));
    EXPECT_EQ(library.names, (std::vector<std::string>{"eth0", "eth0"}));
    EXPECT_EQ(library.commands, std::vector<std::uint32_t>{5});
    EXPECT_TRUE(library.live.empty());

    library.wake = ScriptedCLibrary::Wake{0x20, 0x20};
    EXPECT_EQ(LinuxWakeIoctl(library).inspect(QStringLiteral("eth0")).dump(),
              R"({"supported":true,"enabled":true,"mask":"255.255.255.0"})");
}

// The two requests fail independently. A missing mask is left out of the answer, while missing
// wake bits turn into null with a reason.
TEST(LinuxWakeIoctl, ADriverThatDoesNotAnswerIsSilentAndKeepsTheMask)
{
    ScriptedCLibrary library;
    library.netmask = classC;
    EXPECT_EQ(LinuxWakeIoctl(library).inspect(QStringLiteral("wlp2s0")).dump(),
              R"({"supported":null,"enabled":null,"reason":"Драйвер не предоставил сведения о пробуждении",)"
              R"("mask":"255.255.255.0"})");

    library.netmask = nullptr;
    library.wake = ScriptedCLibrary::Wake{0x20, 0};
    EXPECT_EQ(LinuxWakeIoctl(library).inspect(QStringLiteral("wlp2s0")).dump(), R"({"supported":true,"enabled":false})");
}

TEST(LinuxWakeIoctl, ASocketThatDoesNotOpenIsDriverSilentWithNothingToClose)
{
    ScriptedCLibrary library;
    library.socketFails = true;
    library.netmask = classC;
    library.wake = ScriptedCLibrary::Wake{0x20, 0x20};
    EXPECT_EQ(LinuxWakeIoctl(library).inspect(QStringLiteral("eth0")).dump(),
              R"({"supported":null,"enabled":null,"reason":"Драйвер не предоставил сведения о пробуждении"})");
    EXPECT_EQ(library.calls, (std::vector<std::string>{"calloc 1 40", "calloc 1 20", "socket 2 2 0", "free", "free"}));
}

// Sixteen characters are one too many, since the kernel's 16-byte name field needs a closing zero.
// Refused names have a reason of their own and do not even cause an allocation.
TEST(LinuxWakeIoctl, ANameTheKernelCannotHoldMakesNoSystemCall)
{
    for (const char *name : {"abcdefghijklmnop", "eth 0", "", "eth0/x", "eth\u00e90"}) {
        ScriptedCLibrary library;
        EXPECT_EQ(LinuxWakeIoctl(library).inspect(QString::fromUtf8(name)).dump(),
                  R"({"supported":null,"enabled":null,"reason":"wake_native_adapter_unavailable"})")
            << name;
        EXPECT_TRUE(library.calls.empty()) << name;
    }
    // Fifteen characters still fit. Zero bits read as false, not null, because the driver did
    // answer.
    ScriptedCLibrary library;
    library.wake = ScriptedCLibrary::Wake{0, 0};
    EXPECT_EQ(LinuxWakeIoctl(library).inspect(QStringLiteral("abcdefghijklmno")).dump(),
              R"({"supported":false,"enabled":false})");
}

TEST(LinuxWakeIoctl, AFailedAllocationReleasesTheOtherBlockAndOpensNoSocket)
{
    // When the 20-byte block is refused, the 40-byte one already exists and has to be freed.
    for (const std::size_t failing : {std::size_t(40), std::size_t(20)}) {
        ScriptedCLibrary library;
        library.failAllocation = failing;
        try {
            LinuxWakeIoctl(library).inspect(QStringLiteral("eth0"));
            // FAIL() returns from the test instead of throwing, so the catch below cannot swallow
            // it.
            FAIL() << "no failure";
        } catch (const Failure &failure) {
            EXPECT_EQ(failure.message(), "wake_native_memory");
        }
        EXPECT_TRUE(library.live.empty()) << failing;
        EXPECT_EQ(std::count(library.calls.begin(), library.calls.end(), "socket 2 2 0"), 0);
    }
}

TEST(LinuxWakeIoctl, TheLoopbackInterfaceOfThisComputerIsDriverSilentWithItsNetmask)
{
    EXPECT_EQ(LinuxWakeIoctl().inspect(QStringLiteral("lo")).dump(),
              R"({"supported":null,"enabled":null,"reason":"Драйвер не предоставил сведения о пробуждении",)"
              R"("mask":"255.0.0.0"})");
}

} // namespace
} // namespace brevanta
