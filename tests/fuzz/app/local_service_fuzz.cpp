#include <QByteArray>

#include <cstdint>
#include <cstdlib>

#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/integrations/local_service_reply.h"
#include "tests/fuzz/app/fuzz_support.h"

namespace {

using brevanta::fuzz::check;

const QString kErrorPrefix = QStringLiteral("error: ");

const brevanta::LocalServiceRules &rules()
{
    static const brevanta::LocalServiceRules made{
        QStringLiteral("not running"), QStringLiteral("bad setting"), QStringLiteral("too large"), 1 << 20,
        std::chrono::seconds(5), [](const QString &code) { return kErrorPrefix + code; }};
    return made;
}

// The connection file: a setting read from it names a port a socket can take.
void checkConnection(const QByteArray &bytes)
{
    try {
        const brevanta::LocalServiceConnection connection = brevanta::readLocalConnection(bytes, rules());
        check(connection.port >= 1 && connection.port <= 65535);
    } catch (const brevanta::LocalServiceFailure &failure) {
        check(!failure.message().isEmpty());
    } catch (const brevanta::ValidationFailure &) {
    }
}

bool isObject(const QByteArray &bytes)
{
    try {
        return brevanta::parseJson(bytes, std::size_t(bytes.size())).is_object();
    } catch (const brevanta::ValidationFailure &) {
        return false;
    }
}

// A reply: only status 200 gives an answer, which is the object the body holds; any other
// status is refused in the words of its error code.
void checkReply(int status, const QByteArray &bytes)
{
    try {
        const brevanta::JsonObject reply = brevanta::localServiceReply(status, bytes, rules());
        check(status == 200);
        check(brevanta::Json(reply) == brevanta::parseJson(bytes, std::size_t(bytes.size())));
    } catch (const brevanta::LocalServiceFailure &failure) {
        check(failure.message().startsWith(kErrorPrefix) == (status != 200 && isObject(bytes)));
    } catch (const brevanta::ValidationFailure &) {
        check(!isObject(bytes));
    }
}

} // namespace

// The first byte picks the status (200 and its neighbours) or the connection file; the rest is
// the body or the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    if (data[0] == 0xff)
        checkConnection(bytes);
    else
        checkReply(data[0] % 2 == 0 ? 200 : 200 + data[0] * 2, bytes);
    return 0;
}
