#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

#include "app/common/base64.h"
#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/trust/pairing_records.h"
#include "tests/fuzz/app/fuzz_support.h"

namespace {

using brevanta::fuzz::check;

// The seeds' links expire at 1800000600.
constexpr std::int64_t kNow = 1800000000;

// A link that is accepted carries a secret a pairing packet can be keyed with, and the packet's
// body reads back to what was packed.
void checkLink(const QString &text)
{
    brevanta::Json link;
    try {
        link = brevanta::parsePairingLink(text, kNow);
    } catch (const brevanta::ValidationFailure &) {
        return;
    }
    check(link.is_object() && link.size() == 8);
    const QString secret = brevanta::recordText(link, "secret");
    const QString body = brevanta::base64Encode(QByteArray::fromStdString(brevanta::plainJson(link)));
    const brevanta::Json packet = brevanta::pairPacket(secret, body);
    check(brevanta::recordText(packet, "mac") == brevanta::base64Encode(brevanta::pairMac(secret, body)));
    check(brevanta::decodeRecordBody(packet) == link);
}

// The same bytes as the body of a packet a peer sent.
void checkPacketBody(const QString &text)
{
    try {
        const brevanta::Json record = brevanta::decodeRecordBody(brevanta::Json{{"body", text}});
        check(record.is_object());
    } catch (const brevanta::ValidationFailure &) {
    } catch (const brevanta::PairingTypeFailure &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    checkLink(text);
    checkPacketBody(text);
    return 0;
}
