#include "app/host/native_turn_guard.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/without_permission_override.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::failureMessage;
using test::qpath;
using test::readText;
using test::writeText;

const std::string idle = R"({"schema":1,"pending":false})";
const std::string unbound = R"({"schema":1,"pending":true,"thread_id":"thread-1","turn_id":null})";
const std::string bound = R"({"schema":1,"pending":true,"thread_id":"thread-1","turn_id":"turn-1"})";

class NativeTurnGuardTest : public testing::Test
{
protected:
    fs::path journal() const { return dir / "node-turn.json"; }
    NativeTurnGuard open() const { return NativeTurnGuard(qpath(dir.path())); }

    test::TempDir dir;
};

struct GuardJournalCase
{
    const char *name;
    std::optional<std::string> content;
    bool pending;
    const char *failure;
};

TEST_F(NativeTurnGuardTest, ReadsTheJournalsForms)
{
    const GuardJournalCase cases[] = {
        {"absent", std::nullopt, false, ""},
        {"idle", idle, false, ""},
        {"unbound", unbound, true, ""},
        {"bound with further keys", R"({"schema":1,"pending":true,"thread_id":"t","turn_id":"u","note":1})", true, ""},
        {"schema 2", R"({"schema":2,"pending":false})", false, "Повреждён журнал восстановления узла"},
        {"pending as text", R"({"schema":1,"pending":"yes"})", false, "Повреждён журнал восстановления узла"},
        {"pending without thread", R"({"schema":1,"pending":true})", false, "Повреждён журнал восстановления узла"},
        {"thread as number", R"({"schema":1,"pending":true,"thread_id":5})", false, "Повреждён журнал восстановления узла"},
        {"not an object", "[1]", false, "Повреждён журнал восстановления узла"},
        {"not JSON", "{", false, "Некорректный JSON"},
    };
    for (const GuardJournalCase &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(journal());
        if (c.content)
            writeText(journal(), *c.content);
        std::optional<NativeTurnGuard> guard;
        EXPECT_EQ(failureMessage([&] { guard.emplace(open()); }), QString::fromUtf8(c.failure));
        if (guard) {
            EXPECT_EQ(guard->pending(), c.pending);
        }
    }
}

TEST_F(NativeTurnGuardTest, KeepsTheWholePendingRecord)
{
    writeText(journal(), R"({"schema":1,"pending":true,"thread_id":"t","turn_id":"u","note":1})");
    EXPECT_EQ(open().record()->value("note", 0), 1);
}

TEST_F(NativeTurnGuardTest, RefusesALinkedJournal)
{
    writeText(dir / "elsewhere", idle);
    fs::create_symlink(dir / "elsewhere", journal());
    EXPECT_EQ(failureMessage([&] { open(); }), QStringLiteral("Небезопасный журнал узла"));
}

TEST_F(NativeTurnGuardTest, JournalsATurnFromBeginToComplete)
{
    NativeTurnGuard guard = open();

    guard.begin(QStringLiteral("thread-1"));
    EXPECT_EQ(readText(journal()), unbound);
    guard.bind(QStringLiteral("thread-1"), QStringLiteral("turn-1"));
    EXPECT_EQ(readText(journal()), bound);
    EXPECT_TRUE(open().pending());
    guard.complete(QStringLiteral("thread-1"), QStringLiteral("turn-1"));

    EXPECT_EQ(readText(journal()), idle);
    EXPECT_FALSE(guard.pending());
}

TEST_F(NativeTurnGuardTest, LeavesTheRecordAloneForAnotherThreadOrTurn)
{
    NativeTurnGuard guard = open();
    guard.begin(QStringLiteral("thread-1"));
    guard.bind(QStringLiteral("thread-2"), QStringLiteral("turn-1"));
    EXPECT_EQ(readText(journal()), unbound);
    guard.complete(QStringLiteral("thread-1"), QStringLiteral("turn-1"));
    EXPECT_EQ(readText(journal()), unbound);

    guard.bind(QStringLiteral("thread-1"), QStringLiteral("turn-1"));
    guard.bind(QStringLiteral("thread-1"), QStringLiteral("turn-2"));
    guard.complete(QStringLiteral("thread-1"), QStringLiteral("turn-2"));
    guard.complete(QStringLiteral("thread-1"), std::nullopt);

    EXPECT_EQ(readText(journal()), bound);
    EXPECT_TRUE(guard.pending());
}

TEST_F(NativeTurnGuardTest, CompletesAnUnboundTurnOnlyWithoutATurnId)
{
    NativeTurnGuard guard = open();
    guard.begin(QStringLiteral("thread-1"));
    guard.complete(QStringLiteral("thread-1"), std::nullopt);
    EXPECT_EQ(readText(journal()), idle);
}

TEST_F(NativeTurnGuardTest, RefusesASecondTurnWhileOneIsPending)
{
    writeText(journal(), bound);
    NativeTurnGuard guard = open();

    EXPECT_EQ(failureMessage([&] { guard.begin(QStringLiteral("thread-2")); }),
              QStringLiteral("Результат предыдущего задания неизвестен. Требуется сверка; автоматический повтор заблокирован."));
    EXPECT_EQ(readText(journal()), bound);
}

TEST_F(NativeTurnGuardTest, KeepsTheRecordInMemoryWhenTheWriteFails)
{
    NativeTurnGuard guard = open();
    guard.begin(QStringLiteral("thread-1"));
    fs::remove(journal());
    writeText(dir / "elsewhere", "keep");
    fs::create_symlink(dir / "elsewhere", journal());

    EXPECT_EQ(failureMessage([&] { guard.bind(QStringLiteral("thread-1"), QStringLiteral("turn-1")); }),
              QStringLiteral("Небезопасный журнал узла"));
    EXPECT_EQ(guard.record()->value("turn_id", nlohmann::ordered_json()), nullptr);
    EXPECT_EQ(readText(dir / "elsewhere"), "keep");

    fs::remove(journal());
    fs::permissions(dir.path(), fs::perms(0500));
    {
        test::WithoutPermissionOverride asOrdinaryUser;
        EXPECT_THROW(guard.complete(QStringLiteral("thread-1"), std::nullopt), Failure);
    }
    fs::permissions(dir.path(), fs::perms(0700));
    EXPECT_TRUE(guard.pending());
}

} // namespace
} // namespace brevanta
