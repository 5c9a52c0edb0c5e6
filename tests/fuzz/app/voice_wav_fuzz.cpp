#include <QByteArray>

#include <cstdint>
#include <cstdlib>

#include "app/common/failures.h"
#include "app/resources/voice_audio.h"
#include "tests/fuzz/app/fuzz_support.h"

using brevanta::fuzz::check;

// A recording made into a voice message file gives a file the check passes, which is already in
// its final form; the same bytes checked as a received voice message pass or fail with a format
// failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        brevanta::validateVoiceWav(bytes);
    } catch (const brevanta::ValidationFailure &) {
    }
    QByteArray voice;
    try {
        voice = brevanta::canonicalVoiceRecording(bytes);
    } catch (const brevanta::ValidationFailure &) {
        return 0;
    }
    check(voice.size() > brevanta::voiceHeaderBytes && voice.size() <= brevanta::voiceFileLimit);
    brevanta::validateVoiceWav(voice);
    check(brevanta::canonicalVoiceRecording(voice) == voice);
    return 0;
}
