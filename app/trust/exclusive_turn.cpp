/*
 * Orders work on one profile directory in two layers: a chain of Completion objects inside this
 * process, and an fcntl record lock against other processes. take puts a new Completion at the
 * tail, waits for the one before it and then locks; the destructor unlocks and completes its own,
 * which admits the next. The chain is needed because POSIX record locks belong to a process and do
 * not keep two turns of the same process apart.
 */
#include "app/trust/exclusive_turn.h"

#include "app/common/failures.h"
#include "app/common/private_files.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brevanta {

namespace {

// Per profile directory, the end of the last turn queued in this process. Entries are only
// ever replaced.
std::map<QString, std::shared_ptr<Completion>> &tails()
{
    static std::map<QString, std::shared_ptr<Completion>> table;
    return table;
}

ValidationFailure lockNeedsReview()
{
    return ValidationFailure(QStringLiteral("Блокировка профиля требует проверки"));
}

FileFailure lockFailure(const QString &path, int error)
{
    return FileFailure(FileFailure::Kind::System,
                       QStringLiteral("Не удалось заблокировать %1: %2")
                           .arg(path, QString::fromLocal8Bit(std::strerror(error))),
                       error);
}

} // namespace

ExclusiveTurn::ExclusiveTurn(std::shared_ptr<Completion> done)
    : m_done(std::move(done))
{
}

ExclusiveTurn::~ExclusiveTurn()
{
    // Has to precede complete(): closing any descriptor of the file drops all of this process's
    // record locks on it, including one the next turn had just taken.
    if (m_fd >= 0)
        ::close(m_fd);
    m_done->complete();
}

QCoro::Task<std::unique_ptr<ExclusiveTurn>> ExclusiveTurn::take(QString profileDirectory)
{
    auto done = std::make_shared<Completion>();
    // No wait comes before this exchange, so turns follow call order.
    const std::shared_ptr<Completion> previous = std::exchange(tails()[profileDirectory], done);
    // From here on every way out completes `done`, so the queue never stalls.
    std::unique_ptr<ExclusiveTurn> turn(new ExclusiveTurn(std::move(done)));
    if (previous)
        co_await *previous;
    turn->lock(profileDirectory);
    co_return turn;
}

void ExclusiveTurn::lock(const QString &profileDirectory)
{
    const QString path = profileDirectory + QStringLiteral("/.remembered-session.lock");
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(name.constData(), &info) == 0 && !S_ISREG(info.st_mode))
        throw lockNeedsReview();
    m_fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (m_fd < 0 && errno == ELOOP)
        throw lockNeedsReview();
    if (m_fd < 0)
        throw lockFailure(path, errno);
    struct flock whole {};
    // Start and length stay zero, which covers the whole file at any size.
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(m_fd, F_SETLK, &whole) != 0)
        throw lockFailure(path, errno);
}

} // namespace brevanta
