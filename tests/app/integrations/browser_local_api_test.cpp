/*
 * Checks the client of the local browser service against a double that shares a folder with it:
 * the connection file in that folder gives the client its port and token. A test sets a canned
 * reply or changes that file first, runs a request to its end, then looks at the failure or at the
 * requests the double recorded. One test holds the reply back and moves a manual clock instead.
 */
#include "app/integrations/browser_local_api.h"
#include "tests/support/app/browser_service_double.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace brevanta {
namespace {

using namespace std::chrono_literals;
using test::BrowserServiceDouble;
using test::qpath;

class BrowserLocalApiTest : public ::testing::Test
{
protected:
    BrowserLocalApiTest() { service.writeConnection(); }

    QString statusFailure()
    {
        return test::failureMessage([&] { test::runTask(api.request(QStringLiteral("/api/status"))); });
    }

    // Declared first because the service and the client both take its path when they are
    // constructed, and it must outlast them.
    test::TempDir folder;
    BrowserServiceDouble service{qpath(folder.path())};
    BrowserLocalApi api{qpath(folder.path())};
};

TEST_F(BrowserLocalApiTest, AcceptsAReplyOfExactly256KiBAndNotOneByteMore)
{
    // {"x":"…"} is 8 bytes besides the padding.
    service.answer("/api/status", 200, "{\"x\":\"" + QByteArray(262'144 - 8, 'a') + "\"}");
    const JsonObject reply = test::runTask(api.request(QStringLiteral("/api/status")));
    EXPECT_EQ(reply.at("x").get<std::string>().size(), 262'136u);
    EXPECT_EQ(service.requests().back().header("authorization"), "Bearer browser-token");
    // 262,137 letters and the 8 other bytes make 262,145, one past 256 × 1024, so the same request
    // now fails.
    service.answer("/api/status", 200, "{\"x\":\"" + QByteArray(262'144 - 7, 'a') + "\"}");
    EXPECT_EQ(statusFailure(), BrowserLocalApi::tooLargeText);
}

TEST_F(BrowserLocalApiTest, ANeededConnectionFileThatIsMissingOrWrongFailsWithItsText)
{
    service.removeConnection();
    EXPECT_EQ(statusFailure(), QStringLiteral("Служба браузера не установлена или не запущена"));
    for (const char *content : {R"({"port":70000,"token":"t"})", R"({"port":8080})", R"({"port":0,"token":"t"})"}) {
        service.writeConnection(content);
        EXPECT_EQ(statusFailure(), QStringLiteral("Некорректная настройка службы браузера")) << content;
    }
    // A link in its place is refused like a wrong setting: the token must not go to a port someone else chose.
    service.removeConnection();
    const std::filesystem::path real = folder / "elsewhere.json";
    std::filesystem::create_symlink(real, folder / "local-connection.json");
    service.writeConnection();
    EXPECT_EQ(statusFailure(), BrowserLocalApi::badSettingText);
    // Counts over the whole test: none of the five failures got as far as sending a request.
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(BrowserLocalApiTest, TurnsTheErrorCodesIntoTheirTexts)
{
    const QString policy = QStringLiteral("Укажите адреса вида https://example.com, по одному на строку, без пути и порта");
    const QString generic = QStringLiteral("Браузер не выполнил операцию. Проверьте разрешения и состояние службы");
    // The last three rows are the fallback: an unknown code, a code that is a number and a reply
    // without one must end in the generic text, not in a JSON type error.
    const std::pair<QByteArray, QString> cases[] = {
        {R"({"error":"site_not_granted"})", QStringLiteral("Сначала добавьте сайт в разрешённые и сохраните настройки")},
        {R"({"error":"unknown_requires_review"})", QStringLiteral("Проверьте неопределённый результат перед новым открытием страницы")},
        {R"({"error":"tab_limit"})", QStringLiteral("Открыто восемь вкладок. Закройте ненужные")},
        {R"({"error":"browser_disabled"})", QStringLiteral("Включите отдельный браузер и сохраните настройки")},
        {R"({"error":"invalid_policy"})", policy},
        {R"({"error":"exact_origins_required"})", policy},
        {R"({"error":"invalid_https_url"})", policy},
        {R"({"error":"no_such_code"})", generic},
        {R"({"error":7})", generic},
        {R"({})", generic},
    };
    for (const auto &[body, text] : cases) {
        // The text depends on the code in the body alone, so it must stay the same under each of
        // these statuses.
        for (const int status : {400, 403, 409, 500}) {
            service.answer("/api/status", status, body);
            EXPECT_EQ(statusFailure(), text) << status << " " << body.toStdString();
        }
    }
}

TEST_F(BrowserLocalApiTest, ThePageShowsTheUserTextsAndTheReadersMessagesButNotTheOtherFailures)
{
    const auto thrown = [&]() -> std::exception_ptr {
        try {
            test::runTask(api.request(QStringLiteral("/api/status")));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    };
    const auto isServiceText = [&] {
        const std::exception_ptr failure = thrown();
        // rethrow_exception() must not be given a null pointer. A request that succeeds therefore
        // gives false, as a failure of another type does.
        if (!failure)
            return false;
        try {
            std::rethrow_exception(failure);
        } catch (const LocalServiceFailure &) {
            return true;
        } catch (...) {
            return false;
        }
    };
    service.answer("/api/status", 400, R"({"error":"tab_limit"})");
    EXPECT_TRUE(isServiceText());
    service.answer("/api/status", 200, "{broken");
    EXPECT_TRUE(isServiceText()) << "the JSON reader's message";
    service.answer("/api/status", 200, "[1]");
    EXPECT_FALSE(isServiceText()) << "a reply of the wrong shape";
    service.writeConnection("[1]");
    EXPECT_FALSE(isServiceText()) << "a connection file of the wrong shape";
    // Port 1 is in range and a token is present, so the setting is accepted and the failure comes
    // from the connection itself.
    service.writeConnection(R"({"port":1,"token":"t"})");
    EXPECT_FALSE(isServiceText()) << "no service listens on port 1";
}

TEST_F(BrowserLocalApiTest, AnActionSendsItsNameAndArgumentsInThatOrder)
{
    service.openTab(QStringLiteral("https://example.com"));
    const JsonObject reply = test::runTask(api.action(QStringLiteral("tabs")));
    EXPECT_EQ(reply.at("tabs").size(), 1u);
    const auto sent = service.requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/api/action");
    EXPECT_EQ(sent.header("content-type"), "application/json; charset=utf-8");
    // Compared as raw text, so key order and spacing count as well. The client puts "browser."
    // before the name and sends an empty object when no arguments are given.
    EXPECT_EQ(sent.body, R"({"action":"browser.tabs","args":{}})");

    test::runTask(api.action(QStringLiteral("close"), JsonObject{{"tab_id", "tab-1"}}));
    EXPECT_EQ(service.requests().back().body, R"({"action":"browser.close","args":{"tab_id":"tab-1"}})");
    EXPECT_TRUE(service.tabs.empty());
}

TEST_F(BrowserLocalApiTest, AHeldResponseHeadFailsAfter40SecondsAndIsNotRepeated)
{
    test::ManualClock clock;
    const BrowserLocalApi timed(qpath(folder.path()), clock);
    service.hold("/api/action");
    // Three states: no value while the request runs, an empty string after success, a text after
    // failure.
    std::optional<QString> failure;
    // The lambda object is gone after this statement while its coroutine is still suspended, so it
    // captures nothing and takes references to locals that outlive the wait.
    auto waiting = [](const BrowserLocalApi &client, std::optional<QString> &out) -> QCoro::Task<> {
        try {
            auto requesting = client.action(QStringLiteral("navigate"), JsonObject{{"url", "https://example.com"}});
            co_await std::move(requesting);
            out = QString();
        } catch (const std::exception &error) {
            out = failureText(error);
        }
    }(timed, failure);
    ASSERT_TRUE(test::waitUntil([&] { return service.requests().size() == 1; }));
    // The time may be moved only once the response timer is set. Due within 40 but not within 30
    // seconds, it cannot be mistaken for a shorter one.
    ASSERT_TRUE(test::waitUntil([&] { return clock.timerDueWithin(40s) && !clock.timerDueWithin(30s); }));
    clock.advance(40s);
    ASSERT_TRUE(test::waitUntil([&] { return failure.has_value(); }));
    EXPECT_FALSE(failure->isEmpty());
    // Still the one request from before the timeout: an action may already have taken effect, so
    // repeating it could do it twice.
    EXPECT_EQ(service.requests().size(), 1u);
}

} // namespace
} // namespace brevanta
