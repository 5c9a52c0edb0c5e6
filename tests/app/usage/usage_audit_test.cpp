/*
 * Checks the audit of usage from the agent's session logs, from the log reader up to a recorded
 * row. Small builders write log lines, and usageAuditLog measures one turn from the running totals
 * in them; further tests cover which texts count as the user's and which paths may be read. The
 * last fixture ties this to UsageAccounting: a turn is seen live and cut off by a disconnect, then
 * audit() gets the log's path through thread/read and corrects the row from the log.
 */
#include "app/usage/usage_audit.h"

#include "app/common/crypto.h"
#include "app/usage/usage_accounting.h"
#include "tests/app/usage/usage_fixture.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::qpath;

// Serves log lines and expected results alike. The order of the keys matters, as results are
// compared as dumped text.
Json auditCounts(std::int64_t input, std::int64_t output)
{
    return Json{{"input_tokens", input}, {"cached_input_tokens", 0}, {"cache_write_input_tokens", 0},
                {"output_tokens", output}, {"reasoning_output_tokens", 0}, {"total_tokens", input + output}};
}

std::string event(Json payload)
{
    return Json{{"timestamp", "2026-12-15T09:00:00.000Z"}, {"type", "event_msg"}, {"payload", std::move(payload)}}.dump();
}

std::string started(const char *turn)
{
    return event({{"type", "task_started"}, {"turn_id", turn}});
}

// The kind decides the status of the audited turn: task_complete reads as completed, turn_aborted
// as interrupted.
std::string ended(const char *turn, const char *kind = "task_complete")
{
    return event({{"type", kind}, {"turn_id", turn}});
}

// The first argument is the thread's running sum after a step, the second the step alone. Nothing
// here checks that the two agree, so callers must keep them in line.
std::string tokens(Json total, Json last)
{
    return event({{"type", "token_count"}, {"info", {{"total_token_usage", total}, {"last_token_usage", last}}}});
}

std::string context(const char *turn, const char *model)
{
    return Json{{"type", "turn_context"}, {"payload", {{"turn_id", turn}, {"model", model}, {"cwd", "/p"}}}}.dump();
}

std::string item(Json payload)
{
    return Json{{"type", "response_item"}, {"payload", std::move(payload)}}.dump();
}

std::string user(const std::string &text)
{
    // The extra braces make content a list with one object; without them the two pairs would form
    // the object itself.
    return item({{"type", "message"}, {"role", "user"}, {"content", {{{"type", "input_text"}, {"text", text}}}}});
}

// Filler without token counts, a little longer than size because of the JSON around it.
std::string toolOutput(std::size_t size)
{
    return item({{"type", "function_call_output"}, {"call_id", "c"}, {"output", std::string(size, 'x')}});
}

// Lines are joined with newlines and tail takes the place of the last one, so an empty tail leaves
// the log without a final line end. The file is not opened in text mode, so carriage returns are
// written as they are. A failed assertion leaves this function alone, not the test that called it.
void writeLog(const fs::path &path, const std::vector<std::string> &lines, const std::string &tail = "\n")
{
    fs::create_directories(path.parent_path());
    QFile file(qpath(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        file.write(QByteArray::fromStdString(lines[i]));
        file.write(i + 1 < lines.size() ? "\n" : tail.c_str());
    }
}

// A thread's log: 100/10 tokens before the audited turn t2, which adds 50/5 in two steps.
std::vector<std::string> twoTurns()
{
    // Tests below change lines by position, counted from 0: 3 is the end of t1, 6 the user text of
    // t2, 7 and 8 its two token counts and 9 its end. A line added here shifts the ones after it.
    return {
        started("t1"),
        user("Исправь ошибку в коде приложения"),
        tokens(auditCounts(100, 10), auditCounts(100, 10)),
        ended("t1"),
        started("t2"),
        context("t2", "gpt-a"),
        user("Напиши письмо в банк"),
        tokens(auditCounts(130, 13), auditCounts(30, 3)),
        tokens(auditCounts(150, 15), auditCounts(20, 2)),
        ended("t2"),
    };
}

class UsageAuditLogTest : public ::testing::Test
{
protected:
    std::optional<Json> audit(const std::vector<std::string> &lines, const std::string &tail = "\n")
    {
        // The log is written afresh on each call, so the cases of a table can share one file; the
        // audited turn is t2 each time.
        writeLog(dir / "log.jsonl", lines, tail);
        return usageAuditLog(qpath(dir / "log.jsonl"), QStringLiteral("t2"));
    }

    test::TempDir dir;
};

TEST_F(UsageAuditLogTest, MeasuresTheAuditedTurnFromTheThreadsTotals)
{
    const std::optional<Json> result = audit(twoTurns());
    ASSERT_TRUE(result);
    // The last total 150/15 less the base 100/10 gives 50/5. The largest step is the first one
    // with 30 input tokens, and the operation follows the text of t2, not the one about code in
    // t1.
    EXPECT_EQ(result->dump(), Json({{"counts", auditCounts(50, 5)},
                                    {"quality", "reported"},
                                    {"max_step_input_tokens", 30},
                                    {"model", "gpt-a"},
                                    {"mixed_models", false},
                                    {"finished", true},
                                    {"status", "completed"},
                                    {"children", false},
                                    {"baseline", auditCounts(100, 10)},
                                    {"operation", "household"}})
                                  .dump());
}

TEST_F(UsageAuditLogTest, ATableOfLogs)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> lines;
        std::string tail;
        // Members of the result to compare; null: no result.
        Json expected;
    };
    // Drops the end of t2 and halves the line with the total 150/15. What is left is 130/13 less
    // the base 100/10, so 30/3, from a turn without an end.
    std::vector<std::string> cut = twoTurns();
    cut.pop_back();
    cut.back() = cut.back().substr(0, cut.back().size() / 2);
    std::vector<std::string> models = twoTurns();
    // Goes between the two token counts of t2, so one step runs under each model; the later model
    // is the one reported.
    models.insert(models.begin() + 8, context("t2", "gpt-b"));
    std::vector<std::string> aborted = twoTurns();
    aborted.back() = ended("t2", "turn_aborted");
    std::vector<std::string> spawned = twoTurns();
    // The totals of t2 stay readable, but a spawned sub-agent makes the quality partial.
    spawned.insert(spawned.begin() + 7, item({{"type", "function_call"}, {"name", "spawn_agent"}, {"arguments", "{}"}}));
    std::vector<std::string> injected = twoTurns();
    // Comes after the real text and speaks of code, so it could change the operation if it were
    // counted. The no-break space and the byte order mark in front must not hide the tag that
    // marks it as injected.
    injected.insert(injected.begin() + 7,
                    user("\u00a0\ufeff <environment_context>Исправь ошибку в коде приложения</environment_context>"));
    std::vector<std::string> repeated = twoTurns();
    // The total 130/13 a second time and without a last step: it adds nothing and must not lower
    // the quality.
    repeated.insert(repeated.begin() + 8,
                    event({{"type", "token_count"}, {"info", {{"total_token_usage", auditCounts(130, 13)}, {"last_token_usage", nullptr}}}}));
    std::vector<std::string> brokenElsewhere = twoTurns();
    // Broken JSON before the end of t1 but after its total, so the base of t2 can still be read.
    brokenElsewhere.insert(brokenElsewhere.begin() + 3, R"({"type":"event_msg","payload":{"type":"token_count","info":)");
    const std::vector<Case> cases = {
        {"a last line cut inside a token count", cut, "", {{"quality", "partial"}, {"counts", auditCounts(30, 3)}, {"finished", false}}},
        {"two models", models, "\n", {{"mixed_models", true}, {"model", "gpt-b"}, {"quality", "reported"}}},
        {"an aborted turn", aborted, "\n", {{"finished", true}, {"status", "interrupted"}}},
        {"a sub-agent call", spawned, "\n", {{"children", true}, {"quality", "partial"}}},
        {"injected context", injected, "\n", {{"operation", "household"}}},
        {"a repeated total", repeated, "\n", {{"quality", "reported"}, {"counts", auditCounts(50, 5)}}},
        {"a broken count of another turn", brokenElsewhere, "\n", {{"quality", "reported"}}},
        {"no such turn", {started("t1"), tokens(auditCounts(100, 10), auditCounts(100, 10))}, "\n", nullptr},
        {"a turn without counts", {started("t2"), ended("t2")}, "\n", nullptr},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.name);
        const std::optional<Json> result = audit(each.lines, each.tail);
        if (each.expected.is_null()) {
            EXPECT_FALSE(result) << result->dump();
            continue;
        }
        ASSERT_TRUE(result);
        // Looks at the members a case names and leaves the others unchecked, so a case has to list
        // what its change affects.
        for (const auto &[key, value] : each.expected.items())
            EXPECT_EQ((*result)[key].dump(), value.dump()) << key;
    }
}

TEST_F(UsageAuditLogTest, LinesEndAtCarriageReturnsToo)
{
    const char *endings[] = {"\r\n", "\r", "\n"};
    std::string joined;
    int i = 0;
    // The ten lines take the three endings in turn. The whole text then goes to writeLog as one
    // line with an empty tail, so that no further newline is added.
    for (const std::string &line : twoTurns())
        joined += line + endings[i++ % 3];
    writeLog(dir / "log.jsonl", {joined}, "");
    const std::optional<Json> result = usageAuditLog(qpath(dir / "log.jsonl"), QStringLiteral("t2"));
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["counts"].dump(), auditCounts(50, 5).dump());
}

TEST_F(UsageAuditLogTest, OnlyTheLast16MiBAreRead)
{
    // 20 MiB: t1 starts at the head and is counted at the tail; t2 lies wholly in the tail.
    std::vector<std::string> lines{started("t1"), tokens(auditCounts(100, 10), auditCounts(100, 10))};
    // 320 outputs of 64 KiB make 20 MiB, more than the 16 MiB that are read, so the start of t1
    // and its first total fall outside.
    for (int i = 0; i < 320; ++i)
        lines.push_back(toolOutput(64 * 1024));
    // The one total before t2 that is still read, so t2 measures 150/15 less 120/12, which is
    // 30/3.
    lines.push_back(tokens(auditCounts(120, 12), auditCounts(20, 2)));
    lines.push_back(started("t2"));
    lines.push_back(tokens(auditCounts(150, 15), auditCounts(30, 3)));
    writeLog(dir / "big.jsonl", lines);
    ASSERT_GT(fs::file_size(dir / "big.jsonl"), std::uintmax_t(20) * 1024 * 1024);
    EXPECT_FALSE(usageAuditLog(qpath(dir / "big.jsonl"), QStringLiteral("t1"))) << "its start was not read";
    const std::optional<Json> late = usageAuditLog(qpath(dir / "big.jsonl"), QStringLiteral("t2"));
    ASSERT_TRUE(late);
    EXPECT_EQ((*late)["counts"].dump(), auditCounts(30, 3).dump());
    EXPECT_EQ((*late)["quality"], "reported");
}

TEST(UsageUserText, LeavesOutTheAgentsInjectedTexts)
{
    const auto text = [](Json content) {
        return usageUserText(Json{{"type", "message"}, {"role", "user"}, {"content", std::move(content)}});
    };
    // Two parts are left out for how their text begins and one for its type. The others are joined
    // by a newline, with their own leading space kept.
    EXPECT_EQ(text({{{"type", "input_text"}, {"text", "# AGENTS.md instructions for /p"}},
                    {{"type", "text"}, {"text", " Привет"}},
                    {{"type", "input_image"}, {"text", "x"}},
                    {{"type", "input_text"}, {"text", "<permissions instructions>"}},
                    {{"type", "input_text"}, {"text", "мир"}}}),
              QStringLiteral(" Привет\nмир"));
    // With no text left the result is an empty optional, not an empty string, and the tab before
    // the tag makes no difference. A message of the assistant gives nothing either.
    EXPECT_FALSE(text({{{"type", "input_text"}, {"text", "\t<collaboration_mode>x"}}}));
    EXPECT_FALSE(usageUserText(Json{{"type", "message"}, {"role", "assistant"}, {"content", {{{"type", "text"}, {"text", "a"}}}}}));
}

TEST(UsageLogAllowed, OnlyJsonlLogsInTheAgentsSessionFolders)
{
    test::TempDir dir;
    const fs::path home = dir / "home";
    writeLog(home / "sessions" / "2026" / "a.jsonl", {started("t")});
    writeLog(home / "archived_sessions" / "b.jsonl", {started("t")});
    writeLog(home / "sessions" / "c.json", {started("t")});
    writeLog(home / "other" / "d.jsonl", {started("t")});
    writeLog(dir / "outside" / "e.jsonl", {started("t")});
    // link.jsonl leads to a log that is allowed under its own name and is refused all the same, so
    // a link as the last step is enough to refuse a path. The escape folder leads out of the home,
    // while home-link stands for the home itself and is accepted.
    fs::create_symlink(home / "sessions" / "2026" / "a.jsonl", home / "sessions" / "link.jsonl");
    fs::create_symlink(dir / "outside", home / "sessions" / "escape");
    fs::create_symlink(home, dir / "home-link");
    const QString h = qpath(home);
    EXPECT_TRUE(usageLogAllowed(h, qpath(home / "sessions" / "2026" / "a.jsonl")));
    EXPECT_TRUE(usageLogAllowed(h, qpath(home / "archived_sessions" / "b.jsonl")));
    EXPECT_TRUE(usageLogAllowed(qpath(dir / "home-link"), qpath(dir / "home-link" / "sessions" / "2026" / "a.jsonl")))
        << "the home is resolved as well";
    EXPECT_FALSE(usageLogAllowed(h, qpath(home / "sessions" / "c.json")));
    EXPECT_FALSE(usageLogAllowed(h, qpath(home / "other" / "d.jsonl")));
    EXPECT_FALSE(usageLogAllowed(h, qpath(dir / "outside" / "e.jsonl")));
    EXPECT_FALSE(usageLogAllowed(h, qpath(home / "sessions" / "link.jsonl")));
    EXPECT_FALSE(usageLogAllowed(h, qpath(home / "sessions" / "escape" / "e.jsonl")));
    // A path with no file behind it is refused too, though folder and suffix fit.
    EXPECT_FALSE(usageLogAllowed(h, qpath(home / "sessions" / "missing.jsonl")));
}

// The audit of a recorded row: the agent names the log through thread/read.
class UsageRowAuditTest : public ::testing::Test
{
protected:
    UsageRowAuditTest()
    {
        // Set before the accounting is acquired, and to the folder logPath starts with, so the log
        // lies in the sessions folder of the agent's home.
        environment.set("CODEX_HOME", (dir / "codex").string());
        test::runTask(agent.start(QString(), QString()));
        view = new test::FakeUsageLink(clock, agent);
        view->state = UsageLinkState{false, QStringLiteral("https://relay.test/"), QStringLiteral("net-1"),
                                     QStringLiteral("dev-1"), true, true};
        view->thread = QStringLiteral("th");
        // A reply without an account is ready from the start, so no account read is left waiting
        // during the tests.
        agent.reply(QStringLiteral("account/read"), Json{{"account", nullptr}});
        // Reads logPath when the request comes, and names the provider, which the log lines here
        // do not carry.
        agent.answer(QStringLiteral("thread/read"), [this](const Json &params) {
            return JsonObject{{"thread", {{"id", params["threadId"]}, {"path", logPath}, {"modelProvider", "openai"}}}};
        });
        usage = &UsageAccounting::acquire(linkObject, [this] { return std::unique_ptr<UsageLink>(view); });
        test::runTask(usage->initialized());
        // The turn t2 is its own root, so thread and turn make up the hash; the row itself appears
        // once liveTurn has run.
        key = QStringLiteral("https://relay.test/|net-1:") + sha256Hex("th:t2");
    }

    ~UsageRowAuditTest() override
    {
        // The constructor acquires and no test of this fixture releases, so usage is set here. The
        // deferred delete is sent while agent, clock and linkObject still live.
        usage->release();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void notify(const char *method, Json params)
    {
        agent.notify(QString::fromUtf8(method), std::move(params));
        QCoreApplication::processEvents();
    }

    // The turn t2 seen live with `input`/`output` tokens, then the agent gone.
    void liveTurn(std::int64_t input, std::int64_t output)
    {
        const auto usageOf = [](std::int64_t in, std::int64_t out, std::int64_t lastIn, std::int64_t lastOut) {
            return Json{{"total", auditCounts(in, out)}, {"last", auditCounts(lastIn, lastOut)}};
        };
        // Without a turn id this just notes the thread's total, so t2 starts from the known base
        // 100/10. liveTurn(20, 2) then reports 120/12 and the row counts 20/2.
        notify("thread/tokenUsage/updated", Json{{"threadId", "th"}, {"tokenUsage", usageOf(100, 10, 100, 10)}});
        notify("turn/started", Json{{"threadId", "th"}, {"turn", {{"id", "t2"}}}});
        notify("thread/tokenUsage/updated",
               Json{{"threadId", "th"}, {"turnId", "t2"}, {"tokenUsage", usageOf(100 + input, 10 + output, input, output)}});
        // Leaves the row with the status unknown, so an audit has an end to find.
        notify("bridge/disconnected", Json::object());
    }

    // Needs a row under key, so call it after liveTurn; a missing one is not checked for.
    Json row() const { return *usage->row(key); }

    test::TempDir dir;
    test::ScopedEnvironment environment;
    test::ManualClock clock;
    test::ScriptedAgent agent;
    QObject linkObject;
    test::FakeUsageLink *view = nullptr;
    UsageAccounting *usage = nullptr;
    // Built from dir, so it must stay declared after it.
    std::string logPath = (dir / "codex" / "sessions" / "th.jsonl").string();
    QString key;
};

TEST_F(UsageRowAuditTest, RecoversTheEndModelAndProviderOfAnUnknownRow)
{
    std::vector<std::string> lines = twoTurns();
    lines.back() = ended("t2", "turn_aborted");
    writeLog(dir / "codex" / "sessions" / "th.jsonl", lines);
    // Fewer tokens than the 50/5 in the log, so the audit has counts to raise as well as an end to
    // add.
    liveTurn(20, 2);
    ASSERT_EQ(row()["status"], "unknown");
    const std::int64_t revision = row()["revision"];

    test::runTask(usage->audit(key));
    const Json r = row();
    EXPECT_EQ(r["status"], "interrupted");
    // The manual clock, which stands still here, gives the end; the timestamps in the log's lines
    // are not used.
    EXPECT_EQ(r["ended_at"], 1'700'000'000.0);
    EXPECT_EQ(r["counts"].dump(), auditCounts(50, 5).dump());
    EXPECT_EQ(r["quality"], "reported");
    // Taken from the reply to thread/read, while the model comes from the log's turn_context line.
    EXPECT_EQ(r["provider"], "openai");
    EXPECT_EQ(r["model"], "gpt-a");
    EXPECT_EQ(r["operation"], "household");
    // The recovered fields go in together as one change.
    EXPECT_EQ(r["revision"], revision + 1);
    EXPECT_EQ(agent.requests(QStringLiteral("thread/read")).front().dump(), R"({"threadId":"th","includeTurns":false})");
}

TEST_F(UsageRowAuditTest, LowerAuditedCountsKeepTheLivePart)
{
    writeLog(dir / "codex" / "sessions" / "th.jsonl", twoTurns());
    // More than the 50/5 the log gives, so the audit must not lower what was seen live.
    liveTurn(60, 6);
    const Json livePart = row()["_parts"]["th:t2"];
    test::runTask(usage->audit(key));
    EXPECT_EQ(row()["_parts"]["th:t2"].dump(), livePart.dump());
    EXPECT_EQ(row()["counts"].dump(), auditCounts(60, 6).dump());
    EXPECT_EQ(row()["status"], "completed") << "the end is taken all the same";
}

TEST_F(UsageRowAuditTest, NoSecondAuditWhileOneRunsAndNoLogThroughALink)
{
    writeLog(dir / "outside.jsonl", twoTurns());
    fs::create_directories(dir / "codex" / "sessions");
    // The target holds a complete log of t2, so it is the link alone that keeps the row from being
    // corrected.
    fs::create_symlink(dir / "outside.jsonl", dir / "codex" / "sessions" / "th.jsonl");
    liveTurn(20, 2);
    const Json before = row();

    agent.hold(QStringLiteral("thread/read"));
    // The returned task is dropped, yet the audit runs on up to the held request. The second call
    // finds the key marked as being audited and sends no request.
    usage->audit(key);
    EXPECT_TRUE(usage->auditing(key));
    usage->audit(key);
    EXPECT_EQ(agent.requests(QStringLiteral("thread/read")).size(), 1u);
    // Lets go of the held request. The audit must clear its mark even without a reply, or the row
    // could not be audited again below.
    agent.expire();
    EXPECT_TRUE(test::waitUntil([&] { return !usage->auditing(key); }));

    // Names no provider this time, so a change in the row could come from the log alone.
    agent.answer(QStringLiteral("thread/read"), [this](const Json &params) {
        return JsonObject{{"thread", {{"id", params["threadId"]}, {"path", logPath}}}};
    });
    test::runTask(usage->audit(key));
    EXPECT_EQ(row().dump(), before.dump()) << "a symbolic link is never opened";
}

} // namespace
} // namespace brevanta
