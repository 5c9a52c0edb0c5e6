#include "tests/app/network/dictation_fixture.h"

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

TEST_F(DesktopDictationTest, UploadsTheRecordingPollsForItsTextAndRemovesIt)
{
    statuses = {{{"state", "pending"}}, {{"state", "done"}, {"text", "Привет"}}};

    EXPECT_EQ(transcribe(), QStringLiteral("Привет"));

    const RelayRequest posted = requestsTo("/api/transfers").first();
    EXPECT_EQ(posted.json(), Json({{"host_id", "dev2"}, {"direction", "to_host"}, {"name", "desktop-dictation.wav"},
                                   {"size", audio.size()}, {"sha256", sha256Hex(audio).toStdString()}, {"kind", "dictation"}}));
    const RelayRequest uploaded = requestsTo("/api/transfers/" + idEnding('9') + "/content").first();
    EXPECT_EQ(uploaded.method, "PUT");
    EXPECT_EQ(uploaded.body, audio);
    EXPECT_EQ(uploaded.header("Authorization"), "Bearer token-0123456789abcdef");
    EXPECT_EQ(requestsTo("/api/dictations/" + idEnding('9')).size(), 2);
    EXPECT_EQ(deletions(), 1);
}

TEST_F(DesktopDictationTest, TheComputersErrorFailsTheCallAndTheRecordingIsStillRemoved)
{
    statuses = {{{"state", "error"}, {"error", "Сервис распознавания недоступен"}}};
    EXPECT_EQ(failureMessage([&] { transcribe(); }), "Сервис распознавания недоступен");
    EXPECT_EQ(deletions(), 1);
}

TEST_F(DesktopDictationTest, ACancelledWaitGivesNothing)
{
    statuses = {{{"state", "pending"}}};
    // Asked once before the recording goes up, then before each poll: false before the third.
    int asked = 0;
    EXPECT_EQ(transcribe([&] { return ++asked < 4; }), std::nullopt);
    EXPECT_EQ(requestsTo("/api/dictations/" + idEnding('9')).size(), 2);
    EXPECT_EQ(deletions(), 1);
}

// A link freed while its dictation sleeps between polls: the wait ends with nothing, asking no more of it.
TEST_F(DesktopDictationTest, ALinkFreedBetweenPollsEndsTheWaitWithNothing)
{
    statuses = {{{"state", "pending"}}};
    auto leaving = std::make_unique<NetworkLink>(linkHostFor(controller), relay.baseUrl(), false, clock);
    signIn(*leaving);
    bool finished = false;
    std::optional<QString> result = QStringLiteral("не получен");
    auto run = [&]() -> QCoro::Task<> {
        QCoro::Task<std::optional<QString>> transcribing
            = leaving->transcribeDesktopAudio(profileFile("recording.wav"), QStringLiteral("dev2"), [] { return true; });
        result = co_await std::move(transcribing);
        finished = true;
    };
    QCoro::Task<> running = run();
    ASSERT_TRUE(waitUntil([&] {
        return requestsTo("/api/dictations/" + idEnding('9')).size() == 1 && clock.timerDueWithin(1s);
    }));

    ASSERT_TRUE(disposeAndSettle(*leaving));
    leaving.reset();
    clock.advance(1s);

    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(requestsTo("/api/dictations/" + idEnding('9')).size(), 1);
    EXPECT_EQ(deletions(), 0);
}

TEST_F(DesktopDictationTest, AFailedUploadLeavesNothingToDelete)
{
    answer("PUT", "/api/transfers/*/content", RelayReply::json({{"detail", "нет места"}}, 507));
    EXPECT_EQ(failureMessage([&] { transcribe(); }), "Не удалось отправить файл (507): {\"detail\":\"нет места\"}");
    EXPECT_EQ(deletions(), 0);
}

} // namespace
} // namespace brevanta::test
