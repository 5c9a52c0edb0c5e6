/*
 * Reads a RIFF/WAVE recording chunk by chunk, takes out its PCM samples and wraps them in a header
 * of fixed layout. Refusals are thrown as ValidationFailure, mostly with a code as the text. The
 * rebuilt file goes through the same validator that other code can call on its own, so the writer
 * and the check must keep agreeing on every header field.
 */
#include "app/resources/voice_audio.h"

#include "app/common/failures.h"

#include <QRegularExpression>

#include <cstdint>

namespace brevanta {

namespace {

constexpr int chunkLimit = 32;

[[noreturn]] void refuse(const char *code)
{
    throw ValidationFailure(QString::fromLatin1(code));
}

// Little-endian read of four bytes. The caller has to make sure that at + 3 lies inside the array.
std::uint32_t u32(const QByteArray &bytes, qint64 at)
{
    // The step through uint8_t stops sign extension: where char is signed, a byte of 0x80 would
    // otherwise widen to 0xffffff80 and spoil the higher bytes.
    const auto byte = [&](qint64 index) { return std::uint32_t(std::uint8_t(bytes[index])); };
    return byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24;
}

std::uint16_t u16(const QByteArray &bytes, qint64 at)
{
    return std::uint16_t(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8);
}

void put32(QByteArray &bytes, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.append(char((value >> shift) & 0xff));
}

void put16(QByteArray &bytes, std::uint16_t value)
{
    bytes.append(char(value & 0xff));
    bytes.append(char(value >> 8));
}

// A chunk id as 7-bit ASCII; another byte fails as a text decoder would.
QString chunkId(const QByteArray &bytes, qint64 at)
{
    for (qint64 index = at; index < at + 4; ++index) {
        if (std::uint8_t(bytes[index]) > 0x7f)
            throw ValidationFailure(QStringLiteral("Недопустимый байт ASCII в заголовке записи"));
    }
    return QString::fromLatin1(bytes.constData() + at, 4);
}

} // namespace

QByteArray canonicalVoiceRecording(const QByteArray &recording)
{
    const qint64 length = recording.size();
    if (length < 44 || length > voiceRecordingLimit || !recording.startsWith("RIFF") || recording.mid(8, 4) != "WAVE")
        refuse("invalid_recording");
    qint64 at = 12;
    int chunks = 0;
    bool format = false;
    QByteArray samples;
    bool data = false;
    while (at + 8 <= length) {
        // Leaving at the 33rd chunk keeps `at` short of the end, so the recording is refused as
        // incomplete below.
        if (++chunks > chunkLimit)
            break;
        const QString id = chunkId(recording, at);
        // Held in 64 bits, so that adding a size near 4 GiB to the offset cannot wrap past the
        // bounds check.
        const qint64 size = u32(recording, at + 4);
        const qint64 payload = at + 8;
        if (payload + size > length)
            refuse("invalid_recording_chunk");
        if (id == QLatin1String("fmt ")) {
            // The size test comes before the field reads, which reach 16 bytes into the chunk.
            if (format || size < 16 || u16(recording, payload) != 1 || u16(recording, payload + 2) != 1
                || u32(recording, payload + 4) != 16000 || u16(recording, payload + 14) != 16)
                refuse("recording_pcm_required");
            format = true;
        } else if (id == QLatin1String("data")) {
            if (data || size < 2 || size % 2 != 0)
                refuse("invalid_recording_data");
            samples = recording.mid(payload, std::min(size, voiceSampleLimit));
            data = true;
        } else if (id != QLatin1String("JUNK") && id != QLatin1String("LIST") && id != QLatin1String("fact")) {
            refuse("unsupported_recording_chunk");
        }
        // Chunks of odd size are followed by a pad byte: a 5-byte LIST payload at 44 puts the next
        // chunk at 50.
        at = payload + size + (size % 2);
    }
    if (!format || !data || at != length)
        refuse("recording_incomplete");

    const auto count = std::uint32_t(samples.size());
    QByteArray file;
    file.reserve(voiceHeaderBytes + samples.size());
    file.append("RIFF");
    // For one second of sound, 32000 sample bytes, this field is 32036 and the whole file 32044
    // bytes.
    put32(file, count + 36);
    file.append("WAVEfmt ");
    put32(file, 16);
    put16(file, 1);
    put16(file, 1);
    put32(file, 16000);
    put32(file, 32000);
    put16(file, 2);
    put16(file, 16);
    file.append("data");
    put32(file, count);
    file.append(samples);
    validateVoiceWav(file);
    return file;
}

void validateVoiceWav(const QByteArray &bytes)
{
    const qint64 length = bytes.size();
    if (length < voiceHeaderBytes + 2 || length > voiceFileLimit)
        refuse("voice_size_denied");
    const bool valid = bytes.startsWith("RIFF") && u32(bytes, 4) == length - 8 && bytes.mid(8, 8) == "WAVEfmt "
                       && u32(bytes, 16) == 16 && u16(bytes, 20) == 1 && u16(bytes, 22) == 1 && u32(bytes, 24) == 16000
                       && u32(bytes, 28) == 32000 && u16(bytes, 32) == 2 && u16(bytes, 34) == 16
                       && bytes.mid(36, 4) == "data" && u32(bytes, 40) == length - voiceHeaderBytes && length % 2 == 0;
    if (!valid)
        refuse("voice_pcm_required");
}

bool validAudioId(const QString &id)
{
    // Without the anchors a longer text containing 40 hex digits would match too. Capital letters
    // do not match.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{40}")));
    return pattern.match(id).hasMatch();
}

} // namespace brevanta
