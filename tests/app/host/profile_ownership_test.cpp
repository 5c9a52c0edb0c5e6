#include "app/host/profile_ownership.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::failureMessage;
using test::qpath;

const QString heldText = QStringLiteral(
    "Этот профиль уже открыт другим окном или фоновым узлом. Используйте пульт; второй агент не запущен.");

// Another process that takes the record lock on a file and keeps it until it is killed.
class LockHolder
{
public:
    explicit LockHolder(const fs::path &lockFile)
    {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls from here: the child of a threaded process.
            int fd = ::open(lockFile.c_str(), O_WRONLY | O_CREAT, 0600);
            struct flock region {};
            region.l_type = F_WRLCK;
            char result = (fd >= 0 && ::fcntl(fd, F_SETLK, &region) == 0) ? 'y' : 'n';
            [[maybe_unused]] ssize_t written = ::write(ready[1], &result, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char result = 0;
        EXPECT_EQ(::read(ready[0], &result, 1), 1);
        ::close(ready[0]);
        m_locked = result == 'y';
    }

    ~LockHolder() { stop(); }

    bool locked() const { return m_locked; }

    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    bool m_locked = false;
};

int openDescriptors()
{
    return int(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(ProfileOwnership, CreatesTheDirectoryAndOwnsItsResolvedPath)
{
    test::TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");

    auto owner = ProfileOwnership::acquire(qpath(dir / "link" / "studio"));

    EXPECT_EQ(owner->directory(), qpath(fs::canonical(dir / "real" / "studio")));
    EXPECT_TRUE(fs::is_regular_file(dir / "real" / "studio" / "host-owner.lock"));
    EXPECT_EQ(test::readText(dir / "real" / "studio" / "host-owner.lock"), "");
}

TEST(ProfileOwnership, RefusesALinkedLockFile)
{
    test::TempDir dir;
    fs::create_directories(dir / "studio");
    test::writeText(dir / "elsewhere", "");
    fs::create_symlink(dir / "elsewhere", dir / "studio" / "host-owner.lock");

    EXPECT_EQ(failureMessage([&] { ProfileOwnership::acquire(qpath(dir / "studio")); }),
              QStringLiteral("Небезопасный файл блокировки профиля"));
}

TEST(ProfileOwnership, RefusesAtOnceWhileAnotherProcessHoldsTheLockAndClosesItsFile)
{
    test::TempDir dir;
    fs::create_directories(dir / "studio");
    LockHolder other(dir / "studio" / "host-owner.lock");
    ASSERT_TRUE(other.locked());
    const int before = openDescriptors();

    EXPECT_EQ(failureMessage([&] { ProfileOwnership::acquire(qpath(dir / "studio")); }), heldText);
    EXPECT_THROW(ProfileOwnership::acquire(qpath(dir / "studio")), StateRefusal) << "a state, not the input, refuses";
    EXPECT_EQ(openDescriptors(), before);

    // The operating system drops the lock of a process that ended, whatever way it ended.
    other.stop();
    EXPECT_NE(ProfileOwnership::acquire(qpath(dir / "studio")), nullptr);
}

TEST(ProfileOwnership, CloseLetsAnotherProcessTakeTheProfile)
{
    test::TempDir dir;
    auto owner = ProfileOwnership::acquire(qpath(dir / "studio"));
    EXPECT_FALSE(LockHolder(dir / "studio" / "host-owner.lock").locked());

    owner->close();

    EXPECT_TRUE(LockHolder(dir / "studio" / "host-owner.lock").locked());
    EXPECT_TRUE(fs::exists(dir / "studio" / "host-owner.lock"));
}

} // namespace
} // namespace brevanta
