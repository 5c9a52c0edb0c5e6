#include "tests/app/network/link_fixture.h"

#include "app/network/local_speech_service.h"
#include "app/network/remembered_http.h"
#include "tests/support/scoped_environment.h"

#include <functional>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

// The readers of replies from outside, each fed a body that runs past its cap and then never
// ends: one that read the body whole before measuring it would wait for ever, so each must stop
// at its cap while reading.
class OutsideReplyCapsTest : public LinkTest
{
protected:
    // A chunked body of `cap` bytes and one piece more, then silence on an open connection.
    static RelayReply endlessPast(qint64 cap)
    {
        constexpr qint64 piece = 64 * 1024;
        const qint64 pieces = cap / piece + 2;
        RelayReply reply = RelayReply::chunkedBody(QByteArray(pieces * piece, ' '));
        // Each piece goes framed as its length in hex, a line end, the piece and a line end.
        reply.stallAfter = (pieces - 1) * (QByteArray::number(piece, 16).size() + 2 + piece + 2);
        return reply;
    }

    // The text of the failure `read` ends with; one still waiting at its limit gives the runner's.
    static QString outcomeOf(const std::function<void()> &read)
    {
        try {
            read();
        } catch (const Failure &failure) {
            return failure.message();
        } catch (const std::exception &stuck) {
            return QString::fromUtf8(stuck.what());
        }
        return {};
    }

    ScopedEnvironment environment;
};

TEST_F(OutsideReplyCapsTest, EachReaderStopsAtItsCapWhileReading)
{
    const QUrl base = relay.baseUrl();
    const QString audio = profileFile(QStringLiteral("speech.m4a"));
    writeProfileFile(QStringLiteral("speech.m4a"), "audio");
    writeProfileFile(QStringLiteral("asr-token"), "secret");
    environment.set("KELVARO_ASR_URL", base.toString().toStdString());
    environment.set("KELVARO_ASR_TOKEN_FILE", profileFile(QStringLiteral("asr-token")).toStdString());
    LocalSpeechService speech(clock);

    const struct
    {
        const char *name;
        const char *method;
        const char *path;
        qint64 cap;
        std::function<void()> read;
        QString tooLarge;
    } cases[] = {
        {"relay reply", "GET", "/api/history", qint64(32) << 20,
         [&] { runTask(link.call(QStringLiteral("/api/history")), 60s); }, QStringLiteral("Ответ сервера слишком большой")},
        {"remembered sign-in reply", "GET", "/api/auth/remembered", 65536,
         [&] { runTask(rememberedHttp(base, clock)(QStringLiteral("/api/auth/remembered"), std::nullopt, std::nullopt), 60s); },
         QStringLiteral("Слишком большой ответ авторизации")},
        {"session binding reply", "GET", "/api/auth/session", 65536,
         [&] {
             runTask(sessionHttpCall(base, clock)(QStringLiteral("/api/auth/session"), std::nullopt, QStringLiteral("t")), 60s);
         },
         QStringLiteral("Слишком большой ответ входа")},
        {"speech service reply", "POST", "/transcribe", qint64(4) << 20, [&] { runTask(speech.transcribe(audio), 60s); },
         QStringLiteral("Ответ сервера слишком большой")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answer(QString::fromLatin1(c.method), QString::fromLatin1(c.path), endlessPast(c.cap));
        EXPECT_EQ(outcomeOf(c.read), c.tooLarge);
    }
}

} // namespace
} // namespace brevanta::test
