/*
 * Drives a TransferInbox one pass at a time against a relay double and a speech service double,
 * then checks what reached the relay, the disk and the inbox's own state. A test fills `transfers`
 * or `dictations` first; the routes read those lists when a pass asks for them, so a list changed
 * between passes takes effect in the next one. A file pass ends in a receipt for each accepted
 * file, a dictation pass in a posted result holding either the text or a fixed error. The doubles
 * keep their requests for the whole test, so later counts include earlier passes.
 */
#include "app/network/transfer_inbox.h"

#include "app/network/local_speech_service.h"
#include "tests/app/network/transfer_fixture.h"
#include "tests/support/app/speech_service_double.h"
#include "tests/support/files.h"
#include "tests/support/scoped_environment.h"

#include <QFileInfo>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

// The relay gets this same text for an error status and for an unreadable answer, so the tests
// compare the whole posted body with it.
const QString recognitionFailed
    = QStringLiteral("Не удалось распознать запись на ПК. Повторите или проверьте локальное распознавание.");

// Adds the dictation side to the transfer fixture: a token file, a speech service that takes that
// token, and relay routes to list, claim and answer dictations.
class TransferInboxTest : public TransferTest
{
protected:
    // The members, `inbox` among them, are built before this body runs. The tests therefore rely
    // on the variables being read during a pass and not when the inbox is made.
    TransferInboxTest()
    {
        // The space and the line end around the token must be trimmed: the service is later
        // expected to see exactly "Bearer asr-secret".
        writeProfileFile("asr-token", " asr-secret\n");
        environment.set("KELVARO_ASR_TOKEN_FILE", profileFile("asr-token").toStdString());
        environment.set("KELVARO_ASR_URL", speech.base().toString().toStdString());
        answer("POST", "/api/dictations/*/claim", RelayReply::json(Json::object()));
        answer("POST", "/api/dictations/*/result", RelayReply::json(Json::object()));
        // Captures `this` and not the list, so a test can assign `dictations` after the route is
        // made.
        relay.route("GET", "/api/dictations", [this](const RelayRequest &) { return RelayReply::json({{"items", dictations}}); });
    }

    // A dictation's audio transfer, whose content the relay serves.
    Json dictationOf(const QString &id)
    {
        // The .m4a name matters: the recognition request is expected to carry the type audio/mp4
        // for it.
        return with(transfer(id, "audio bytes", "voice.m4a"), "kind", "dictation");
    }

    // The bodies of the results posted for dictations, in order.
    std::vector<Json> results() const
    {
        // Matches by the end of the path, so results for every dictation id are gathered, in the
        // order the relay got them.
        std::vector<Json> found;
        for (const RelayRequest &request : relay.requests()) {
            if (request.path.endsWith("/result"))
                found.push_back(request.json());
        }
        return found;
    }

    ScopedEnvironment environment;
    SpeechServiceDouble speech{"asr-secret"};
    JsonArray dictations;
    int publishes = 0;
    // As the last member it is destroyed first, while the `publishes` counter its callback writes
    // to still exists.
    TransferInbox inbox{link, [this] { ++publishes; }};
};

TEST_F(TransferInboxTest, ReceivesReadyFilesAndSkipsTheRest)
{
    const QString ready = idEnding('1');
    const QString same = idEnding('2');
    // Only the first and last entries are both ready and bound for this computer. So `same` is at
    // index 3 of `transfers` but at index 1 of the receipts.
    transfers = {transfer(ready, "first"),
                 with(transfer(idEnding('3'), "pending"), "state", "delivered"),
                 with(transfer(idEnding('4'), "outgoing"), "direction", "to_phone"),
                 transfer(same, "second", "same.txt")};

    runTask(inbox.receiveFiles());

    // Each transfer has a folder named by its id, so files of equal name from different transfers
    // do not collide.
    EXPECT_EQ(fileContent(controller.directory + "/received_files/" + ready + "/note.txt"), "first");
    // Received files are private from the first folder made for them.
    EXPECT_EQ(test::modeOf((controller.directory + "/received_files").toStdString()), 0700u);
    EXPECT_EQ(test::modeOf((controller.directory + "/received_files/" + ready).toStdString()), 0700u);
    EXPECT_EQ(receipts().size(), 2);
    EXPECT_EQ(receipts()[1], std::make_pair(same, transfers[3]["sha256"]));
    EXPECT_EQ(inbox.fileError, std::nullopt);
    EXPECT_FALSE(inbox.receivingFiles);

    // A receipt the relay lost is sent again by the next pass, without a second download.
    const int downloads = contentRequests();
    runTask(inbox.receiveFiles());
    EXPECT_EQ(contentRequests(), downloads);
    // The double goes on listing both transfers as ready, so the second pass confirms each again:
    // 2 + 2 receipts.
    EXPECT_EQ(receipts().size(), 4);
}

TEST_F(TransferInboxTest, AFailingTransferIsRecordedAndTheOthersStillArrive)
{
    const QString broken = idEnding('1');
    const QString fine = idEnding('2');
    // The first entry lists the digest of "other" while the relay serves "bytes", so the check can
    // fail only once the content has been fetched.
    transfers = {with(transfer(broken, "bytes"), "sha256", sha256Hex("other").toStdString()), transfer(fine, "fine")};

    runTask(inbox.receiveFiles());

    // The error outlasts the success that follows it in the same pass; only the good file gets a
    // receipt.
    EXPECT_EQ(inbox.fileError, "Не удалось принять файл: Проверка SHA-256 не пройдена");
    EXPECT_EQ(receipts(), (QList<std::pair<QString, Json>>{{fine, transfers[1]["sha256"]}}));

    // The folder must stay the profile's own.
    QDir(controller.directory + "/received_files").removeRecursively();
    QDir().mkpath(qpath(data / "elsewhere"));
    // Asserted, because without the link the next pass would meet no link to refuse and the checks
    // below would say nothing.
    ASSERT_TRUE(QFile::link(qpath(data / "elsewhere"), controller.directory + "/received_files"));
    runTask(inbox.receiveFiles());
    EXPECT_EQ(inbox.fileError, "Не удалось принять файл: Папка получения не должна быть ссылкой");
    // Nothing may be written through the link, not even a folder for a transfer.
    EXPECT_TRUE(QDir(qpath(data / "elsewhere")).isEmpty());
}

// A listed id names a folder and a relay path: one of another form is refused before either is used.
TEST_F(TransferInboxTest, ATransferWhoseIdIsNotValidIsRefusedAndTheOthersStillArrive)
{
    const QString fine = idEnding('2');
    transfers = {with(transfer(idEnding('1'), "bytes"), "id", "../escape"), transfer(fine, "fine")};

    runTask(inbox.receiveFiles());

    EXPECT_EQ(inbox.fileError, "Не удалось принять файл: Недопустимая передача");
    EXPECT_EQ(receipts(), (QList<std::pair<QString, Json>>{{fine, transfers[1]["sha256"]}}));
    // The single download is that of `fine`; the refused entry never gets as far as a content
    // request.
    EXPECT_EQ(contentRequests(), 1);
    // This is where "received_files/../escape" would lead.
    EXPECT_FALSE(QFileInfo::exists(controller.directory + "/escape"));
}

TEST_F(TransferInboxTest, AListingThatCannotBeReadIsRecordedAsAFailedReceiptWithItsKind)
{
    // A refusal shows the relay's own `detail` after the prefix. A status of 200 does not save a
    // body that is no JSON: it gives a data error after the same prefix.
    const struct
    {
        const char *name;
        RelayReply reply;
        QString fileError;
    } rows[] = {
        {"the relay's refusal", RelayReply::json({{"detail", "Список недоступен"}}, 503),
         "Не удалось принять файл: Список недоступен"},
        {"a reply that is no JSON", RelayReply::raw(200, "<html>", "text/html"),
         "Не удалось принять файл: Неверные данные: Некорректный ответ сервера"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        answer("GET", "/api/transfers", row.reply);
        runTask(inbox.receiveFiles());
        // The same inbox serves both rows, so the second failure has to replace the text left by
        // the first.
        EXPECT_EQ(inbox.fileError, row.fileError);
        EXPECT_FALSE(inbox.receivingFiles);
    }
}

TEST_F(TransferInboxTest, PassesRunOnlyOnAConnectedTrustedComputer)
{
    transfers = {transfer(idEnding('1'), "bytes")};
    // Fields not named here take their defaults and not the values `signIn` gave.
    link.setStateForTest({.connected = false});
    runTask(inbox.receiveFiles());
    runTask(inbox.receiveDictations());
    link.setStateForTest({.trusted = false, .connected = true});
    runTask(inbox.receiveFiles());
    // Even the listings are not asked for, and the speech service is not asked for its health.
    EXPECT_TRUE(relay.requests().isEmpty());
    EXPECT_TRUE(speech.requests().empty());
}

TEST_F(TransferInboxTest, ADictationIsClaimedRecognisedAndAnswered)
{
    const QString id = idEnding('1');
    dictations = {dictationOf(id)};
    speech.setRecognition(200, {{"text", "Привет, мир"}});

    runTask(inbox.receiveDictations());

    // Set by the health answer the pass gets before it lists any dictations.
    EXPECT_TRUE(inbox.dictation());
    ASSERT_EQ(requestsTo("/api/dictations/" + id + "/claim").size(), 1);
    EXPECT_EQ(results(), std::vector<Json>{Json({{"text", "Привет, мир"}})});
    const auto recognised = speech.requestsTo("/transcribe");
    // Asserted, since the lines below index the first request.
    ASSERT_EQ(recognised.size(), 1u);
    EXPECT_EQ(recognised[0].body, "audio bytes");
    EXPECT_EQ(recognised[0].headers.at("content-type"), "audio/mp4");
    EXPECT_EQ(recognised[0].headers.at("authorization"), "Bearer asr-secret");
    // The audio is gone once answered; its folder stays.
    EXPECT_FALSE(QFileInfo::exists(controller.directory + "/voice_audio/" + id + "/voice.m4a"));
    EXPECT_TRUE(QFileInfo(controller.directory + "/voice_audio/" + id).isDir());
    EXPECT_FALSE(inbox.transcribing());
    EXPECT_FALSE(inbox.receivingDictations);
    // Healthy, then transcribing on and off.
    EXPECT_EQ(publishes, 3);
}

TEST_F(TransferInboxTest, ADictationWhoseIdIsNotValidIsSkippedAndTheNextIsAnswered)
{
    const QString id = idEnding('2');
    // "Voice-1" is not 40 hex digits, so the entry is passed over before a claim is made; the
    // second entry has to be handled as usual.
    dictations = {with(dictationOf(idEnding('1')), "id", "Voice-1"), dictationOf(id)};
    speech.setRecognition(200, {{"text", "Вторая запись"}});

    runTask(inbox.receiveDictations());

    // Counts claims under any id, so one made with the refused id would show up here as well.
    int claims = 0;
    for (const RelayRequest &request : relay.requests())
        claims += request.path.endsWith("/claim") ? 1 : 0;
    EXPECT_EQ(claims, 1);
    EXPECT_EQ(requestsTo("/api/dictations/" + id + "/claim").size(), 1);
    EXPECT_EQ(results(), std::vector<Json>{Json({{"text", "Вторая запись"}})});
    EXPECT_FALSE(inbox.receivingDictations);
}

TEST_F(TransferInboxTest, AFailedRecognitionSendsOnlyTheFixedText)
{
    dictations = {dictationOf(idEnding('1'))};
    // The service's `detail` must not reach the relay: the expected body holds the fixed text and
    // nothing else.
    speech.setRecognition(500, {{"detail", "модель не загружена"}});
    runTask(inbox.receiveDictations());
    EXPECT_EQ(results(), std::vector<Json>{Json({{"error", recognitionFailed}})});

    // A token the service does not take fails the same way.
    dictations = {dictationOf(idEnding('2'))};
    writeProfileFile("asr-token", "wrong");
    runTask(inbox.receiveDictations());
    EXPECT_EQ(results().size(), 2u);
    EXPECT_EQ(results()[1], Json({{"error", recognitionFailed}}));
}

TEST_F(TransferInboxTest, ARecognitionAnswerThatIsNoObjectSendsTheFixedText)
{
    // Each body comes with status 200, so the failure lies in its form alone: the first three are
    // valid JSON but no object, the last is cut short.
    const struct
    {
        const char *name;
        QByteArray body;
    } cases[] = {
        {"array", R"([{"text":"Привет"}])"},
        {"string", R"("Привет")"},
        {"number", "42"},
        {"invalid JSON", R"({"text":"Прив)"},
    };
    char last = '1';
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new id for each case, ending in 1 to 4, makes each a dictation the inbox has not met
        // before.
        dictations = {dictationOf(idEnding(last++))};
        speech.setRecognitionBody(200, c.body);
        // Results pile up over the loop, so the case is judged by the one result added after this
        // count.
        const std::size_t before = results().size();
        runTask(inbox.receiveDictations());
        ASSERT_EQ(results().size(), before + 1);
        EXPECT_EQ(results().back(), Json({{"error", recognitionFailed}}));
    }
    // Each recording reached the service exactly once: the fixed text follows from the answer, and
    // there is no second try.
    EXPECT_EQ(speech.requestsTo("/transcribe").size(), std::size(cases));
}

TEST_F(TransferInboxTest, TheServicesHealthIsAskedAtMostEvery30Seconds)
{
    runTask(inbox.receiveDictations());
    clock.advance(2s);
    runTask(inbox.receiveDictations());
    EXPECT_EQ(speech.requestsTo("/health").size(), 1u);
    // 2 s + 28 s makes exactly 30 s since the first question, which is already enough to ask
    // again.
    clock.advance(28s);
    speech.setHealth(200, {{"ok", true}});
    runTask(inbox.receiveDictations());
    EXPECT_EQ(speech.requestsTo("/health").size(), 2u);
    // Healthy but not local counts as unhealthy: no dictations are listed then.
    EXPECT_FALSE(inbox.dictation());
    // Both listings come from the first two passes, which shared one healthy answer.
    EXPECT_EQ(requestsTo("/api/dictations").size(), 2);
    // So does an error status, whatever its body says.
    clock.advance(30s);
    speech.setHealth(503, {{"ok", true}, {"local", true}});
    runTask(inbox.receiveDictations());
    EXPECT_EQ(speech.requestsTo("/health").size(), 3u);
    EXPECT_FALSE(inbox.dictation());
    EXPECT_EQ(requestsTo("/api/dictations").size(), 2);
}

// The service is asked only with its token: with no token file named, no audio goes out.
TEST_F(TransferInboxTest, ARecognitionWithNoTokenFileNamedSendsNothing)
{
    environment.unset("KELVARO_ASR_TOKEN_FILE");
    writeProfileFile("voice.m4a", "audio bytes");
    // Used without the inbox, so the refusal comes from the service class itself and not from the
    // health check of a pass.
    LocalSpeechService service(clock);
    EXPECT_EQ(failureMessage([&] { runTask(service.transcribe(profileFile("voice.m4a"))); }),
              QStringLiteral("Локальное распознавание не настроено в хосте"));
    EXPECT_TRUE(speech.requests().empty());
}

TEST_F(TransferInboxTest, DictationsNeedATokenFileAndALoopbackService)
{
    // The first row has a loopback address but the wrong scheme, the second has plain http but a
    // host that is not loopback; either one is enough to turn dictation off.
    const struct
    {
        const char *name;
        const char *url;
        bool tokenFile;
    } cases[] = {
        {"https service", "https://127.0.0.1:18741/", true},
        {"service on another host", "http://192.0.2.1:18741/", true},
        {"no token file", nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.url)
            environment.set("KELVARO_ASR_URL", c.url);
        if (!c.tokenFile)
            environment.unset("KELVARO_ASR_TOKEN_FILE");
        runTask(inbox.receiveDictations());
        EXPECT_FALSE(inbox.dictation());
    }
    EXPECT_TRUE(speech.requests().empty());
    // With dictation off, the relay is not asked for the list either.
    EXPECT_TRUE(relay.requests().isEmpty());
}

} // namespace
} // namespace brevanta::test
