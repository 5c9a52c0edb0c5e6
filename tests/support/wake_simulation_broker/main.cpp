// The broker program as the wake simulation runs it: the same core serving a directory, with its
// wall clock read from a file that the test advances and a wake network that only records.
//   KEYSTEAD_SIMULATION_DIR=<folder> keystead_wake_simulation --directory <broker directory>
// <folder>/clock holds the wall clock in Unix milliseconds; <folder>/interfaces lists this
// computer's interfaces, one "<name> <address> <mask>" a line; each datagram sent is appended
// to <folder>/datagrams as "<interface> <from> <to> <port> <hex bytes>".
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "security/broker/program.h"

namespace {

using namespace keystead;

std::filesystem::path folder()
{
    const char *dir = std::getenv("KEYSTEAD_SIMULATION_DIR");
    return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

WallTime fileNow()
{
    std::ifstream in(folder() / "clock");
    long long ms = 0;
    in >> ms;
    return WallTime(std::chrono::milliseconds(ms));
}

// The test moves the clock; a wait gives it a moment of real time and ends once the file's
// clock has passed the wait or after as long in real time.
void fileSleep(std::chrono::system_clock::duration duration)
{
    const WallTime until = fileNow() + duration;
    const auto realLimit = std::chrono::steady_clock::now() + duration;
    while (fileNow() < until && std::chrono::steady_clock::now() < realLimit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::mutex recording;

class RecordingSocket final : public BroadcastSocket
{
public:
    RecordingSocket(std::string interface, IPv4 from) : m_interface(std::move(interface)), m_from(from) {}

    long send(ByteView datagram, const IPv4 &to, std::uint16_t port, Duration) override
    {
        std::ostringstream hex;
        for (const std::uint8_t byte : datagram)
            hex << std::hex << std::setw(2) << std::setfill('0') << int(byte);
        const std::lock_guard lock(recording);
        std::ofstream out(folder() / "datagrams", std::ios::app);
        out << m_interface << ' ' << FormatIPv4(m_from) << ' ' << FormatIPv4(to) << ' ' << port << ' ' << hex.str()
            << '\n';
        out.flush();
        return out ? static_cast<long>(datagram.size()) : -1;
    }

private:
    std::string m_interface;
    IPv4 m_from;
};

class RecordingWakeNetwork final : public WakeNetwork
{
public:
    std::optional<std::vector<NetworkInterface>> interfaces() const override
    {
        std::ifstream in(folder() / "interfaces");
        if (!in)
            return std::nullopt;
        std::vector<NetworkInterface> all;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string name, address, mask;
            if (!(fields >> name >> address >> mask))
                continue;
            const std::optional<IPv4> ip = ParseIPv4(address);
            const std::optional<IPv4> netmask = ParseIPv4(mask);
            if (!ip || !netmask)
                continue;
            all.push_back(NetworkInterface{name, true, true, false, {InterfaceAddress{*ip, *netmask}}});
        }
        return all;
    }

    std::optional<NetworkInterface> interfaceNamed(std::string_view name) const override
    {
        const auto all = interfaces();
        if (!all)
            return std::nullopt;
        for (const NetworkInterface &interface : *all) {
            if (interface.name == name)
                return interface;
        }
        return std::nullopt;
    }

    std::unique_ptr<BroadcastSocket> openBroadcast(const std::string &interface, const IPv4 &address) const override
    {
        return std::make_unique<RecordingSocket>(interface, address);
    }
};

} // namespace

int main(int argc, char **argv)
{
    umask(077);
    if (folder().empty()) {
        std::cerr << "KEYSTEAD_SIMULATION_DIR is not set\n";
        return 2;
    }
    static const RecordingWakeNetwork network;
    ServeLinks links{WallClock{fileNow, fileSleep}, WakeLinks{}};
    links.wake.network = &network;
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    int status = 1;
    try {
        status = RunKeystead(arguments, std::cout, std::cerr, links);
    } catch (const std::exception &) {
        std::cerr << "internal_error\n";
    }
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(status);
}
