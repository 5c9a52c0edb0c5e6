/*
 * Exercises a client of a local messaging service against a service double that shares a temporary
 * folder with it. The double writes a connection file with its port and token, and the client
 * reads that file for each request before it sends anything over HTTP. Most tests change the file
 * or the double's answer, send a request and compare the failure text, where an empty text means
 * success. Tests that expect the file itself to be refused also check that no request reached the
 * double.
 */
#include "app/common/programs.h"
#include "app/integrations/messaging_local_api.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/messaging_service_double.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QFile>

#include <filesystem>
#include <unistd.h>

namespace brevanta {
namespace {

using namespace std::chrono_literals;
using test::MessagingServiceDouble;
using test::qpath;

// Member order matters: the folder is built first because the service and the client take its
// path, and it is destroyed last. The constructor body runs after all three exist, so each test
// starts with a connection file in place.
class MessagingLocalApiTest : public ::testing::Test
{
protected:
    MessagingLocalApiTest() { service.writeConnection(); }

    QString failureOf(const QString &path, LocalServiceCall call = {})
    {
        return test::failureMessage([&] { test::runTask(api.request(path, call)); });
    }
    QString statusFailure() { return failureOf(QStringLiteral("/api/status")); }
    // The text of a status request that fails with a message meant for the user; none when it fails
    // otherwise or succeeds.
    std::optional<QString> userRefusal()
    {
        // The exception's type decides here, which the plain text from statusFailure() cannot
        // show.
        try {
            test::runTask(api.request(QStringLiteral("/api/status")));
        } catch (const LocalServiceFailure &refused) {
            return refused.message();
        } catch (const std::exception &) {
        }
        return std::nullopt;
    }
    std::filesystem::path connectionFile() const { return folder / "local-connection.json"; }

    test::TempDir folder;
    MessagingServiceDouble service{qpath(folder.path())};
    MessagingLocalApi api{qpath(folder.path())};
};

TEST_F(MessagingLocalApiTest, ReadsTheConnectionFileAfreshAndSendsTheBearerToken)
{
    const JsonObject reply = test::runTask(api.request(QStringLiteral("/api/status")));
    EXPECT_TRUE(reply.count("accounts"));
    EXPECT_EQ(service.requests().back().header("authorization"), "Bearer service-token");

    // A file padded to exactly 4096 bytes is still read.
    std::string padded = "{\"port\":" + std::to_string(service.port()) + ",\"token\":\"service-token\",\"x\":\"";
    // The 2 leaves room for the closing quote and brace. If the text so far has 45 bytes, 4049
    // letters and those 2 bytes make 4096.
    padded += std::string(4096 - padded.size() - 2, 'a') + "\"}";
    ASSERT_EQ(padded.size(), 4096u);
    service.writeConnection(QByteArray::fromStdString(padded));
    EXPECT_EQ(statusFailure(), QString());

    // A space after the opening brace keeps the JSON valid, so only the size, now 4097 bytes, can
    // cause the refusal.
    service.writeConnection(QByteArray::fromStdString(padded.insert(1, " ")));
    EXPECT_EQ(statusFailure(), MessagingLocalApi::notRunningText);
    service.removeConnection();
    EXPECT_EQ(statusFailure(), MessagingLocalApi::notRunningText);
}

TEST_F(MessagingLocalApiTest, RefusesABadPortOrToken)
{
    const std::string port = std::to_string(service.port());
    // Each text breaks one rule: a port below 1, above 65535, given as text or with a fraction,
    // then a token that is missing or not text. The last two use the double's real port, so only
    // the token can be at fault.
    for (const std::string &content : {std::string(R"({"port":0,"token":"t"})"), std::string(R"({"port":65536,"token":"t"})"),
                                       std::string(R"({"port":"8080","token":"t"})"), std::string(R"({"port":8080.5,"token":"t"})"),
                                       "{\"port\":" + port + "}", "{\"port\":" + port + ",\"token\":7}"}) {
        service.writeConnection(QByteArray::fromStdString(content));
        EXPECT_EQ(statusFailure(), MessagingLocalApi::badSettingText) << content;
    }
    // Valid JSON that is no object is a type error, not a text for the user.
    service.writeConnection("[1]");
    EXPECT_EQ(userRefusal(), std::nullopt);
    // Needed beside the check above, because userRefusal() is also empty when the request
    // succeeds.
    EXPECT_NE(statusFailure(), QString());
    // Text that is no JSON fails with the JSON reader's own message.
    const QString readerMessage = test::failureMessage([] { parseJson(QByteArrayLiteral("{not json"), 64); });
    ASSERT_FALSE(readerMessage.isEmpty());
    service.writeConnection("{not json");
    EXPECT_EQ(userRefusal(), readerMessage);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(MessagingLocalApiTest, RefusesAConnectionFileAnotherUserCouldHaveWritten)
{
    const std::filesystem::path real = folder / "elsewhere.json";
    // The moved file keeps its valid content, so the link alone must cause the refusal.
    std::filesystem::rename(connectionFile(), real);
    std::filesystem::create_symlink(real, connectionFile());
    EXPECT_EQ(statusFailure(), MessagingLocalApi::badSettingText);

    // This removes the link, not its target, so the next write makes a regular file.
    std::filesystem::remove(connectionFile());
    service.writeConnection();
    std::filesystem::permissions(connectionFile(), std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    EXPECT_EQ(statusFailure(), MessagingLocalApi::badSettingText);

    service.writeConnection();
    // Giving a file to another user needs root, so for other users this case is skipped.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(connectionFile().c_str(), 65534, 65534), 0);
        EXPECT_EQ(statusFailure(), MessagingLocalApi::badSettingText);
    }
    // Must come before the last case, whose request does reach the service.
    EXPECT_TRUE(service.requests().empty());

    // A private user group's umask leaves the group's write bit: that file is still the user's.
    std::filesystem::remove(connectionFile());
    // Written as a new file, so that neither a foreign owner nor the write bit for others carries
    // over from the cases above.
    service.writeConnection();
    std::filesystem::permissions(connectionFile(), std::filesystem::perms::group_write, std::filesystem::perm_options::add);
    EXPECT_EQ(statusFailure(), QString());
}

TEST_F(MessagingLocalApiTest, CutsARepliesAbove2MiB)
{
    // {"x":"…"} is 8 bytes besides the padding.
    service.answer("/api/status", 200, "{\"x\":\"" + QByteArray(2'097'152 - 8, 'a') + "\"}");
    const JsonObject reply = test::runTask(api.request(QStringLiteral("/api/status")));
    EXPECT_EQ(reply.at("x").get<std::string>().size(), 2'097'144u);
    // One more letter makes 2'097'153 bytes, one past the limit, so exactly 2 MiB is still
    // accepted.
    service.answer("/api/status", 200, "{\"x\":\"" + QByteArray(2'097'152 - 7, 'a') + "\"}");
    EXPECT_EQ(statusFailure(), MessagingLocalApi::tooLargeText);
}

TEST_F(MessagingLocalApiTest, TurnsEveryStatusButExactly200IntoTheErrorText)
{
    struct Case
    {
        int status;
        QByteArray body;
        QString text;
    };
    const QString generic = QStringLiteral("Операция не выполнена. Проверьте подключение, адрес и разрешения");
    // 201 fails although it is a 2xx status. Two of the codes have a text of their own; an
    // unlisted code, a missing one and a null one all fall back to the generic text.
    for (const Case &step : {Case{201, R"({"error":"invalid_send"})", QStringLiteral("Добавьте текст или файл. Черновик мог устареть")},
                             Case{403, R"({"error":"contacts_permission_denied"})",
                                  QStringLiteral("Сначала разрешите чтение контактов и сохраните права")},
                             Case{409, R"({"error":"tab_limit"})", generic}, Case{500, R"({})", generic},
                             Case{500, R"({"error":null})", generic}}) {
        service.answer("/api/status", step.status, step.body);
        EXPECT_EQ(statusFailure(), step.text) << step.body.toStdString();
    }
    // The body is read before the status: a broken one fails as JSON, not as a code.
    service.answer("/api/status", 500, "Internal Server Error");
    const QString broken = statusFailure();
    EXPECT_FALSE(broken.isEmpty());
    EXPECT_NE(broken, generic);
    service.answer("/api/status", 200, "[]");
    EXPECT_FALSE(statusFailure().isEmpty());
    // The byte 0xFF never occurs in valid UTF-8, so this reply fails even with status 200.
    service.answer("/api/status", 200, "{\"x\":\"\xff\"}");
    EXPECT_FALSE(statusFailure().isEmpty());

    // A wrong token is the service's refusal like any other.
    service.writeConnection(QByteArray::fromStdString("{\"port\":" + std::to_string(service.port()) + ",\"token\":\"other\"}"));
    // Asks for another path because the prepared answers above belong to /api/status and would
    // hide the token check.
    EXPECT_EQ(failureOf(QStringLiteral("/api/outbox")), generic);
}

TEST_F(MessagingLocalApiTest, SendsBytesOverAValueAndNoContentTypeWithoutABody)
{
    // The length 8 is passed explicitly because the body contains a zero byte, at which a plain C
    // string would end.
    test::runTask(api.request(QStringLiteral("/api/attachments?name=%D0%A1%D1%87%D1%91%D1%82%20(1).pdf"),
                              {.method = "POST", .value = Json{{"ignored", true}}, .bytes = QByteArray("%PDF\0raw", 8)}));
    const auto upload = service.requests().back();
    EXPECT_EQ(upload.header("content-type"), "application/octet-stream");
    EXPECT_EQ(upload.body, QByteArray("%PDF\0raw", 8));
    // The caller encodes the path, and it must arrive unchanged: encoding it again would turn %D0
    // into %25D0.
    EXPECT_EQ(upload.target, "/api/attachments?name=%D0%A1%D1%87%D1%91%D1%82%20(1).pdf");

    test::runTask(api.request(QStringLiteral("/api/resolve/telegram"), {.method = "POST", .value = Json{{"query", "@ann"}, {"b", 1}}}));
    EXPECT_EQ(service.requests().back().header("content-type"), "application/json; charset=utf-8");
    // The keys keep the order in which they were given; sorted output would put "b" first.
    EXPECT_EQ(service.requests().back().body, R"({"query":"@ann","b":1})");

    service.outbox.push_back({{"id", "a/b"}, {"state", "needs_confirmation"}});
    // The id "a/b" travels as a%2Fb, since a bare slash would split it into two path segments. The
    // entry's change to "sent" below shows that the id was matched.
    test::runTask(api.request(QStringLiteral("/api/confirm/a%2Fb"), {.method = "POST"}));
    const auto confirm = service.requests().back();
    EXPECT_EQ(confirm.method, "POST");
    EXPECT_FALSE(confirm.hasHeader("content-type"));
    EXPECT_TRUE(confirm.body.isEmpty());
    EXPECT_EQ(service.outbox.back()["state"], "sent");
}

TEST_F(MessagingLocalApiTest, AHeldResponseHeadFailsAfter70Seconds)
{
    test::ManualClock clock;
    const MessagingLocalApi timed(qpath(folder.path()), clock);
    service.hold("/api/status");
    std::optional<QString> failure;
    // The closure is a temporary that is gone after this statement while the coroutine still runs.
    // It therefore captures nothing and takes the client and the result as reference parameters.
    // An unset result means still waiting, an empty text means success.
    auto waiting = [](const MessagingLocalApi &client, std::optional<QString> &out) -> QCoro::Task<> {
        try {
            auto requesting = client.request(QStringLiteral("/api/status"));
            co_await std::move(requesting);
            out = QString();
        } catch (const std::exception &error) {
            out = failureText(error);
        }
    }(timed, failure);
    ASSERT_TRUE(test::waitUntil([&] { return service.requests().size() == 1; }));
    // The clock may move only once the timer is set, or the deadline would count from a later
    // moment. Due within 70 but not within 60 seconds also tells it from a shorter timer.
    ASSERT_TRUE(test::waitUntil([&] { return clock.timerDueWithin(70s) && !clock.timerDueWithin(60s); }));
    clock.advance(69s);
    // Waits 200 ms of real time to show that nothing fails at 69 seconds; the next second reaches
    // 70.
    EXPECT_FALSE(test::waitUntil([&] { return failure.has_value(); }, 200ms));
    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return failure.has_value(); }));
    EXPECT_FALSE(failure->isEmpty());
}

TEST_F(MessagingLocalApiTest, StartsTheUserUnitThroughSystemctl)
{
    const std::filesystem::path calls = folder / "calls";
    const auto fake = [&](int exitCode) {
        const std::filesystem::path script = folder / "systemctl";
        // The script appends its arguments as one line per call and exits with the given code, so
        // the test sees both the command and the reaction to its result.
        test::writeText(script, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + calls.string() + "'\nexit " + std::to_string(exitCode) + "\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        Programs::setOverride(QStringLiteral("systemctl"), qpath(script));
    };
    fake(0);
    test::runTask(api.start());
    // Read before the second run, which would append another line.
    EXPECT_EQ(test::readText(calls), "--user start kelvaro-messaging.service\n");
    fake(1);
    EXPECT_EQ(test::failureMessage([&] { test::runTask(api.start()); }), MessagingLocalApi::notInstalledText);
    // The override is not tied to the fixture, and its script vanishes with the folder, so it must
    // not stay set for later tests.
    Programs::clearOverride(QStringLiteral("systemctl"));
}

} // namespace
} // namespace brevanta
