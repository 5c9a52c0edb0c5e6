#include "app/network/desktop_voice_service.h"

#include "app/common/failures.h"
#include "app/control/desktop_recorder.h"
#include "app/control/voice_input_button_model.h"
#include "tests/app/network/transfer_fixture.h"
#include "app/control/local_speech.h"
#include "tests/support/app/child_processes.h"
#include "tests/support/app/fake_sound.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/speech_service_double.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <string_view>

#include <signal.h>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

const QByteArray voiceAudio = "RIFF fake wav";

// A recorder whose recording is a file in the profile; cancel deletes it, as the real one does.
class FakeRecorder : public VoiceRecorder
{
public:
    explicit FakeRecorder(QString path)
        : m_path(std::move(path))
    {
    }

    QCoro::Task<> start() override
    {
        ++starts;
        if (onStart)
            onStart();
        co_return;
    }
    QCoro::Task<QString> stop() override
    {
        ++stops;
        if (duringStop) {
            QCoro::Task<> waiting = duringStop();
            co_await std::move(waiting);
        }
        QFile file(m_path);
        if (!file.exists() && file.open(QIODevice::WriteOnly))
            file.write(voiceAudio);
        co_return QString(m_path);
    }
    QCoro::Task<> cancel() override
    {
        ++cancels;
        QFile::remove(m_path);
        co_return;
    }
    Json state() const override { return {{"recording", false}, {"ready", QFile::exists(m_path)}}; }
    QCoro::Task<> openMicrophoneSettings() override { co_return; }

    bool kept() const { return QFile::exists(m_path); }

    // Looks at the world as the microphone opens.
    std::function<void()> onStart;
    // Awaited before the recording is written, as the microphone's own stop waits for parec.
    std::function<QCoro::Task<>()> duringStop;
    int starts = 0;
    int stops = 0;
    int cancels = 0;

private:
    QString m_path;
};

struct Outcome
{
    bool done = false;
    std::optional<QString> text;
    std::optional<QString> failure;
};

QCoro::Task<> record(QCoro::Task<std::optional<QString>> task, std::shared_ptr<Outcome> outcome)
{
    try {
        outcome->text = co_await std::move(task);
    } catch (const Failure &failure) {
        outcome->failure = failure.message();
    }
    outcome->done = true;
}

class DesktopVoiceServiceTest : public TransferTest
{
protected:
    DesktopVoiceServiceTest()
    {
        writeProfileFile("asr-token", " asr-secret\n");
        environment.set("KELVARO_ASR_TOKEN_FILE", profileFile("asr-token").toStdString());
        environment.set("KELVARO_ASR_URL", speech.base().toString().toStdString());
        service.setOnProgress(std::make_shared<const std::function<void(const QString &)>>(
            [this](const QString &text) { progress.append(text); }));
    }

    // Starts a transcription and runs it to its end, moving the clock on whenever it waits.
    std::shared_ptr<Outcome> transcribe()
    {
        std::shared_ptr<Outcome> outcome = begin();
        finish(*outcome);
        return outcome;
    }

    std::shared_ptr<Outcome> begin()
    {
        auto outcome = std::make_shared<Outcome>();
        m_running.push_back(record(service.stopAndTranscribe(), outcome));
        return outcome;
    }

    void finish(const Outcome &outcome)
    {
        while (!outcome.done) {
            if (!waitUntil([&] { return outcome.done || clock.timerDueWithin(1s); }))
                FAIL() << "the transcription hung";
            if (!outcome.done)
                clock.advance(1s);
        }
    }

    ScopedEnvironment environment;
    SpeechServiceDouble speech{"asr-secret"};
    FakeRecorder recorder{profileFile("recording.wav")};
    DesktopVoiceService service{recorder, link};
    QStringList progress;

private:
    std::vector<QCoro::Task<>> m_running;
};

TEST_F(DesktopVoiceServiceTest, TheLocalServiceRecognizesTheRecordingWhichIsThenDeleted)
{
    speech.setRecognition(200, {{"text", "  привет "}});

    const auto outcome = transcribe();

    EXPECT_EQ(outcome->failure, std::nullopt);
    EXPECT_EQ(outcome->text, QStringLiteral("  привет "));
    EXPECT_EQ(progress, QStringList{QStringLiteral("Распознаём на этом компьютере")});
    ASSERT_EQ(speech.requestsTo("/transcribe").size(), 1u);
    const SpeechServiceDouble::Request sent = speech.requestsTo("/transcribe").front();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.headers.at("authorization"), "Bearer asr-secret");
    EXPECT_EQ(sent.headers.at("content-type"), "audio/wav");
    EXPECT_EQ(sent.headers.at("content-length"), QByteArray::number(voiceAudio.size()));
    EXPECT_EQ(sent.body, voiceAudio);
    EXPECT_FALSE(recorder.kept());
    EXPECT_TRUE(relay.requests().isEmpty());
}

TEST_F(DesktopVoiceServiceTest, LocalFailuresKeepTheRecordingAndARetrySendsItAgain)
{
    const struct
    {
        const char *name;
        int status;
        QByteArray body;
        QString failure;
    } cases[] = {
        {"service error", 500, R"({"detail":"busy"})",
         QStringLiteral("Локальное распознавание недоступно. Запись сохранена для повтора.")},
        {"only spaces", 200, R"({"text":"   "})",
         QStringLiteral("Речь не распознана. Запись сохранена: проверьте микрофон и попробуйте ещё раз.")},
        {"no text", 200, R"({"words":1})",
         QStringLiteral("Речь не распознана. Запись сохранена: проверьте микрофон и попробуйте ещё раз.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        speech.setRecognition(c.status, parseJson(c.body, 1024));
        const auto failed = transcribe();
        EXPECT_EQ(failed->failure, c.failure);
        EXPECT_TRUE(recorder.kept());
    }
    speech.setRecognition(200, {{"text", "снова"}});
    EXPECT_EQ(transcribe()->text, QStringLiteral("снова"));
    const auto sent = speech.requestsTo("/transcribe");
    ASSERT_EQ(sent.size(), 4u);
    for (const auto &request : sent)
        EXPECT_EQ(request.body, voiceAudio);
}

TEST_F(DesktopVoiceServiceTest, ARecordingThatCannotBeReadIsShownInItsOwnWords)
{
    // A folder where the recording should be: opening it for reading fails.
    ASSERT_TRUE(QDir().mkpath(profileFile("recording.wav")));
    QString shown;
    try {
        runTask(service.stopAndTranscribe());
    } catch (const std::exception &failure) {
        shown = dictationFailureText(failure);
    }
    EXPECT_EQ(shown, QStringLiteral("Не удалось прочитать запись для распознавания. Запись сохранена для повтора."));
    EXPECT_TRUE(speech.requestsTo("/transcribe").empty());
}

TEST_F(DesktopVoiceServiceTest, OnlyPlainHttpToThisMachineIsUsedAndTheTokenIsNotReadOtherwise)
{
    // A token file that cannot be read: reading it would fail with another text.
    environment.set("KELVARO_ASR_TOKEN_FILE", profileFile("missing-token").toStdString());
    for (const char *url : {"https://127.0.0.1:18741/", "http://192.0.2.1:18741/", "http://example.com/"}) {
        SCOPED_TRACE(url);
        environment.set("KELVARO_ASR_URL", url);
        EXPECT_EQ(transcribe()->failure, QStringLiteral("Нужен локальный ASR"));
    }
    EXPECT_TRUE(speech.requests().empty());
    EXPECT_TRUE(recorder.kept());
}

TEST_F(DesktopVoiceServiceTest, ACancelDuringTheLocalRequestDropsItsResult)
{
    speech.setRecognition(200, {{"text", "поздно"}});
    const auto outcome = begin();
    runTask(service.cancel());
    finish(*outcome);

    EXPECT_EQ(outcome->failure, std::nullopt);
    EXPECT_EQ(outcome->text, std::nullopt);
    EXPECT_EQ(recorder.cancels, 1);
}

TEST_F(DesktopVoiceServiceTest, AReplyBeingReadAloudEndsBeforeTheMicrophoneOpens)
{
    FakeSound sound;
    sound.set("FAKE_PAPLAY_MODE", "sleep");
    FakeSound::installVoiceRuntime(data.path());
    LocalSpeech speech(controller.directory, clock);
    QCoro::Task<> saying = speech.say(QStringLiteral("Длинный ответ"));
    ASSERT_TRUE(sound.waitForLog(QStringLiteral("paplay.pid")));
    const pid_t player = sound.logLines(QStringLiteral("paplay.pid")).value(0).toInt();
    ASSERT_TRUE(speech.speaking());

    bool speakingAtStart = true;
    bool playerGoneAtStart = false;
    recorder.onStart = [&] {
        speakingAtStart = speech.speaking();
        playerGoneAtStart = ::kill(player, 0) != 0;
    };
    SpeechAwareVoice aware(service, speech);
    runTask(aware.start());

    EXPECT_EQ(recorder.starts, 1);
    EXPECT_FALSE(speakingAtStart);
    EXPECT_TRUE(playerGoneAtStart);
    runTask(std::move(saying));
    test::waitForChildProcessesToEnd();
}

TEST_F(DesktopVoiceServiceTest, ACancelWhileTheRecordingStopsSendsItNowhere)
{
    speech.setRecognition(200, {{"text", "поздно"}});
    recorder.duringStop = [this] { return clock.sleep(1s); };
    const auto outcome = begin();
    runTask(service.cancel());
    finish(*outcome);

    EXPECT_EQ(outcome->failure, std::nullopt);
    EXPECT_EQ(outcome->text, std::nullopt);
    EXPECT_TRUE(speech.requestsTo("/transcribe").empty());
}

// The voice deleted while the reading stops, as its screen closes: the microphone never opens.
TEST_F(DesktopVoiceServiceTest, AVoiceDeletedWhileTheReadingStopsOpensNoMicrophone)
{
    FakeSound sound;
    sound.set("FAKE_PAPLAY_MODE", "sleep");
    FakeSound::installVoiceRuntime(data.path());
    LocalSpeech speech(controller.directory, clock);
    QCoro::Task<> saying = speech.say(QStringLiteral("Длинный ответ"));
    ASSERT_TRUE(sound.waitForLog(QStringLiteral("paplay.pid")));
    ASSERT_TRUE(speech.speaking());

    auto aware = std::make_unique<SpeechAwareVoice>(service, speech);
    QCoro::Task<> starting = aware->start();
    ASSERT_FALSE(starting.isReady()) << "the reading stops after a wait";
    aware.reset();
    runTask(std::move(starting));
    EXPECT_EQ(recorder.starts, 0);
    runTask(std::move(saying));
    test::waitForChildProcessesToEnd();
}

struct Field : DictationField
{
    QString text() const override { return value; }
    void replace(const QString &text, int) override { value = text; }

    QString value;
};

// The composer's dictation: the button over a speech-aware voice over the service and this
// computer's microphone, with the fake sound tools in place of the real ones.
class DictationStartTest : public DesktopVoiceServiceTest
{
protected:
    DictationStartTest()
    {
        writeProfileFile("sources.json", R"([{"name":"mic","description":"Встроенный микрофон","mute":false}])");
        sound.set("FAKE_PACTL_SOURCES", profileFile("sources.json").toStdString());
        sound.set("FAKE_PACTL_DEFAULT", "mic");
        // Recording folders of this test alone, apart from those of tests running beside it.
        sound.set("TMPDIR", temporary.path().string());
        FakeSound::installVoiceRuntime(data.path());
    }

    std::unique_ptr<VoiceInputButtonModel> makeButton()
    {
        return std::make_unique<VoiceInputButtonModel>(field, aware, true, clock);
    }

    FakeSound sound;
    TempDir temporary;
    DesktopRecorder microphone{clock};
    DesktopVoiceService voice{microphone, link};
    LocalSpeech reading{controller.directory, clock};
    std::shared_ptr<SpeechAwareVoice> aware = std::make_shared<SpeechAwareVoice>(voice, reading);
    Field field;
};

// Each wait before the microphone opens is held while the button is cancelled or closed: the
// reading aloud that ignores SIGTERM (2 s), and pactl's two answers.
TEST_F(DictationStartTest, ACancelOrAClosedButtonWhileTheMicrophoneStartsOpensNothing)
{
    const struct
    {
        const char *name;
        // The pactl call held, none while the reading stops.
        const char *pactlHeld;
        bool closes;
    } cases[] = {
        {"cancel while the reading stops", "", false},
        {"closed while the reading stops", "", true},
        {"cancel while the sources are listed", "list", false},
        {"closed while the sources are listed", "list", true},
        {"cancel while the default source is asked", "get-default-source", false},
        {"closed while the default source is asked", "get-default-source", true},
    };
    sound.set("FAKE_PAPLAY_MODE", "ignore-term");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *log : {"paplay.pid", "pactl.held", "pactl.release", "parec.args"})
            QFile::remove(sound.logFile(QString::fromLatin1(log)));
        sound.set("FAKE_PACTL_HOLD", c.pactlHeld);
        const bool reads = std::string_view(c.pactlHeld).empty();
        std::optional<QCoro::Task<>> saying;
        if (reads) {
            saying.emplace(reading.say(QStringLiteral("Длинный ответ")));
            ASSERT_TRUE(sound.waitForLog(QStringLiteral("paplay.pid")));
        }
        std::unique_ptr<VoiceInputButtonModel> button = makeButton();
        QCoro::Task<> beginning = button->begin();
        if (reads)
            ASSERT_TRUE(waitUntil([&] { return clock.timerDueWithin(2s); }));
        else
            ASSERT_TRUE(sound.waitForLog(QStringLiteral("pactl.held")));
        if (c.closes)
            button.reset();
        else
            runTask(button->cancel());
        if (reads)
            clock.advance(2s);
        else
            sound.release(QStringLiteral("pactl.release"));

        ASSERT_TRUE(waitUntil([&] { return beginning.isReady() || clock.timerDueWithin(100ms); }));
        const bool launchedNothing = beginning.isReady();
        if (!launchedNothing) {
            clock.advance(100ms);
            runTask(std::move(beginning));
            runTask(voice.cancel());
        }
        EXPECT_TRUE(launchedNothing);
        EXPECT_FALSE(QFileInfo::exists(sound.logFile(QStringLiteral("parec.args"))));
        EXPECT_EQ(microphone.state()["recording"], false);
        if (!c.closes) {
            EXPECT_FALSE(button->starting());
            EXPECT_FALSE(button->recording());
            EXPECT_EQ(button->error(), std::nullopt);
            EXPECT_EQ(button->status(), QStringLiteral("Запись отменена. Черновик сохранён."));
        }
        if (saying)
            runTask(std::move(*saying));
    }
    test::waitForChildProcessesToEnd();
}

// The relay route: a network of computers, each with its view.
class RelayDictationTest : public DesktopVoiceServiceTest
{
protected:
    RelayDictationTest()
    {
        environment.unset("KELVARO_ASR_TOKEN_FILE");
        answer("GET", "/api/me", RelayReply::json({{"id", "dev1"}, {"trusted", true}, {"network_id", "net1"}}));
        answer("GET", "/api/network/profile", RelayReply::json(Json::object()));
        relay.route("GET", "/api/devices", [this](const RelayRequest &) { return RelayReply::json({{"items", devices}}); });
        relay.route("GET", "/api/hosts/*/view", [this](const RelayRequest &request) {
            const auto found = views.find(request.captures.value(0));
            return found == views.end() ? RelayReply::notFound() : found->second;
        });
        relay.route("POST", "/api/transfers", [](const RelayRequest &request) {
            Json made = request.json();
            made["id"] = idEnding('9').toStdString();
            return RelayReply::json(made);
        });
        answer("PUT", "/api/transfers/*/content", RelayReply::json(Json::object()));
        answer("DELETE", "/api/transfers/*", RelayReply::json(Json::object()));
        answer("GET", "/api/dictations/*", RelayReply::json({{"state", "done"}, {"text", "с телефона"}}));
    }

    static Json host(const char *id, const char *name)
    {
        return {{"id", id}, {"name", name}, {"kind", "host"}, {"trusted", true}};
    }
    static RelayReply view(bool relayDictation)
    {
        return RelayReply::json({{"online", true}, {"dictation", true}, {"relay_dictation", relayDictation}});
    }

    QString askedFor() const
    {
        const auto posted = requestsTo("/api/transfers");
        return posted.isEmpty() ? QString() : QString::fromStdString(posted.first().json().value("host_id", ""));
    }

    JsonArray devices;
    std::map<QString, RelayReply> views;
};

TEST_F(RelayDictationTest, TheSearchPassesASilentAndARefusingComputerAndUsesTheNext)
{
    devices = {with(host("phone1", "Телефон"), "kind", "phone"),
               with(host("rev", "Отозван"), "revoked", true),
               with(host("blk", "Заблокирован"), "access_state", "blocked"),
               with(host("untrusted", "Чужой"), "trusted", false),
               host("slow", "Молчун"),
               host("norelay", "Без релея"),
               host("pc", "")};
    views = {{"slow", RelayReply::silence()}, {"norelay", view(false)}, {"pc", view(true)},
             {"rev", view(true)}, {"blk", view(true)}, {"untrusted", view(true)}, {"phone1", view(true)}};

    const auto outcome = begin();
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/hosts/slow/view").size() == 1; }));
    clock.advance(7999ms);
    EXPECT_TRUE(requestsTo("/api/hosts/norelay/view").isEmpty());
    clock.advance(1ms);
    finish(*outcome);

    EXPECT_EQ(outcome->failure, std::nullopt);
    EXPECT_EQ(outcome->text, QStringLiteral("с телефона"));
    EXPECT_EQ(askedFor(), "pc");
    EXPECT_EQ(progress, QStringList{QStringLiteral("Распознаём на «Компьютер»")});
    for (const char *skipped : {"phone1", "rev", "blk", "untrusted"})
        EXPECT_TRUE(requestsTo(QStringLiteral("/api/hosts/%1/view").arg(skipped)).isEmpty()) << skipped;
    EXPECT_FALSE(recorder.kept());
}

TEST_F(RelayDictationTest, ABlankRelayedResultKeepsTheRecordingForARetry)
{
    devices = {host("pc", "Рабочий")};
    views = {{"pc", view(true)}};
    const struct
    {
        const char *name;
        Json reply;
    } cases[] = {
        {"spaces", {{"state", "done"}, {"text", " \n\t "}}},
        {"empty", {{"state", "done"}, {"text", ""}}},
        {"no text", {{"state", "done"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answer("GET", "/api/dictations/*", RelayReply::json(c.reply));
        const auto outcome = transcribe();
        EXPECT_EQ(outcome->failure, QStringLiteral("Речь не распознана. Запись сохранена для повтора."));
        EXPECT_EQ(outcome->text, std::nullopt);
        EXPECT_TRUE(recorder.kept());
        EXPECT_EQ(recorder.cancels, 0);
    }
    answer("GET", "/api/dictations/*", RelayReply::json({{"state", "done"}, {"text", "наконец"}}));
    EXPECT_EQ(transcribe()->text, QStringLiteral("наконец"));
    EXPECT_FALSE(recorder.kept());
}

// Cancelled while the relay makes the transfer: its content is never sent and the transfer goes.
TEST_F(RelayDictationTest, ACancelWhileTheTransferIsMadeUploadsNoRecording)
{
    devices = {host("pc", "Рабочий")};
    views = {{"pc", view(true)}};
    std::vector<QCoro::Task<>> cancelling;
    relay.route("POST", "/api/transfers", [this, &cancelling](const RelayRequest &request) {
        cancelling.push_back(service.cancel());
        Json made = request.json();
        made["id"] = idEnding('9').toStdString();
        return RelayReply::json(made);
    });
    const auto outcome = transcribe();

    EXPECT_EQ(outcome->failure, std::nullopt);
    EXPECT_EQ(outcome->text, std::nullopt);
    EXPECT_EQ(contentRequests(), 0);
    EXPECT_EQ(requestsTo(QStringLiteral("/api/transfers/") + idEnding('9')).size(), 1) << "the transfer is removed";
}

TEST_F(RelayDictationTest, AnUntrustedDeviceSendsNothing)
{
    link.setStateForTest({.trusted = false});
    EXPECT_EQ(transcribe()->failure, QStringLiteral("Войдите в свою сеть и подтвердите устройство для распознавания речи."));
    EXPECT_TRUE(relay.requests().isEmpty());
    EXPECT_TRUE(recorder.kept());
}

TEST_F(RelayDictationTest, NoComputerWithDictationKeepsTheRecording)
{
    devices = {host("norelay", "Без релея")};
    views = {{"norelay", view(false)}};
    EXPECT_EQ(transcribe()->failure,
              QStringLiteral("Нет подключённого компьютера с распознаванием речи. Откройте Kelvaro на таком ПК и "
                             "повторите: запись остаётся на устройстве."));
    EXPECT_TRUE(recorder.kept());
    EXPECT_TRUE(requestsTo("/api/transfers").isEmpty());
}

TEST_F(RelayDictationTest, TrustLostDuringTheRefreshIsReported)
{
    answer("GET", "/api/me", RelayReply::json({{"id", "dev1"}, {"trusted", false}, {"network_id", "net1"}}));
    EXPECT_EQ(transcribe()->failure, QStringLiteral("Доступ устройства изменился. Войдите в свою сеть снова."));
}

} // namespace
} // namespace brevanta::test
