/*
 * Asks the kernel for an interface's netmask and Wake-on-LAN state and returns them as a JSON
 * object. The name is validated first, then two zero-filled blocks and one socket serve both
 * requests. The netmask request goes first and its answer is copied out, because the second
 * request reuses the same bytes for a pointer to the wake record. The blocks and the socket are
 * released by their destructors.
 */
#include "app/wake/linux_wake_ioctl.h"

#include "app/common/failures.h"

#include <QRegularExpression>

#include <cstdint>
#include <cstring>
#include <optional>

namespace brevanta {

namespace {

constexpr std::size_t interfaceRequestSize = 40;
constexpr std::size_t wakeRecordSize = 20;
constexpr std::size_t unionOffset = 16;
// Four bytes into the union at 16: the address follows the two-byte family and two-byte port of a
// socket address.
constexpr std::size_t netmaskOffset = 20;
constexpr std::size_t supportedOffset = 4;
constexpr std::size_t enabledOffset = 8;

constexpr int addressFamily = 2;
constexpr int datagramSocket = 2;
constexpr unsigned long netmaskRequest = 0x891B;
constexpr unsigned long ethtoolRequest = 0x8946;
constexpr std::uint32_t readWakeSettings = 5;
constexpr std::uint32_t magicPacketWake = 0x20;

const char *const driverSilentReason = "Драйвер не предоставил сведения о пробуждении";

bool isInterfaceName(const QString &name)
{
    // Fifteen characters leave at least one zero byte in the 16-byte name field, so the copied
    // name stays terminated.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_.-]{1,15}")));
    return pattern.match(name).hasMatch();
}

Json unavailableForm()
{
    return Json{{"supported", nullptr}, {"enabled", nullptr}, {"reason", "wake_native_adapter_unavailable"}};
}

std::uint32_t wordAt(const unsigned char *block, std::size_t offset)
{
    // Copying reads the word in host byte order without relying on the block's alignment.
    std::uint32_t word = 0;
    std::memcpy(&word, block + offset, sizeof word);
    return word;
}

// Both blocks, zero-filled, released on every way out.
class QueryBlocks
{
public:
    explicit QueryBlocks(CLibrary &library)
        : m_library(library),
          m_request(static_cast<unsigned char *>(library.calloc(1, interfaceRequestSize))),
          m_record(static_cast<unsigned char *>(library.calloc(1, wakeRecordSize)))
    {
        // The destructor does not run when a constructor throws, so whichever block was allocated
        // is released here.
        if (!m_request || !m_record) {
            release();
            throw Failure(QStringLiteral("wake_native_memory"));
        }
    }
    ~QueryBlocks() { release(); }
    QueryBlocks(const QueryBlocks &) = delete;
    QueryBlocks &operator=(const QueryBlocks &) = delete;

    unsigned char *request() const { return m_request; }
    unsigned char *record() const { return m_record; }

private:
    void release()
    {
        if (m_request)
            m_library.free(m_request);
        if (m_record)
            m_library.free(m_record);
        m_request = m_record = nullptr;
    }

    CLibrary &m_library;
    unsigned char *m_request;
    unsigned char *m_record;
};

// The datagram socket of both requests, closed on every way out when it opened.
class QuerySocket
{
public:
    explicit QuerySocket(CLibrary &library)
        : m_library(library), m_descriptor(library.socket(addressFamily, datagramSocket, 0))
    {
    }
    ~QuerySocket()
    {
        if (open())
            m_library.close(m_descriptor);
    }
    QuerySocket(const QuerySocket &) = delete;
    QuerySocket &operator=(const QuerySocket &) = delete;

    // A socket that failed to open raises nothing. Its requests simply return false, so inspect()
    // reports it just as it does a request the driver refused.
    bool open() const { return m_descriptor >= 0; }
    bool request(unsigned long code, void *argument) const
    {
        return open() && m_library.ioctl(m_descriptor, code, argument) == 0;
    }

private:
    CLibrary &m_library;
    int m_descriptor;
};

std::optional<QString> readNetmask(const QuerySocket &socket, unsigned char *request)
{
    if (!socket.request(netmaskRequest, request))
        return std::nullopt;
    const unsigned char *mask = request + netmaskOffset;
    return QStringLiteral("%1.%2.%3.%4").arg(mask[0]).arg(mask[1]).arg(mask[2]).arg(mask[3]);
}

} // namespace

LinuxWakeIoctl::LinuxWakeIoctl(CLibrary &library) : m_library(library) {}

Json LinuxWakeIoctl::inspect(const QString &name)
{
    if constexpr (sizeof(void *) != 4 && sizeof(void *) != 8)
        return unavailableForm();
    if (!isInterfaceName(name))
        return unavailableForm();
    const QueryBlocks blocks(m_library);
    const QByteArray ascii = name.toLatin1();
    std::memcpy(blocks.request(), ascii.constData(), std::size_t(ascii.size()));
    const QuerySocket socket(m_library);
    const std::optional<QString> netmask = readNetmask(socket, blocks.request());

    void *record = blocks.record();
    // Stores the pointer's own value in the union, over the netmask answer. The name in the first
    // 16 bytes stays in place for the second request.
    std::memcpy(blocks.request() + unionOffset, &record, sizeof record);
    // The first word of the record tells the kernel which operation is wanted.
    std::memcpy(blocks.record(), &readWakeSettings, sizeof readWakeSettings);
    Json result;
    if (socket.request(ethtoolRequest, blocks.request())) {
        // Tests a single bit: a word of 0x2A gives true and 0x0A gives false, whatever other wake
        // modes are set.
        result["supported"] = (wordAt(blocks.record(), supportedOffset) & magicPacketWake) != 0;
        result["enabled"] = (wordAt(blocks.record(), enabledOffset) & magicPacketWake) != 0;
    } else {
        // Null means the state is unknown, which differs from false, a definite answer from the
        // driver.
        result = Json{{"supported", nullptr}, {"enabled", nullptr}, {"reason", driverSilentReason}};
    }
    // The mask is independent of the wake answer: it is added even when that request failed, and
    // left out when its own request did.
    if (netmask)
        result["mask"] = netmask->toStdString();
    return result;
}

} // namespace brevanta
