#pragma once

#include <QByteArray>
#include <QString>

namespace brevanta {

// A voice message file is 16-bit little-endian PCM, mono, 16 kHz behind a plain 44-byte header:
// at least one sample and at most 60 s of them.
constexpr qint64 voiceHeaderBytes = 44;
constexpr qint64 voiceSampleLimit = 1'920'000;
constexpr qint64 voiceFileLimit = voiceHeaderBytes + voiceSampleLimit;
// The largest recording a voice message is made from.
constexpr qint64 voiceRecordingLimit = 10 * 1024 * 1024;

// The voice message file of a WAV recording: its PCM samples (cut to 60 s) behind a new plain
// header. Anything that is not PCM mono 16 kHz 16-bit, or any malformed chunk, fails (a format
// failure) with the recording's own code.
QByteArray canonicalVoiceRecording(const QByteArray &recording);

// Fails (a format failure) unless `bytes` are a voice message file.
void validateVoiceWav(const QByteArray &bytes);

// Whether `id` has the form of the relay's id of an uploaded voice message.
bool validAudioId(const QString &id);

} // namespace brevanta
