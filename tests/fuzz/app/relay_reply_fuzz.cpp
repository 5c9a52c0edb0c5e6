#include <QByteArray>

#include <cstdint>
#include <cstdlib>

#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/network/relay_reply.h"
#include "app/trust/device_records.h"
#include "tests/fuzz/app/fuzz_support.h"

namespace {

using brevanta::fuzz::check;

constexpr qint64 kNowMs = 1800000000000;

// The link's reading of one device record of the relay's list: it lands in exactly one list.
void checkDeviceRecord(const brevanta::Json &record)
{
    const int lists = int(brevanta::isKnownDevice(record)) + int(brevanta::isArchivedDevice(record))
                      + int(brevanta::isBlockedDevice(record));
    check(lists == 1);
    brevanta::deviceCode(record);
    brevanta::devicePlatform(record);
    brevanta::devicePresence(record, kNowMs);
    brevanta::deviceIcon(record);
}

} // namespace

// The first two bytes pick the status, the rest is the body the relay answered with.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int status = 200 + (data[0] << 8 | data[1]) % 400;
    const QByteArray body(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    brevanta::JsonObject reply;
    try {
        reply = brevanta::relayReply(status, body);
    } catch (const brevanta::RelayFailure &failure) {
        check(status >= 300 && failure.status() == status && !failure.detail().trimmed().isEmpty());
        return 0;
    } catch (const brevanta::ValidationFailure &failure) {
        check(failure.message() == QStringLiteral("Некорректный ответ сервера"));
        return 0;
    }
    check(status < 300);
    for (const char *list : {"items", "devices"}) {
        const auto found = reply.find(list);
        if (found == reply.end() || !found->second.is_array())
            continue;
        for (const brevanta::Json &record : found->second)
            checkDeviceRecord(record);
    }
    return 0;
}
