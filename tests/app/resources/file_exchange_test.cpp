#include "app/resources/file_exchange.h"

#include "app/common/crypto.h"
#include "tests/app/network/link_fixture.h"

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

    FileExchange exchange{link};
};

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
