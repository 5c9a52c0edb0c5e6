#include "app/course/progress_store.h"

#include "app/common/off_loop.h"
#include "app/common/private_files.h"

#include <QFileInfo>

namespace brevanta {

namespace {

constexpr qint64 progressFileLimit = 8 * 1024 * 1024;

QString inDirectory(const QString &directory, const char *name)
{
    return directory + QLatin1Char('/') + QLatin1String(name);
}

void prepareDirectory(const QString &directory)
{
    if (QFileInfo(directory).isSymLink())
        throw symbolicLinkFailure(directory);
    if (!pathExists(directory))
        makePrivateDirectory(directory);
}

// Keeps the file about to be replaced: a good one as the backup, a damaged one apart. A file
// that cannot be read at all stops the save, so that nothing unread is overwritten.
void setCurrentFileAside(const QString &directory)
{
    const QString current = inDirectory(directory, "progress.json");
    if (!pathExists(current))
        return;
    const QByteArray text = readRegularFile(current, progressFileLimit);
    bool valid = true;
    try {
        Progress::parse(text);
    } catch (const ValidationFailure &) {
        valid = false;
    }
    const char *copy = valid ? "progress.backup.json" : "progress.damaged.json";
    writeStateFile(inDirectory(directory, copy), text, QStringLiteral(".tmp"));
}

void writeProgressFiles(const QString &directory, const QByteArray &text)
{
    prepareDirectory(directory);
    setCurrentFileAside(directory);
    writeStateFileThrough(inDirectory(directory, "progress.json"), text, inDirectory(directory, "progress.tmp"));
}

std::optional<Progress> readProgress(const QString &path)
{
    try {
        return Progress::parse(readRegularFile(path, progressFileLimit));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace

ProgressStore::ProgressStore(QString directory)
    : m_directory(std::move(directory))
    , m_pending(std::make_shared<Completion>())
    , m_writes(std::make_shared<WriteSequence>())
{
    m_pending->complete();
}

ProgressStore::~ProgressStore()
{
    const quint64 newest = m_writes->newest();
    if (newest == 0 || m_writes->written(newest))
        return;
    try {
        m_writes->run(newest, [this] { writeProgressFiles(m_directory, m_newest); }, finalWriteLimit);
    } catch (const std::exception &) {
        // Nobody is left to tell; the record on disk stays as the last save left it.
    }
}

QString ProgressStore::file() const
{
    return inDirectory(m_directory, "progress.json");
}

QString ProgressStore::backup() const
{
    return inDirectory(m_directory, "progress.backup.json");
}

QString ProgressStore::damaged() const
{
    return inDirectory(m_directory, "progress.damaged.json");
}

QCoro::Task<> ProgressStore::save(const Progress &progress)
{
    // Taken now: the save writes this text even if the record changes before it runs.
    const QByteArray text = QByteArray::fromStdString(plainJson(progress.toJson()));
    const QString directory = m_directory;
    const std::shared_ptr<WriteSequence> writes = m_writes;
    const quint64 number = writes->next();
    m_newest = text;
    std::shared_ptr<Completion> previous = std::exchange(m_pending, std::make_shared<Completion>());
    std::shared_ptr<Completion> mine = m_pending;
    co_await *previous;
    std::exception_ptr failure;
    try {
        // A newer save written at the store's end stands for this one.
        QCoro::Task<int> writing = runOffLoop([writes, number, directory, text] {
            writes->run(number, [&] { writeProgressFiles(directory, text); });
            return 0;
        });
        co_await std::move(writing);
    } catch (...) {
        failure = std::current_exception();
    }
    mine->complete();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<Progress> ProgressStore::load() const
{
    if (std::optional<Progress> current = readProgress(file()))
        co_return *current;
    if (std::optional<Progress> previous = readProgress(backup()))
        co_return *previous;
    co_return Progress{};
}

} // namespace brevanta
