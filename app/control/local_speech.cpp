/*
 * Speaks a text by running two programs in turn: one writes a WAV file into a fresh folder, the
 * other plays it. `say` drives the run: it stops the run before, checks the installed voice off
 * the event loop, makes the folder, hands over to `synthesizeAndPlay` and removes the folder
 * again. Each program goes through `execute`, which puts it in `m_process` so that `stop` can end
 * it from outside. `stop` also raises `m_generation`, and a run that finds another value after a
 * wait leaves the speaking state and the status to whoever raised it.
 */
#include "app/control/local_speech.h"

#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/off_loop.h"
#include "app/common/private_files.h"
#include "app/common/programs.h"
#include "app/control/sound_process.h"
#include "app/control/speech_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <array>
#include <utility>

namespace brevanta {

namespace {

using namespace std::chrono_literals;

const QString voiceModel = QStringLiteral("voices/ru_RU-tarvo-medium.onnx");
const QString voiceConfig = QStringLiteral("voices/ru_RU-tarvo-medium.onnx.json");
constexpr qint64 runtimeFileLimit = 8192;
constexpr qint64 smallestWav = 44;
// 32 << 20 is 33,554,432 bytes; a file of exactly this size still passes `checkWav`.
constexpr qint64 largestWav = 32 << 20;

// A file of the voice runtime whose content must still be what the runtime was installed with.
void checkDigest(const QString &path, const Json &runtime, std::string_view key)
{
    const QString changed = QStringLiteral("Файлы голоса изменены");
    const QFileInfo info(path);
    // `isFile` follows links, so a link to a regular file needs the test of its own.
    if (info.isSymLink() || !info.isFile())
        throw ValidationFailure(changed);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ValidationFailure(changed);
    if (jsonMemberAs<QString>(runtime, key) != sha256Hex(file))
        throw ValidationFailure(changed);
}

// The voice runtime as installed: a small runtime.json of schema 1 whose digests the voice files
// still have, and a Piper program. Reads whole voice files, so it runs off the event loop.
void validateRuntime(const QString &runtime, const QString &piper)
{
    QByteArray description;
    try {
        description = readRegularFile(runtime + QStringLiteral("/runtime.json"), runtimeFileLimit);
    } catch (const FileFailure &) {
        throw ValidationFailure(QStringLiteral("Локальный голос ещё не установлен"));
    }
    Json parsed;
    // A description that does not parse leaves `parsed` null, so the test below rejects it with
    // the same message as a missing or different `schema`.
    try {
        parsed = parseJson(description, std::size_t(runtimeFileLimit));
    } catch (const ValidationFailure &) {
    }
    if (!parsed.is_object() || jsonMemberAs<std::int64_t>(parsed, "schema") != 1)
        throw ValidationFailure(QStringLiteral("Нужна проверка локального голоса"));
    checkDigest(runtime + QLatin1Char('/') + voiceModel, parsed, "model_sha256");
    checkDigest(runtime + QLatin1Char('/') + voiceConfig, parsed, "config_sha256");
    if (!QFileInfo::exists(piper))
        throw ValidationFailure(QStringLiteral("Не найден локальный Piper"));
}

// A WAV file Piper made: a plausible size and the RIFF/WAVE tags.
void checkWav(const QString &path)
{
    QFile wav(path);
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile() || info.size() < smallestWav || info.size() > largestWav
        || !wav.open(QIODevice::ReadOnly))
        throw ValidationFailure(QStringLiteral("Голос не создал корректное аудио"));
    // Bytes 0 to 3 must be RIFF and 8 to 11 WAVE; the four between them hold a size and are not
    // looked at.
    const QByteArray start = wav.read(12);
    if (!start.startsWith("RIFF") || start.mid(8, 4) != "WAVE")
        throw ValidationFailure(QStringLiteral("Неподдерживаемый формат голоса"));
}

} // namespace

LocalSpeech::LocalSpeech(QString profileDirectory, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_profileDirectory(std::move(profileDirectory))
    , m_clock(clock)
{
}

// A run that is suspended now is not waited for: it finds its `self` pointer cleared when it
// resumes, and leaves.
LocalSpeech::~LocalSpeech()
{
    m_disposed = true;
    ++m_generation;
    if (m_process)
        m_process->kill();
}

QString LocalSpeech::runtimeDirectory() const
{
    // For the profile "/data/profile" this gives "/data/tts": `cleanPath` resolves the ".." in the
    // text of the path, without following links.
    return QDir::cleanPath(QDir(m_profileDirectory).absoluteFilePath(QStringLiteral("../tts")));
}

QString LocalSpeech::piperProgram() const
{
    return Programs::path(QStringLiteral("piper"), runtimeDirectory() + QStringLiteral("/venv/bin/piper"));
}

QCoro::Task<> LocalSpeech::say(QString text)
{
    // The object may be destroyed during any wait below, so each one is followed by a test of this
    // pointer before a member is used.
    QPointer<LocalSpeech> self(this);
    QCoro::Task<> stopping = stop();
    // A QCoro task starts running when it is called, so `stop` has already raised the generation
    // and this value belongs to this run. Read after the wait, it could be the number of a later
    // `say`, and both runs would go on.
    const quint64 generation = m_generation;
    co_await std::move(stopping);
    if (!self || !current(generation))
        co_return;
    const QString cleaned = speechText(text);
    if (cleaned.isEmpty()) {
        // `stop` has already cleared `m_speaking`, so only the message is left to set.
        m_status = QStringLiteral("В ответе нет обычного текста для озвучивания");
        notify();
        co_return;
    }
    m_speaking = true;
    m_status.reset();
    notify();

    QString runFolder;
    bool failed = false;
    try {
        // Both paths are worked out here and captured by value, so the work off the loop does not
        // touch this object.
        QCoro::Task<bool> validating = runOffLoop([runtime = runtimeDirectory(), piper = piperProgram()] {
            validateRuntime(runtime, piper);
            return true;
        });
        co_await std::move(validating);
        if (self && current(generation)) {
            runFolder = makeRunFolder();
            QCoro::Task<> running = synthesizeAndPlay(cleaned, runFolder, generation);
            co_await std::move(running);
        }
    } catch (const std::exception &) {
        // Only noted here: the folder has to go first, and the user is told only if this is still
        // the current run.
        failed = true;
    }
    // Comes before the test of the run, so that a stopped or failed run loses its folder too. It
    // needs only local values and works even when the object is gone.
    if (!runFolder.isEmpty())
        QDir(runFolder).removeRecursively();
    if (!self || !current(generation))
        co_return;
    if (failed)
        m_status = QStringLiteral("Не удалось озвучить ответ. Проверьте установленный локальный голос и вывод звука Linux.");
    m_speaking = false;
    notify();
}

// A fresh "reply-" folder in the profile's "tts-audio", which must be a real folder there.
QString LocalSpeech::makeRunFolder() const
{
    const QString unsafe = QStringLiteral("Небезопасная папка аудио");
    const QString audio = QDir(m_profileDirectory).absoluteFilePath(QStringLiteral("tts-audio"));
    // Tested before the folder is made, because the later steps would work through the link.
    if (QFileInfo(audio).isSymLink())
        throw ValidationFailure(unsafe);
    try {
        makePrivateDirectory(audio);
    } catch (const FileFailure &) {
        throw ValidationFailure(unsafe);
    }
    // The canonical path has its links resolved, so a link higher up in the path makes the two
    // differ as well.
    if (QFileInfo(audio).canonicalFilePath() != QDir::cleanPath(audio))
        throw ValidationFailure(unsafe);
    QTemporaryDir run(audio + QStringLiteral("/reply-XXXXXX"));
    if (!run.isValid())
        throw ValidationFailure(unsafe);
    // Keeps the folder when `run` goes out of scope on return; from then on `say` has to remove
    // it.
    run.setAutoRemove(false);
    return run.path();
}

QCoro::Task<> LocalSpeech::synthesizeAndPlay(QString cleaned, QString runFolder, quint64 generation)
{
    QPointer<LocalSpeech> self(this);
    const QString wav = runFolder + QStringLiteral("/speech.wav");
    const QString runtime = runtimeDirectory();
    const QStringList piperArguments{QStringLiteral("--model"), runtime + QLatin1Char('/') + voiceModel,
                                     QStringLiteral("--output_file"), wav};
    QCoro::Task<> synthesizing = execute(piperProgram(), piperArguments, cleaned.toUtf8(), 90s, generation);
    co_await std::move(synthesizing);
    if (!self || !current(generation))
        co_return;
    // A clean exit alone does not show that there is a file to play; a failure here reaches `say`
    // like that of a program.
    checkWav(wav);
    notify();
    const QStringList paplayArguments{QStringLiteral("--client-name=ORVENDAL"), QStringLiteral("--volume=48000"), wav};
    // The limit covers the playing itself, not just its start: playback still going after 300 s
    // counts as a failure.
    QCoro::Task<> playing = execute(Programs::path(QStringLiteral("paplay")), paplayArguments, {}, 300s, generation);
    co_await std::move(playing);
}

// Runs one program of the run to its end; a run stopped meanwhile ends quietly.
QCoro::Task<> LocalSpeech::execute(QString program, QStringList arguments, QByteArray input,
                                   std::chrono::milliseconds limit, quint64 generation)
{
    if (!current(generation))
        co_return;
    QPointer<LocalSpeech> self(this);
    // This coroutine owns the process, while `m_process` only lets `stop` and the destructor reach
    // it. However the function ends, the owner's deleter kills a program that is still running.
    SoundProcess process = startSoundProcess(program, arguments, SoundOutput::Drop);
    m_process = process.get();
    process->write(input);
    // The channel closes only after the buffered input is written, and so gives the program its
    // end of input.
    process->closeWriteChannel();
    QCoro::Task<bool> exiting = waitForExit(process.get(), m_clock, limit);
    const bool ended = co_await std::move(exiting);
    if (!self)
        co_return;
    // A later run may have put its own process here during the wait; that one must stay reachable
    // for `stop`.
    if (m_process == process.get())
        m_process = nullptr;
    if (!ended)
        throw Failure(QStringLiteral("Локальный голос не ответил вовремя"));
    // Tested before the exit status, because a program that `stop` has terminated normally does
    // not exit cleanly and that is no failure.
    if (!current(generation))
        co_return;
    if (!exitedCleanly(*process))
        throw Failure(QStringLiteral("Не удалось синтезировать или воспроизвести голос"));
}

QCoro::Task<> LocalSpeech::stop()
{
    ++m_generation;
    // Taken out before the wait, so that another `stop` during those 2 s does not wait for the
    // same process again.
    QPointer<QProcess> process = std::exchange(m_process, nullptr);
    m_speaking = false;
    QPointer<LocalSpeech> self(this);
    if (process) {
        process->terminate();
        QCoro::Task<bool> exiting = waitForExit(process, m_clock, 2s);
        const bool ended = co_await std::move(exiting);
        // `execute` owns the process and may have deleted it during the wait, hence the second
        // test of the pointer.
        if (!ended && process)
            process->kill();
    }
    if (self)
        notify();
}

void LocalSpeech::dispose()
{
    m_disposed = true;
    // The task is dropped without waiting: `stop` runs to its first wait at once and finishes by
    // itself later. `m_disposed` is set before it, so its closing `notify` stays silent.
    QCoro::Task<> stopping = stop();
}

void LocalSpeech::notify()
{
    if (!m_disposed)
        emit changed();
}

} // namespace brevanta
