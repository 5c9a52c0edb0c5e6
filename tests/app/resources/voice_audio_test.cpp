/*
 * Builds WAV files byte by byte and feeds them to canonicalVoiceRecording, which rewrites a
 * recording into a plain 44-byte header plus samples, and to validateVoiceWav, which accepts only
 * that plain form. The helpers nest: le16 and le32 write numbers, format makes the format payload,
 * chunk wraps a payload, and riff wraps the chunks. The refusal tests damage an otherwise good
 * file and compare the exact failure text, so a file refused for a different reason also fails the
 * test.
 */
#include "app/resources/voice_audio.h"

#include "tests/support/app/failure_message.h"

#include <gtest/gtest.h>


namespace brevanta::test {
namespace {

// Writes the lowest byte first, as RIFF requires, whatever the host's byte order: 16000 is 0x3e80
// and becomes 80 3e 00 00.
QByteArray le32(std::uint32_t value)
{
    QByteArray bytes;
    for (int shift = 0; shift < 32; shift += 8)
        bytes.append(char((value >> shift) & 0xff));
    return bytes;
}

QByteArray le16(std::uint16_t value)
{
    QByteArray bytes;
    bytes.append(char(value & 0xff));
    bytes.append(char(value >> 8));
    return bytes;
}

// The size field counts the payload without its pad byte: "odd" is stored with size 3 but takes 8
// + 3 + 1 = 12 bytes. Pass pad = false to leave out that byte and make a malformed chunk. Exactly
// four bytes of id are copied, so an id may contain a zero byte.
QByteArray chunk(const char *id, const QByteArray &payload, bool pad = true)
{
    QByteArray bytes = QByteArray(id, 4) + le32(std::uint32_t(payload.size())) + payload;
    if (pad && payload.size() % 2 != 0)
        bytes.append('\0');
    return bytes;
}

// The 16-byte PCM format payload. The defaults give 16000 * 1 * 16 / 8 = 32000 bytes a second and
// 2 bytes a frame; both are derived, so a changed argument still yields a consistent header.
QByteArray format(std::uint16_t channels = 1, std::uint32_t rate = 16000, std::uint16_t bits = 16)
{
    return le16(1) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) + le16(channels * bits / 8) + le16(bits);
}

// The size covers "WAVE" and the chunks but not the first eight bytes, hence the 4 added here.
QByteArray riff(const QByteArray &chunks)
{
    return "RIFF" + le32(std::uint32_t(chunks.size() + 4)) + "WAVE" + chunks;
}

// count is in bytes, not 16-bit samples. The stepping pattern repeats only every 256 bytes, so a
// copy that starts a few bytes off does not compare equal.
QByteArray samples(qint64 count)
{
    QByteArray bytes(count, '\0');
    for (qint64 index = 0; index < count; ++index)
        bytes[index] = char(index * 7);
    return bytes;
}

TEST(VoiceAudio, RecordingsBecomeAPlainVoiceFile)
{
    const QByteArray pcm = samples(3200);
    // The three-byte LIST chunk needs a pad byte, so the data chunk is found only if the reader
    // steps over the padding.
    const QByteArray withList = riff(chunk("fmt ", format()) + chunk("LIST", "odd") + chunk("data", pcm));
    const QByteArray file = canonicalVoiceRecording(withList);
    ASSERT_EQ(file.size(), 44 + pcm.size());
    EXPECT_EQ(file.left(4), "RIFF");
    // 36 is the 44-byte header less the 8 bytes before the counted part, so 3200 sample bytes give
    // 3236.
    EXPECT_EQ(file.mid(4, 4), le32(std::uint32_t(pcm.size() + 36)));
    EXPECT_EQ(file.mid(40, 4), le32(std::uint32_t(pcm.size())));
    EXPECT_EQ(file.mid(44), pcm);
    EXPECT_EQ(failureMessage([&] { validateVoiceWav(file); }), "");

    // 90 s of samples keep their first 60 s.
    const QByteArray long90 = samples(90 * 32000);
    const QByteArray cut = canonicalVoiceRecording(riff(chunk("fmt ", format()) + chunk("JUNK", "xx") + chunk("data", long90)));
    EXPECT_EQ(cut.size(), 44 + 1'920'000);
    EXPECT_EQ(cut.mid(44), long90.left(1'920'000));
}

TEST(VoiceAudio, RecordingsThatAreRefused)
{
    const QByteArray fmt = chunk("fmt ", format());
    const QByteArray data = chunk("data", samples(100));
    // Declares 1000 data bytes but holds 10. At 54 bytes in total it is longer than a header, so
    // the chunk check is what refuses it.
    QByteArray overrun = riff(fmt + QByteArray("data") + le32(1000) + samples(10));
    // The format chunk and 32 fillers put 33 chunks ahead of the data, and the expected failure is
    // the one for a recording with no data.
    QByteArray manyChunks = fmt;
    for (int index = 0; index < 32; ++index)
        manyChunks += chunk("JUNK", "ab");
    // Sizes are picked so that the intended check is reached. A lone format chunk makes 36 bytes,
    // too short for a header, while "no data" adds a 16-byte filler to reach 52, and "empty data"
    // is exactly 44.
    const struct
    {
        const char *name;
        QByteArray recording;
        QString failure;
    } cases[] = {
        {"short", QByteArray(43, 'R'), "invalid_recording"},
        {"shorter than a header", riff(fmt), "invalid_recording"},
        {"not riff", "RIFX" + riff(fmt + data).mid(4), "invalid_recording"},
        {"not wave", riff(fmt + data).replace(8, 4, "AVI "), "invalid_recording"},
        {"larger than a recording", riff(fmt + data + chunk("JUNK", QByteArray(voiceRecordingLimit, '\0'))), "invalid_recording"},
        {"data past the end", overrun, "invalid_recording_chunk"},
        {"trailing byte", riff(fmt + data) + QByteArray(1, '\0'), "recording_incomplete"},
        {"missing pad byte", riff(fmt + data + chunk("LIST", "odd", false)), "recording_incomplete"},
        {"33 chunks", riff(manyChunks + data), "recording_incomplete"},
        {"no data", riff(fmt + chunk("JUNK", "abcdefgh")), "recording_incomplete"},
        {"stereo", riff(chunk("fmt ", format(2)) + data), "recording_pcm_required"},
        {"44.1 kHz", riff(chunk("fmt ", format(1, 44100)) + data), "recording_pcm_required"},
        {"8-bit", riff(chunk("fmt ", format(1, 16000, 8)) + data), "recording_pcm_required"},
        {"second format", riff(fmt + fmt + data), "recording_pcm_required"},
        {"floating point", riff(chunk("fmt ", le16(3) + format().mid(2)) + data), "recording_pcm_required"},
        // Two bytes short, then a chunk whose first bytes would read as 16 bits.
        {"short format", riff(chunk("fmt ", format().left(14)) + chunk("\x10\0ab", "ab") + data), "recording_pcm_required"},
        {"no format", riff(data), "recording_incomplete"},
        {"empty data", riff(fmt + chunk("data", "")), "invalid_recording_data"},
        {"odd data", riff(fmt + chunk("data", samples(3))), "invalid_recording_data"},
        {"second data", riff(fmt + data + data), "invalid_recording_data"},
        {"other chunk", riff(fmt + chunk("cue ", "abcd") + data), "unsupported_recording_chunk"},
        {"chunk id past ASCII", riff(fmt + chunk("cu\xe9 ", "abcd") + data), "Недопустимый байт ASCII в заголовке записи"},
    };
    for (const auto &entry : cases)
        EXPECT_EQ(failureMessage([&] { canonicalVoiceRecording(entry.recording); }), entry.failure) << entry.name;
}

TEST(VoiceAudio, VoiceFilesThatAreRefused)
{
    const QByteArray good = canonicalVoiceRecording(riff(chunk("fmt ", format()) + chunk("data", samples(200))));
    QByteArray wholeLength = good;
    // Offset 4 must hold the file size less 8, which is 236 for this 244-byte file; writing 244 is
    // the mistake tested.
    wholeLength.replace(4, 4, le32(std::uint32_t(good.size())));
    QByteArray stereo = good;
    // The channel count sits at offset 22: 12 bytes of RIFF header, 8 of chunk header and 2 of
    // format tag.
    stereo.replace(22, 2, le16(2));
    const struct
    {
        const char *name;
        QByteArray file;
        QString failure;
    } cases[] = {
        {"header only", good.left(44), "voice_size_denied"},
        {"too long", good.left(44) + samples(1'920'002), "voice_size_denied"},
        {"length at offset 4", wholeLength, "voice_pcm_required"},
        {"stereo", stereo, "voice_pcm_required"},
        {"odd length", good + QByteArray(1, '\0'), "voice_pcm_required"},
    };
    for (const auto &entry : cases)
        EXPECT_EQ(failureMessage([&] { validateVoiceWav(entry.file); }), entry.failure) << entry.name;
}

} // namespace
} // namespace brevanta::test
