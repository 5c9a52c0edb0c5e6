#pragma once

#include "app/common/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace brevanta {

// What dictation needs of a microphone recorder; DesktopRecorder is the one on this computer.
class VoiceRecorder
{
public:
    virtual ~VoiceRecorder() = default;

    virtual QCoro::Task<> start() = 0;
    // The path of the finished recording, kept until the next start or cancel.
    virtual QCoro::Task<QString> stop() = 0;
    // Ends any recording and deletes it.
    virtual QCoro::Task<> cancel() = 0;
    // {"recording", "ready", "seconds", "level", "input_label", "input_name"[, "reason"]}.
    virtual Json state() const = 0;
    virtual QCoro::Task<> openMicrophoneSettings() = 0;
};

// Hears the status texts of a running recognition. Shared, so that its setter can tell later
// whether the handler in place is still its own.
using VoiceProgress = std::shared_ptr<const std::function<void(const QString &)>>;

// Turns speech into text for an input field; the dictation button drives it.
class VoiceInputService
{
public:
    virtual ~VoiceInputService() = default;

    virtual VoiceProgress onProgress() const = 0;
    virtual void setOnProgress(VoiceProgress progress) = 0;

    // Begins recording.
    virtual QCoro::Task<> start() = 0;
    // Stops recording and gives the recognized text; none once the result is no longer wanted
    // (cancelled or restarted meanwhile). Fails with the user's text.
    virtual QCoro::Task<std::optional<QString>> stopAndTranscribe() = 0;
    // Drops the recording.
    virtual QCoro::Task<> cancel() = 0;
    // The recorder's state map.
    virtual QCoro::Task<Json> state() = 0;
    virtual QCoro::Task<> openMicrophoneSettings() = 0;
};

// Reports `text` to the handler in place, if any.
inline void reportVoiceProgress(const VoiceProgress &progress, const QString &text)
{
    if (progress && *progress)
        (*progress)(text);
}

} // namespace brevanta
