#include "app/resources/file_exchange.h"

#include "app/common/crypto.h"
#include "tests/app/network/link_fixture.h"
#include "tests/support/app/clock_drive.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"

#include <QDir>
#include <QFileInfo>

namespace brevanta::test {
namespace {

const QString transferId = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
const QByteArray content = "photo bytes";

JsonObject record(const QByteArray &bytes = content, const char *name = "photo.jpg")
{
    return {{"id", transferId.toStdString()},
            {"name", name},
            {"size", bytes.size()},
            {"sha256", sha256Hex(bytes).toStdString()}};
}

JsonObject with(JsonObject object, const char *key, Json value)
{
    object[key] = std::move(value);
    return object;
}

class FileExchangeTest : public LinkTest
{
protected:
    FileExchangeTest()
    {
        link.setStateForTest({.token = QStringLiteral("token-0123456789abcdef")});
        serve(RelayReply::raw(200, content, "application/octet-stream"));
    }

    void serve(const RelayReply &reply) { answer("GET", "/api/transfers/*/content", reply); }

    QString folder() const { return qpath(data / "received" / transferId.toStdString()); }

    QByteArray fileContent(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }

    FileExchange exchange{link, controller.directory};
};

// An upload: the relay makes record `transferId` and takes its content.
class FileSendTest : public FileExchangeTest
{
protected:
    FileSendTest()
    {
        const RelayReply created = RelayReply::json({{"id", transferId.toStdString()}, {"state", "pending"}});
        answer("POST", "/api/transfers", created);
        answer("POST", "/api/files/shared", created);
        answer("PUT", "/api/transfers/*/content", RelayReply::json(Json::object()));
    }

    QString fileOf(const QByteArray &bytes, const char *name = "upload.bin") const
    {
        const QString path = qpath(data / name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }

    Json postedRecord() const
    {
        for (const RelayRequest &request : relay.requests()) {
            if (request.method == u"POST")
                return request.json();
        }
        return {};
    }
};

unsigned modeOf(const QString &path)
{
    return test::modeOf(path.toStdString());
}

Json photoRecord(const QByteArray &bytes)
{
    Json transfer = record(bytes, "IMG_1.JPG");
    transfer["kind"] = "photo";
    transfer["sender"] = "phone1";
    transfer["host_id"] = "dev1";
    transfer["photo"] = {{"originals", true},         {"taken", 1'709'251'199'999}, {"media_id", 7},
                         {"batch", std::string(32, 'b')}, {"original_name", "IMG_1.JPG"}, {"mime", "image/jpeg"}};
    return transfer;
}

TEST_F(FileExchangeTest, DownloadsAndChecksATransfer)
{
    std::vector<std::pair<qint64, qint64>> progress;

    const QString path = runTask(exchange.fetch(record(), folder(), [&progress](qint64 done, qint64 total) {
        progress.emplace_back(done, total);
    }));

    EXPECT_EQ(path, folder() + "/photo.jpg");
    EXPECT_EQ(fileContent(path), content);
    EXPECT_EQ((QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther)).toInt(), 0);
    EXPECT_FALSE(QFileInfo::exists(path + ".part"));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(qint64(content.size()), qint64(content.size())));
    ASSERT_EQ(relay.requests().size(), 1);
    EXPECT_EQ(relay.requests()[0].path, "/kelvaro/api/transfers/" + transferId + "/content");
    EXPECT_EQ(relay.requests()[0].header("Authorization"), "Bearer token-0123456789abcdef");
}

TEST_F(FileExchangeTest, AnExistingFileIsReturnedWhenSameAndNeverReplaced)
{
    const QString path = runTask(exchange.fetch(record(), folder()));

    EXPECT_EQ(runTask(exchange.fetch(record(), folder())), path);
    EXPECT_EQ(relay.requests().size(), 1);

    const Thrown refused = thrownBy(exchange.fetch(record("other bytes"), folder()));
    EXPECT_EQ(refused.message, "Файл с таким именем уже существует. Он не перезаписан.");
    EXPECT_EQ(fileContent(path), content);
    EXPECT_EQ(relay.requests().size(), 1);
}

TEST_F(FileExchangeTest, RefusesARecordBeforeAnyRequest)
{
    const QString badTransfer = QStringLiteral("Недопустимая передача");
    const QString badSize = QStringLiteral("Недопустимый размер");
    const struct
    {
        const char *name;
        JsonObject record;
        QString message;
    } cases[] = {
        {"upper-case id", with(record(), "id", transferId.toUpper().toStdString()), badTransfer},
        {"short id", with(record(), "id", transferId.left(39).toStdString()), badTransfer},
        {"id with a path", with(record(), "id", "../" + transferId.left(37).toStdString()), badTransfer},
        {"hidden name", record(content, ".hidden"), badTransfer},
        {"name with a folder", record(content, "a/b.jpg"), badTransfer},
        {"no size", [] { JsonObject r = record(); r.erase("size"); return r; }(), badSize},
        {"size 0", with(record(), "size", 0), badSize},
        {"negative size", with(record(), "size", -1), badSize},
        {"size as text", with(record(), "size", "11"), badSize},
        {"fractional size", with(record(), "size", 11.5), badSize},
        {"over 25 MiB", with(record(), "size", 26'214'401), badSize},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrownBy(exchange.fetch(c.record, folder())).message, c.message);
    }
    EXPECT_TRUE(relay.requests().isEmpty());
}

TEST_F(FileExchangeTest, AFailedDownloadLeavesNothing)
{
    const struct
    {
        const char *name;
        RelayReply reply;
        JsonObject record;
        QString message;
    } cases[] = {
        {"not ready", RelayReply::notFound(), record(), "Файл пока недоступен или размер не совпадает"},
        {"refused with a body of the same length", RelayReply::raw(404, content, "application/octet-stream"), record(),
         "Файл пока недоступен или размер не совпадает"},
        {"other length", RelayReply::raw(200, content + "!", "application/octet-stream"), record(),
         "Файл пока недоступен или размер не совпадает"},
        {"other digest", RelayReply::raw(200, content, "application/octet-stream"),
         with(record(), "sha256", sha256Hex("else").toStdString()), "Проверка SHA-256 не пройдена"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.reply);

        EXPECT_EQ(thrownBy(exchange.fetch(c.record, folder())).message, c.message);

        EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
    }
}

TEST_F(FileExchangeTest, ANameTakenDuringTheDownloadIsNotReportedAsSaved)
{
    const QString target = folder() + "/photo.jpg";

    const Thrown refused = thrownBy(exchange.fetch(record(), folder(), [&target](qint64, qint64) { QDir().mkpath(target); }));

    EXPECT_EQ(refused.message, "Не удалось записать файл");
    EXPECT_TRUE(QFileInfo(target).isDir());
    EXPECT_FALSE(QFileInfo::exists(target + ".part"));
}

TEST_F(FileExchangeTest, RefusesSymbolicLinks)
{
    const QString elsewhere = qpath(data / "elsewhere");
    QDir().mkpath(elsewhere);
    QDir().mkpath(qpath(data / "received"));
    ASSERT_TRUE(QFile::link(elsewhere, folder()));
    EXPECT_EQ(thrownBy(exchange.fetch(record(), folder())).message, "Каталог не должен быть ссылкой");

    const QString own = qpath(data / "own");
    QDir().mkpath(own);
    for (const char *linked : {"photo.jpg", "photo.jpg.part"}) {
        SCOPED_TRACE(linked);
        const QString linkPath = own + '/' + linked;
        ASSERT_TRUE(QFile::link(elsewhere + "/target", linkPath));
        EXPECT_EQ(thrownBy(exchange.fetch(record(), own)).message, "Файл не должен быть ссылкой");
        QFile::remove(linkPath);
    }
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    EXPECT_TRUE(relay.requests().isEmpty());
}

TEST_F(FileExchangeTest, AddressesNeedHttpsOrThisMachine)
{
    const struct
    {
        const char *base;
        QString address;
    } cases[] = {
        {"https://relay.example/kelvaro/", "https://relay.example/kelvaro/api/transfers/t/content"},
        {"http://127.0.0.1:8000/kelvaro/", "http://127.0.0.1:8000/kelvaro/api/transfers/t/content"},
        {"http://localhost/", "http://localhost/api/transfers/t/content"},
        {"http://relay.example/kelvaro/", {}},
        {"ftp://127.0.0.1/kelvaro/", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.base);
        link.setStateForTest({.base = QUrl(QString::fromLatin1(c.base))});
        QString address;
        const QString failure = failureMessage([&] { address = exchange.uri("api/transfers/t/content").toString(); });
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(failure, c.address.isEmpty() ? "Нужен HTTPS" : "");
    }
}

TEST_F(FileExchangeTest, ADownloadThatOverrunsOrStallsEndsWithoutAPartialFile)
{
    using namespace std::chrono_literals;
    const QString overrun = QStringLiteral("Превышен размер файла");
    const QString unavailable = QStringLiteral("Файл пока недоступен или размер не совпадает");
    const QString late = QStringLiteral("Сервер не ответил вовремя");
    const struct
    {
        const char *name;
        RelayReply reply;
        // The wait that the download is in when the clock moves on, and how far it moves.
        std::chrono::milliseconds limit;
        QString message;
    } cases[] = {
        {"no declared length", RelayReply::chunkedBody(content), 0ms, unavailable},
        {"more than declared", RelayReply::chunkedBody(content + "and more", content.size()), 0ms, overrun},
        {"no head", RelayReply::silence(), 90s, late},
        {"stall between chunks", RelayReply::stalled(content, 4), 30s, late},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.reply);
        qint64 done = 0;
        QCoro::Task<QString> fetching = exchange.fetch(record(), folder(), [&done](qint64 count, qint64) { done = count; });
        if (c.limit > 0ms) {
            // The download waits on its own limit, due then and not a moment earlier, having taken
            // what the relay sent.
            ASSERT_TRUE(waitUntil([&] {
                return done == c.reply.stallAfter.value_or(0) && clock.timerDueWithin(c.limit)
                       && !clock.timerDueWithin(c.limit - 1ms);
            }));
            clock.advance(c.limit);
        }

        EXPECT_EQ(thrownBy(std::move(fetching)).message, c.message);

        EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
    }
}

TEST_F(FileSendTest, StreamsTheFileWithItsLengthAndProgress)
{
    const qint64 largest = 26'214'400;
    QByteArray bytes(largest, '\0');
    for (qint64 i = 0; i < largest; ++i)
        bytes[i] = char(i * 7 % 251);
    std::vector<std::pair<qint64, qint64>> progress;

    const JsonObject sent = runTask(exchange.send(fileOf(bytes), "отчёт.bin", "host-1", {},
                                                  [&progress](qint64 done, qint64 total) { progress.emplace_back(done, total); }));

    EXPECT_EQ(jsonField<QString>(Json(sent), "id").value, transferId);
    EXPECT_EQ(postedRecord(), Json({{"host_id", "host-1"}, {"direction", "to_phone"}, {"name", "отчёт.bin"},
                                    {"size", largest}, {"sha256", sha256Hex(bytes).toStdString()}}));
    const QList<RelayRequest> puts = requestsTo("/api/transfers/" + transferId + "/content");
    ASSERT_EQ(puts.size(), 1);
    EXPECT_EQ(puts[0].method, "PUT");
    EXPECT_EQ(puts[0].header("Authorization"), "Bearer token-0123456789abcdef");
    EXPECT_EQ(puts[0].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(puts[0].header("Content-Length"), QByteArray::number(largest));
    EXPECT_EQ(sha256Hex(puts[0].body), sha256Hex(bytes));
    ASSERT_GT(progress.size(), 2u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), std::make_pair(largest, largest));
}

TEST_F(FileSendTest, TheLargestFileGoesUpOverASlowLinkWithinItsBodyLimitOnly)
{
    using namespace std::chrono_literals;
    // Read at 128 KiB a second, the largest file takes the relay 200 s: well past the 90 s an
    // answer may take once the body went out. At half that pace it would take 400 s.
    const struct
    {
        const char *name;
        qint64 perSecond;
        QString message;
        qint64 fromMs;
        qint64 toMs;
    } cases[] = {
        {"within the limit", 128 * 1024, "", 190'000, 205'000},
        {"slower than the limit", 64 * 1024, "Сервер не ответил вовремя", 300'000, 302'000},
    };
    const qint64 largest = 26'214'400;
    const QString path = fileOf(QByteArray(largest, 'f'));
    const QString content = "/api/transfers/" + transferId + "/content";
    relay.setKeptBodyLimit(0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        relay.throttleReads({c.perSecond, 1s});
        const qsizetype before = requestsTo(content).size();
        const qint64 started = clock.monotonicMs();

        EXPECT_EQ(failureDriving(clock, exchange.send(path, "big.bin", "host-1", {}), 1s), c.message);

        EXPECT_GE(clock.monotonicMs() - started, c.fromMs);
        EXPECT_LT(clock.monotonicMs() - started, c.toMs);
        const QList<RelayRequest> received = requestsTo(content);
        if (c.message.isEmpty()) {
            ASSERT_EQ(received.size(), before + 1);
            EXPECT_EQ(received.back().bodySize, largest);
        } else {
            EXPECT_EQ(received.size(), before);
        }
    }
}

TEST_F(FileSendTest, RefusesAnEmptyOrOversizedFileBeforeAnyRequest)
{
    for (const qint64 size : {qint64(0), qint64(26'214'401)}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(thrownBy(exchange.send(fileOf(QByteArray(size, 'x')), "a.bin", "host-1", {})).message,
                  "Выберите непустой файл до 25 МиБ");
    }
    EXPECT_EQ(thrownBy(exchange.send(fileOf("x"), ".hidden", "host-1", {})).message, "Недопустимое имя файла");
    EXPECT_TRUE(relay.requests().isEmpty());
}

TEST_F(FileSendTest, RefusesALinkAMissingOrAShrunkenFileBeforeAnyRequest)
{
    const QString target = fileOf("abc");
    const QString linked = qpath(data / "linked.bin");
    ASSERT_TRUE(QFile::link(target, linked));
    // A kernel attribute file measures 4096 bytes and reads a few: what was measured is not what
    // would go out, as with a file cut short while it is hashed.
    const QString shrunken = QStringLiteral("/sys/kernel/uevent_seqnum");
    QFile attribute(shrunken);
    ASSERT_TRUE(attribute.open(QIODevice::ReadOnly));
    ASSERT_LT(attribute.readAll().size(), QFileInfo(shrunken).size());
    const struct
    {
        const char *name;
        QString path;
        QString message;
    } cases[] = {
        {"link", linked, "Файл не должен быть ссылкой"},
        {"missing", qpath(data / "missing.bin"), "Не удалось открыть файл"},
        {"folder", qpath(data.path()), "Выберите непустой файл до 25 МиБ"},
        {"shorter than measured", shrunken, "Не удалось прочитать файл"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrownBy(exchange.send(c.path, "a.bin", "host-1", {})).message, c.message);
    }
    EXPECT_TRUE(relay.requests().isEmpty());
}

TEST_F(FileSendTest, ARecordWhoseIdIsNotATransferIdGoesNoFurther)
{
    for (const char *id : {"../../api/devices/x", "0123456789ABCDEF0123456789ABCDEF01234567", ""}) {
        SCOPED_TRACE(id);
        answer("POST", "/api/transfers", RelayReply::json({{"id", id}, {"state", "pending"}}));

        EXPECT_EQ(thrownBy(exchange.send(fileOf("abc"), "a.txt", "host-1", {})).message, "Недопустимая передача");
    }
    for (const RelayRequest &request : relay.requests())
        EXPECT_EQ(request.method, "POST") << request.path.toStdString();
}

TEST_F(FileSendTest, PostsTheRecordTheWayTheTransferGoes)
{
    const QString path = fileOf("abc");
    const std::string digest = sha256Hex("abc").toStdString();
    NetworkLink control{linkHostFor(controller), relay.baseUrl(), true, clock};
    FileExchange fromControl(control);
    const struct
    {
        const char *name;
        FileExchange *exchange;
        FileExchange::Sending options;
        QString route;
        Json posted;
    } cases[] = {
        {"shared", &exchange, {std::nullopt, "dictation", true}, "/api/files/shared",
         {{"name", "a.txt"}, {"size", 3}, {"sha256", digest}}},
        {"from a remote control", &fromControl, {}, "/api/transfers",
         {{"host_id", "host-1"}, {"direction", "to_host"}, {"name", "a.txt"}, {"size", 3}, {"sha256", digest}}},
        {"dictation", &exchange, {"to_host", "dictation", false}, "/api/transfers",
         {{"host_id", "host-1"}, {"direction", "to_host"}, {"name", "a.txt"}, {"size", 3}, {"sha256", digest},
          {"kind", "dictation"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = relay.requests().size();

        runTask(c.exchange->send(path, "a.txt", "host-1", c.options));

        ASSERT_EQ(relay.requests().size(), before + 2);
        EXPECT_EQ(relay.requests()[before].path, "/kelvaro" + c.route);
        EXPECT_EQ(relay.requests()[before].json(), c.posted);
    }
}

TEST_F(FileSendTest, QuotesOnlyAShortRefusal)
{
    const struct
    {
        qsizetype length;
        bool quoted;
    } cases[] = {{499, true}, {500, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        const QByteArray refusal(c.length, 'e');
        answer("PUT", "/api/transfers/*/content", RelayReply::raw(409, refusal, "text/plain"));

        const Thrown thrown = thrownBy(exchange.send(fileOf("abc"), "a.txt", "host-1", {}));

        EXPECT_EQ(thrown.status, 409);
        EXPECT_EQ(thrown.message, "Не удалось отправить файл (409): " + (c.quoted ? QString::fromLatin1(refusal) : QString()));
    }
}

TEST_F(FileSendTest, FollowsNoRedirect)
{
    answer("PUT", "/api/transfers/*/content", RelayReply::redirect(307, relay.baseUrl().toString() + "elsewhere"));
    serve(RelayReply::redirect(302, relay.baseUrl().toString() + "elsewhere"));

    const Thrown refused = thrownBy(exchange.send(fileOf("abc"), "a.txt", "host-1", {}));
    EXPECT_EQ(refused.status, 307);
    EXPECT_TRUE(refused.message.startsWith("Не удалось отправить файл (307):")) << refused.message.toStdString();
    EXPECT_EQ(thrownBy(exchange.fetch(record(), folder())).message, "Файл пока недоступен или размер не совпадает");

    EXPECT_TRUE(requestsTo("/elsewhere").isEmpty());
}

TEST_F(FileExchangeTest, SavesAPhotoPrivatelyFilesItAndConfirmsEachSave)
{
    answer("POST", "/api/transfers/*/receipt", RelayReply::json(Json::object()));
    const Json photo = photoRecord(content);
    const QString received = controller.directory + "/received_files";
    const QString folder = received + '/' + transferId;

    for (int save = 1; save <= 2; ++save) {
        SCOPED_TRACE(save);
        EXPECT_TRUE(runTask(exchange.saveOnPhone(photo.get_ref<const JsonObject &>(), {})));

        EXPECT_EQ(fileContent(folder + "/IMG_1.JPG"), content);
        EXPECT_EQ(modeOf(received), 0700u);
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(modeOf(folder + "/IMG_1.JPG"), 0600u);
        EXPECT_TRUE(QFileInfo::exists(controller.directory + "/photo-library/records/" + transferId + ".json"));
        EXPECT_EQ(requestsTo("/api/transfers/" + transferId + "/content").size(), 1);
        const QList<RelayRequest> receipts = requestsTo("/api/transfers/" + transferId + "/receipt");
        ASSERT_EQ(receipts.size(), save);
        EXPECT_EQ(receipts.back().json(), Json({{"sha256", sha256Hex(content).toStdString()}}));
    }
}

TEST_F(FileExchangeTest, APhotoTheArchiveRefusesIsKeptAndNotConfirmed)
{
    answer("POST", "/api/transfers/*/receipt", RelayReply::json(Json::object()));
    Json photo = photoRecord(content);
    photo["photo"]["media_id"] = 0;

    EXPECT_EQ(failureMessage([&] { runTask(exchange.saveOnPhone(photo.get_ref<const JsonObject &>(), {})); }),
              "Недопустимые метаданные фототеки");

    EXPECT_EQ(fileContent(controller.directory + "/received_files/" + transferId + "/IMG_1.JPG"), content);
    EXPECT_TRUE(requestsTo("/api/transfers/" + transferId + "/receipt").isEmpty());
}

TEST_F(FileExchangeTest, ASharedFileIsConfirmedInTheSharedList)
{
    answer("POST", "/api/files/shared/*/receipt", RelayReply::json(Json::object()));

    runTask(exchange.saveOnPhone(with(record(), "shared", true), {}));

    EXPECT_EQ(requestsTo("/api/files/shared/" + transferId + "/receipt").size(), 1);
    EXPECT_TRUE(requestsTo("/api/transfers/" + transferId + "/receipt").isEmpty());
}

TEST_F(FileExchangeTest, RefusesAReceivingFolderThatIsALink)
{
    const QString elsewhere = qpath(data / "elsewhere");
    QDir().mkpath(elsewhere);
    ASSERT_TRUE(QFile::link(elsewhere, controller.directory + "/received_files"));

    EXPECT_EQ(thrownBy(exchange.saveOnPhone(record(), {})).message, "Небезопасная папка получения");
    EXPECT_EQ(thrownBy(exchange.saveOnPhone(with(record(), "id", "../x"), {})).message, "Недопустимая передача");

    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    EXPECT_TRUE(relay.requests().isEmpty());
}

TEST_F(FileExchangeTest, AReceivingFolderThatCannotBeMadePrivateStopsTheSaveBeforeAnyRequest)
{
    // A file where the transfer's folder should be: it cannot be made a private folder.
    const QString folder = controller.directory + "/received_files/" + transferId;
    ASSERT_TRUE(QDir().mkpath(controller.directory + "/received_files"));
    writeText(folder.toStdString(), "mine");

    EXPECT_EQ(thrownBy(exchange.saveOnPhone(record(), {})).message, "Не удалось защитить папку");
    EXPECT_EQ(fileContent(folder), "mine");
    EXPECT_TRUE(relay.requests().isEmpty()) << "no download and no receipt";
}

TEST(FileChoice, TakesTheNameAfterTheLastSlash)
{
    const auto chosen = [](std::optional<QString> path) {
        return runTask(FileExchange::choose([path]() -> QCoro::Task<std::optional<QString>> { co_return path; }));
    };
    const std::optional<FileExchange::ChosenFile> file = chosen(QStringLiteral("/home/u/Документы/план.pdf"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path, "/home/u/Документы/план.pdf");
    EXPECT_EQ(file->name, "план.pdf");
    EXPECT_FALSE(chosen(std::nullopt));
    EXPECT_FALSE(chosen(QString()));
}

TEST(FileSize, CountsInBinaryUnits)
{
    const struct
    {
        qint64 bytes;
        const char *text;
    } cases[] = {{0, "0 Б"},          {1023, "1023 Б"},           {1024, "1.0 КиБ"},
                 {1536, "1.5 КиБ"},   {1'048'575, "1024.0 КиБ"},   {1'048'576, "1.0 МиБ"},
                 {26'214'400, "25.0 МиБ"}};
    for (const auto &c : cases)
        EXPECT_EQ(fileSize(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

TEST(SafeTransferName, AcceptsOnlyPlainNames)
{
    const struct
    {
        QString name;
        bool safe;
    } cases[] = {
        {QString(180, 'a'), true}, {QString(181, 'a'), false}, {"отчёт.pdf", true}, {"", false},
        {".hidden", false},        {"a/b", false},              {"a\\b", false},      {"a\tb", false},
        {"a\x7f", false},          {"x.", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(safeTransferName(c.name), c.safe);
    }
}

} // namespace
} // namespace brevanta::test
