#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "tests/support/app/clock_drive.h"

#include <QFile>

namespace brevanta::test {
namespace {

const QString dictationId = QStringLiteral("d1c7a7e0d1c7a7e0d1c7a7e0d1c7a7e0d1c7a7e0");

// Times the dictation asks whether the person still waits before they stop waiting.
constexpr int wantedChecks = 3;

// The dictated text, none when the person stopped waiting, or the failure's text.
struct DictationOutcome
{
    std::optional<QString> text;
    std::optional<QString> failure;
};

QCoro::Task<> dictateInto(NetworkLink &link, QString recording, DictationOutcome &outcome, bool &finished, int &checks)
{
    try {
        QCoro::Task<std::optional<QString>> transcribing
            = link.transcribeDesktopAudio(std::move(recording), QStringLiteral("dev2"), [&checks] { return ++checks <= wantedChecks; });
        outcome.text = co_await std::move(transcribing);
    } catch (const Failure &failure) {
        outcome.failure = failure.message();
    }
    finished = true;
}

// A recording of this computer dictated on another computer: its upload is taken as the relay
// takes it, and its status is polled until the person stops waiting. A text given back is only
// one the relay sent as the text of a finished dictation (an empty one is nothing recognised);
// a failure has a Russian text, and the relay's copy is removed either way.
TEST_F(RelayReplyTest, TheDictationStatus)
{
    relay.route("POST", "/api/transfers", [](const RelayRequest &) {
        return RelayReply::json({{"id", dictationId}, {"name", "desktop-dictation.wav"}, {"state", "pending"}});
    });
    relay.route("PUT", "/api/transfers/*/content", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
    const QString recording = qpath(data / "recording.wav");
    QFile file(recording);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("RIFF recorded audio") > 0);
    file.close();
    eachReply(relayReplyRow("GET", "/api/dictations/*"), [&](const ReplyVariant *variant) {
        takeAsked();
        DictationOutcome outcome;
        bool finished = false;
        int checks = 0;
        QCoro::Task<> dictating = dictateInto(link, recording, outcome, finished, checks);
        driveClockUntil(clock, finished, std::chrono::seconds(1));
        if (outcome.failure) {
            EXPECT_TRUE(inRussian(*outcome.failure)) << "a failure without a Russian text: " << outcome.failure->left(200).toStdString();
        }
        if (!variant) {
            EXPECT_EQ(outcome.text, QStringLiteral("привет"));
        } else if (outcome.text && !outcome.text->isEmpty()) {
            const Json status = Json::parse(variant->bytes, nullptr, false);
            const Json *text = jsonMember(status, "text");
            EXPECT_TRUE(jsonMember(status, "state") && status.at("state") == "done" && text && text->is_string()
                        && QString::fromStdString(text->get<std::string>()) == *outcome.text)
                << "a text given back that the relay did not send as one: " << outcome.text->left(200).toStdString();
        }
        EXPECT_TRUE(takeAsked().contains(QStringLiteral("DELETE /api/transfers/") + dictationId)) << "the relay's copy is removed";
    });
}

} // namespace
} // namespace brevanta::test
