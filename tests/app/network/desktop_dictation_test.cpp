#include "tests/app/network/transfer_fixture.h"
#include "tests/support/app/wait_until.h"

#include <deque>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

const QByteArray audio = "RIFF wav bytes";

// A remote control that sends its recording to the computer "dev2" for recognition.
class DesktopDictationTest : public TransferTest
{
protected:
    DesktopDictationTest()
    {
        writeProfileFile("recording.wav", audio);
        relay.route("POST", "/api/transfers", [](const RelayRequest &request) {
            Json record = request.json();
            record["id"] = idEnding('9').toStdString();
            return RelayReply::json(record);
        });
        answer("PUT", "/api/transfers/*/content", RelayReply::json(Json::object()));
        answer("DELETE", "/api/transfers/*", RelayReply::json(Json::object()));
        relay.route("GET", "/api/dictations/*", [this](const RelayRequest &) {
            const Json reply = statuses.size() > 1 ? statuses.front() : statuses.back();
            if (statuses.size() > 1)
                statuses.pop_front();
            return RelayReply::json(reply);
        });
    }

    // Runs the transcription, moving the clock on whenever it waits between polls.
    std::optional<QString> transcribe(std::function<bool()> wanted = [] { return true; })
    {
        bool finished = false;
        std::optional<QString> result;
        std::exception_ptr failure;
        auto run = [&]() -> QCoro::Task<> {
            try {
                QCoro::Task<std::optional<QString>> transcribing
                    = link.transcribeDesktopAudio(profileFile("recording.wav"), QStringLiteral("dev2"), wanted);
                result = co_await std::move(transcribing);
            } catch (...) {
                failure = std::current_exception();
            }
            finished = true;
        };
        QCoro::Task<> running = run();
        while (!finished) {
            if (!waitUntil([&] { return finished || clock.timerDueWithin(1s); }))
                throw std::runtime_error("the transcription hung");
            if (!finished)
                clock.advance(1s);
        }
        if (failure)
            std::rethrow_exception(failure);
        return result;
    }

    qsizetype deletions() const { return requestsTo("/api/transfers/" + idEnding('9')).size(); }

    std::deque<Json> statuses;
};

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
    int asked = 0;
    EXPECT_EQ(transcribe([&] { return ++asked < 3; }), std::nullopt);
    EXPECT_EQ(requestsTo("/api/dictations/" + idEnding('9')).size(), 2);
    EXPECT_EQ(deletions(), 1);
}

TEST_F(DesktopDictationTest, AFailedUploadLeavesNothingToDelete)
{
    answer("PUT", "/api/transfers/*/content", RelayReply::json({{"detail", "нет места"}}, 507));
    EXPECT_EQ(failureMessage([&] { transcribe(); }), "Не удалось отправить файл (507): {\"detail\":\"нет места\"}");
    EXPECT_EQ(deletions(), 0);
}

} // namespace
} // namespace brevanta::test
