/*
 * Measures and parses the text as UTF-8 bytes; a ValidationFailure and a root that is not an
 * object both give nullopt, so `[1]` is dropped like broken JSON.
 */
#include "app/network/bridge_frame.h"

#include "app/common/failures.h"

namespace brevanta {

std::optional<Json> readBridgeFrame(const QString &text)
{
    Json frame;
    try {
        frame = parseJson(text.toUtf8(), std::size_t(bridgeFrameLimit));
    } catch (const ValidationFailure &) {
        return std::nullopt;
    }
    if (!frame.is_object())
        return std::nullopt;
    return frame;
}

QString bridgeFrameType(const Json &frame)
{
    return jsonField<QString>(frame, "type").value;
}

} // namespace brevanta
