/*
 * Records the microphone by running parec as a child process, collects its raw audio in a
 * temporary folder and turns it into a WAV file on request. A start clears the earlier capture,
 * picks a source from what pactl reports and launches parec, whose output signals then drive the
 * reading until a byte limit, a timer, a stop or a cancel ends it. Stopping closes the raw file
 * and writes the WAV next to it, and the folder stays until the next discard. The recorder may be
 * destroyed while a coroutine is suspended, so members are touched after a wait only once a
 * QPointer shows it still exists.
 */
#include "app/control/desktop_recorder.h"

#include "app/common/child_program.h"
#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/programs.h"
#include "app/control/microphone_choice.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <exception>

namespace brevanta {

namespace {

using namespace std::chrono_literals;

const QString noAnswer = QStringLiteral("Звуковая служба не ответила. Проверьте настройки микрофона.");
const QString notStarted = QStringLiteral("Не удалось включить микрофон. Проверьте его подключение и настройки звука.");
const QString nothingRecorded = QStringLiteral("Не удалось записать звук. Проверьте микрофон.");
const QString noTemporaryFolder =
    QStringLiteral("Не удалось подготовить временную папку для записи. Проверьте свободное место на диске.");
const QString noPactl =
    QStringLiteral("Не удалось запустить pactl. Проверьте, что звуковая служба PulseAudio или PipeWire установлена.");
const QString notSaved = QStringLiteral("Не удалось сохранить запись во временной папке. Проверьте свободное место на диске.");
constexpr auto exitWait = 3s;
// The byte limit expressed as time, so the timer and the byte count in readCapture() bound the
// same length of audio.
constexpr auto maximumLength = std::chrono::seconds(DesktopRecorder::captureLimit / DesktopRecorder::bytesPerSecond);

// The largest absolute sample of little-endian 16-bit audio; a trailing odd byte is not a sample.
int peakLevel(const QByteArray &chunk)
{
    int peak = 0;
    for (qsizetype index = 0; index + 1 < chunk.size(); index += 2) {
        const qint16 sample = qFromLittleEndian<qint16>(chunk.constData() + index);
        peak = std::max(peak, std::abs(int(sample)));
    }
    // The lowest sample, -32768, has the absolute value 32768 as an int; the cap keeps the level
    // within 32767.
    return std::min(peak, 32767);
}

// The 44-byte header of a 16 kHz mono 16-bit PCM WAV file with `dataBytes` of audio.
QByteArray wavHeader(quint32 dataBytes)
{
    QByteArray header;
    // Each field is as wide as the argument's type, so the casts in the calls below fix the header
    // layout; dropping one would shift every field after it.
    const auto number = [&header](auto value) {
        std::array<char, sizeof(value)> bytes;
        qToLittleEndian(value, bytes.data());
        header.append(bytes.data(), bytes.size());
    };
    header.append("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 bytes of header plus the audio,
    // so 32000 bytes of audio give 32036.
    number(quint32(dataBytes + 36));
    header.append("WAVEfmt ");
    number(quint32(16));
    number(quint16(1));
    number(quint16(1));
    number(quint32(16000));
    number(quint32(DesktopRecorder::bytesPerSecond));
    number(quint16(2));
    number(quint16(16));
    header.append("data");
    number(dataBytes);
    return header;
}

// The raw format requested here must match the numbers in wavHeader(), since the captured bytes
// are copied into the WAV unconverted.
QStringList parecArguments(const QString &sourceName)
{
    return {QStringLiteral("--device=") + sourceName, QStringLiteral("--latency-msec=100"), QStringLiteral("--raw"),
            QStringLiteral("--rate=16000"), QStringLiteral("--channels=1"), QStringLiteral("--format=s16le")};
}

// pactl run to its end; a pactl that cannot be started fails in the user's words.
QCoro::Task<ProgramOutcome> runPactl(QStringList arguments)
{
    QCoro::Task<ProgramOutcome> running = runProgram(ProgramCall{Programs::path(QStringLiteral("pactl")), std::move(arguments)});
    try {
        co_return co_await std::move(running);
    } catch (const Failure &) {
        throw ValidationFailure(noPactl);
    }
}

struct SettingsProgram
{
    const char *name;
    QStringList arguments;
};

} // namespace

DesktopRecorder::DesktopRecorder(Clock &clock)
    : m_clock(clock)
{
}

DesktopRecorder::~DesktopRecorder() = default;

QCoro::Task<> DesktopRecorder::start()
{
    QPointer<DesktopRecorder> self(this);
    // A later start() or cancel() raises m_attempt, which makes this start stale; it then returns
    // quietly at its next check.
    const quint64 attempt = ++m_attempt;
    // `self` is tested first because m_attempt can't be read once the recorder is gone.
    const auto current = [this, self, attempt] { return self && m_attempt == attempt; };
    // discard() leaves m_attempt alone, so clearing the previous capture does not make this start
    // stale.
    QCoro::Task<> clearing = discard();
    co_await std::move(clearing);
    if (!current())
        co_return;
    QCoro::Task<JsonArray> listing = listSources();
    const JsonArray sources = co_await std::move(listing);
    if (!current())
        co_return;
    QCoro::Task<QString> asking = defaultSource();
    const QString defaultName = co_await std::move(asking);
    if (!current())
        co_return;
    const Json source = selectLinuxMicrophone(sources, defaultName);
    m_inputName = jsonMemberText(source, "name");
    m_inputLabel = jsonMemberTextForm(source, "description").value_or(*m_inputName);

    // The exception is carried out of the handler because co_await is not allowed inside a catch
    // block, and the cleanup has to wait.
    std::exception_ptr failure;
    try {
        QCoro::Task<> capturing = startCapture(*m_inputName);
        co_await std::move(capturing);
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancel during the capture's first moments has ended it and cleaned up already.
    if (!current())
        co_return;
    if (failure) {
        QCoro::Task<> cleaning = discard();
        co_await std::move(cleaning);
        // Only the local exception is used here, so this is sound even if the recorder vanished
        // during the cleanup.
        std::rethrow_exception(failure);
    }
}

QCoro::Task<JsonArray> DesktopRecorder::listSources()
{
    QCoro::Task<ProgramOutcome> listing = runPactl({QStringLiteral("--format=json"), QStringLiteral("list"), QStringLiteral("sources")});
    const ProgramOutcome listed = co_await std::move(listing);
    if (listed.exitCode != 0 || listed.crashed || listed.outputOverflow)
        throw ValidationFailure(noAnswer);
    Json sources;
    try {
        sources = parseJson(listed.output, std::size_t(listed.output.size()));
    } catch (const ValidationFailure &) {
        throw ValidationFailure(noAnswer);
    }
    if (!sources.is_array())
        throw ValidationFailure(noAnswer);
    co_return sources.get<JsonArray>();
}

// pactl ends its answer with a newline, which is trimmed to leave the bare source name.
QCoro::Task<QString> DesktopRecorder::defaultSource()
{
    QCoro::Task<ProgramOutcome> asking = runPactl({QStringLiteral("get-default-source")});
    const ProgramOutcome answered = co_await std::move(asking);
    co_return QString::fromUtf8(answered.output).trimmed();
}

QCoro::Task<> DesktopRecorder::startCapture(QString sourceName)
{
    QPointer<DesktopRecorder> self(this);
    m_directory = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kelvaro-voice-XXXXXX"));
    if (!m_directory->isValid())
        throw ValidationFailure(noTemporaryFolder);
    // The sink is opened before parec starts, because readCapture() writes to it as soon as output
    // arrives.
    m_sink = std::make_unique<QFile>(m_directory->filePath(QStringLiteral("capture.pcm")));
    if (!m_sink->open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw ValidationFailure(noTemporaryFolder);
    m_readingDone = false;
    m_bytes = 0;
    m_level = 0;

    m_process = startSoundProcess(Programs::path(QStringLiteral("parec")), parecArguments(sourceName), SoundOutput::Read);
    connect(m_process.get(), &QProcess::readyReadStandardOutput, this, &DesktopRecorder::readCapture);
    // Output may still be waiting when parec exits, so the end of the process triggers one more
    // read.
    connect(m_process.get(), &QProcess::finished, this, &DesktopRecorder::readCapture);
    m_process->closeWriteChannel();
    m_limitTimer = m_clock.startTimer(maximumLength, true);
    // Killed, not asked to end: a parec that ignores SIGTERM must not record past the limit.
    connect(m_limitTimer.get(), &Timer::timeout, this, [this] {
        if (m_process)
            m_process->kill();
    });

    // A parec that fails at once has exited by the end of this pause and is reported as not
    // started. A cancel in the meantime can lead to the same exception, but start() drops it
    // because its attempt is no longer current.
    QCoro::Task<> settling = m_clock.sleep(100ms);
    co_await std::move(settling);
    if (self && !recording())
        throw ValidationFailure(notStarted);
}

void DesktopRecorder::readCapture()
{
    if (!m_process)
        return;
    // The output is taken even when reading is done, so late audio is drained and dropped instead
    // of piling up in the process buffer.
    QByteArray chunk = m_process->readAllStandardOutput();
    if (m_readingDone || chunk.isEmpty())
        return;
    const qint64 room = captureLimit - m_bytes;
    if (room <= 0) {
        endCapture();
        return;
    }
    // Only what still fits is kept: with 100 bytes of room, a chunk of 4096 is cut to 100 and the
    // capture ends below.
    chunk.truncate(std::min<qint64>(room, chunk.size()));
    m_bytes += chunk.size();
    // The level describes the latest chunk alone, not the whole recording.
    m_level = peakLevel(chunk);
    m_sink->write(chunk);
    if (m_bytes >= captureLimit)
        endCapture();
}

// Needs both m_process and m_sink. The process object stays until settleCapture() removes it, so a
// capture that reached its limit can still be stopped and saved as usual.
void DesktopRecorder::endCapture()
{
    m_readingDone = true;
    m_sink->flush();
    m_process->kill();
}

// Ends parec, takes in what it still wrote, and closes the capture file.
QCoro::Task<> DesktopRecorder::settleCapture(std::chrono::milliseconds limit)
{
    QPointer<DesktopRecorder> self(this);
    m_limitTimer.reset();
    if (m_process) {
        m_process->terminate();
        QCoro::Task<bool> exiting = waitForExit(m_process.get(), m_clock, limit);
        co_await std::move(exiting);
        if (!self)
            co_return;
    }
    // This last read must come before m_readingDone is set and the process is dropped, or the tail
    // of the audio would be lost. Without a process it does nothing, so settling an idle recorder
    // is harmless.
    readCapture();
    m_readingDone = true;
    m_process.reset();
    if (m_sink)
        m_sink->close();
}

// The folder marks a capture as begun. It outlives the stop, so a second call finds the same raw
// file and writes the WAV again.
QCoro::Task<QString> DesktopRecorder::stop()
{
    if (!m_directory)
        throw ValidationFailure(QStringLiteral("Запись не начата"));
    QPointer<DesktopRecorder> self(this);
    QCoro::Task<> settling = settleCapture(exitWait);
    co_await std::move(settling);
    if (!self)
        co_return QString();
    m_sink.reset();
    // One 16-bit sample takes two bytes; anything shorter holds no audio.
    if (m_bytes < 2)
        throw ValidationFailure(nothingRecorded);
    co_return writeRecording();
}

QString DesktopRecorder::writeRecording()
{
    QFile capture(m_directory->filePath(QStringLiteral("capture.pcm")));
    QFile recording(m_directory->filePath(QStringLiteral("recording.wav")));
    if (!capture.open(QIODevice::ReadOnly) || !recording.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw ValidationFailure(notSaved);
    // Clearing the lowest bit drops half a sample at the end, so 32001 bytes become 32000. The
    // size is settled first because the header that states it is written before the audio.
    qint64 remaining = capture.size() & ~qint64(1);
    bool written = recording.write(wavHeader(quint32(remaining))) == 44;
    while (written && remaining > 0) {
        // Copies at most 65536 bytes at a time: 150000 bytes go as 65536, 65536 and 18928. An
        // empty read counts as failure, so a file that ends early can't keep the loop running.
        const QByteArray block = capture.read(std::min<qint64>(remaining, 1 << 16));
        written = !block.isEmpty() && recording.write(block) == block.size();
        remaining -= block.size();
    }
    // Flushing brings out errors of buffered writes before the path is handed over.
    if (!written || !recording.flush())
        throw ValidationFailure(notSaved);
    // The path lies inside m_directory, so the file disappears with the next discard() or with the
    // recorder; the caller must be done with it by then.
    return recording.fileName();
}

QCoro::Task<> DesktopRecorder::cancel()
{
    // Raised before the wait, so a start() suspended elsewhere already sees itself as stale when
    // it resumes.
    ++m_attempt;
    QCoro::Task<> discarding = discard();
    co_await std::move(discarding);
}

// Ends any capture and removes its folder.
QCoro::Task<> DesktopRecorder::discard()
{
    QPointer<DesktopRecorder> self(this);
    QCoro::Task<> settling = settleCapture(exitWait);
    co_await std::move(settling);
    if (!self)
        co_return;
    m_sink.reset();
    m_bytes = 0;
    m_level = 0;
    m_inputLabel.reset();
    m_inputName.reset();
    m_directory.reset();
}

// A process that is still starting counts as recording too.
bool DesktopRecorder::recording() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

// A finished capture is ready from the end of parec until discard() zeroes m_bytes, whether or not
// stop() has run. Missing input names become JSON null, and a reason is added only while nothing
// is recording.
Json DesktopRecorder::state() const
{
    const bool running = recording();
    const auto text = [](const std::optional<QString> &value) { return value ? Json(value->toStdString()) : Json(); };
    Json state{{"recording", running},
               {"ready", !running && m_bytes > 0},
               {"seconds", std::clamp<qint64>(m_bytes / bytesPerSecond, 0, maximumLength.count())},
               {"level", m_level},
               {"input_label", text(m_inputLabel)},
               {"input_name", text(m_inputName)}};
    if (!running) {
        state["reason"] = m_bytes > 0 ? "Запись завершена. Можно распознать."
                                      : "Микрофон недоступен: проверьте PulseAudio/PipeWire и parec.";
    }
    return state;
}

// Tries the programs in order. One counts as opened if it still runs after 250 ms or has already
// exited cleanly; one that is absent or fails gives way to the next, and the user is told to open
// the settings by hand when none is left.
QCoro::Task<> DesktopRecorder::openMicrophoneSettings()
{
    QPointer<DesktopRecorder> self(this);
    const std::array<SettingsProgram, 3> programs{
        SettingsProgram{"gnome-control-center", {QStringLiteral("sound")}},
        SettingsProgram{"pavucontrol", {QStringLiteral("--tab=4")}},
        SettingsProgram{"xfce4-mixer", {}},
    };
    for (const SettingsProgram &candidate : programs) {
        const QString program = Programs::path(QString::fromLatin1(candidate.name));
        if (!QFileInfo::exists(program))
            continue;
        SoundProcess process = startSoundProcess(program, candidate.arguments, SoundOutput::Drop);
        QCoro::Task<bool> exiting = waitForExit(process.get(), m_clock, 250ms);
        const bool ended = co_await std::move(exiting);
        if (!self)
            co_return;
        if (!ended) {
            // The settings window stays open on its own; the object goes once it is closed.
            QProcess *running = process.release();
            connect(running, &QProcess::finished, running, &QObject::deleteLater);
            co_return;
        }
        if (exitedCleanly(*process))
            co_return;
    }
    throw ValidationFailure(QStringLiteral("Откройте настройки звука своей системы и проверьте подключение микрофона."));
}

} // namespace brevanta
