#pragma once

#include "tests/app/network/transfer_fixture.h"
#include "tests/support/app/wait_until.h"

#include <deque>

namespace brevanta::test {

inline const QByteArray audio = "RIFF wav bytes";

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
            if (!waitUntil([&] { return finished || clock.timerDueWithin(std::chrono::seconds(1)); }))
                throw std::runtime_error("the transcription hung");
            if (!finished)
                clock.advance(std::chrono::seconds(1));
        }
        if (failure)
            std::rethrow_exception(failure);
        return result;
    }

    qsizetype deletions() const { return requestsTo("/api/transfers/" + idEnding('9')).size(); }

    std::deque<Json> statuses;
};

} // namespace brevanta::test
