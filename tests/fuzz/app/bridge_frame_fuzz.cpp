#include <QString>

#include <cstdint>
#include <cstdlib>

#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/network/auth_clock.h"
#include "app/network/bridge_frame.h"
#include "app/trust/security_intent.h"
#include "tests/fuzz/app/fuzz_support.h"

namespace {

using brevanta::fuzz::check;

constexpr qint64 kNowMs = 1800000000000;
const QString kNetwork = QStringLiteral("network-1");
const QString kTarget = QStringLiteral("device-1");

// A challenge's times are accepted or refused with the text that says which clock is off.
void checkChallenge(const brevanta::Json &frame)
{
    try {
        brevanta::validateAuthChallengeTime(frame.value("context", brevanta::Json()), kNowMs);
    } catch (const brevanta::ValidationFailure &failure) {
        check(!failure.message().isEmpty());
    }
}

// A command, stop or approval as far as the broker is asked: a frame with a sender becomes the
// intent of eighteen keys, in the broker's order, naming this computer, that reads back the same.
void checkCommand(const brevanta::Json &frame)
{
    const brevanta::JsonField<QString> sender = brevanta::jsonField<QString>(frame, "sender_id");
    if (!sender.present())
        return;
    const brevanta::Json intent = brevanta::securityIntent(frame, kNetwork, sender.value, kTarget);
    check(intent.is_object() && intent.size() == 18 && intent.begin().key() == "type");
    check(intent["network"] == kNetwork.toStdString() && intent["target"] == kTarget.toStdString());
    check(intent["sender"] == sender.value.toStdString() && intent["type"] == frame.value("type", brevanta::Json()));
    check(intent["job_id"].is_string() || intent["job_id"] == frame.value("job_id", brevanta::Json()));
    const std::string written = brevanta::plainJson(intent);
    check(brevanta::parseJson(written, written.size()) == intent);
}

} // namespace

// One text message of the relay's bridge, dispatched as the link dispatches it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<brevanta::Json> frame = brevanta::readBridgeFrame(text);
    if (!frame)
        return 0;
    check(frame->is_object());
    const QString type = brevanta::bridgeFrameType(*frame);
    if (type == QLatin1String("remembered_challenge"))
        checkChallenge(*frame);
    else if (type == QLatin1String("command") || type == QLatin1String("stop") || type == QLatin1String("approval"))
        checkCommand(*frame);
    return 0;
}
