#include "app/network/transfer_inbox.h"

#include "tests/app/network/dictation_fixture.h"

#include <QDirIterator>

namespace brevanta::test {
namespace {

// A computer's pass over the files sent to it; a photo among them is filed in the archive.
class ReceivedPhotoTest : public TransferTest
{
protected:
    ReceivedPhotoTest()
    {
        // What the archive held when the receipt arrived.
        relay.route("POST", "/api/transfers/*/receipt", [this](const RelayRequest &) {
            filedAtReceipt = archivedOriginals();
            return RelayReply::json(Json::object());
        });
    }

    Json photo(const QString &id)
    {
        Json sent = with(transfer(id, "JPEG bytes", "IMG_1.jpg"), "kind", "photo");
        sent["photo"] = {{"originals", true},
                         {"taken", 1'700'000'000},
                         {"media_id", 7},
                         {"batch", std::string(32, 'b')},
                         {"original_name", "IMG_1.jpg"},
                         {"mime", "image/jpeg"}};
        return sent;
    }

    QStringList archivedOriginals() const
    {
        QStringList found;
        QDirIterator walk(controller.directory + "/photo-library/originals", QDir::Files, QDirIterator::Subdirectories);
        while (walk.hasNext())
            found.append(QFileInfo(walk.next()).fileName());
        return found;
    }

    std::optional<QStringList> filedAtReceipt;
    TransferInbox inbox{link, [] {}};
};

TEST_F(ReceivedPhotoTest, APhotoIsFiledBeforeItsReceiptAndOneThatCannotBeFiledIsNotConfirmed)
{
    // The archive's own folder is a link: nothing may be filed, so nothing is confirmed.
    QDir().mkpath(qpath(data / "elsewhere"));
    ASSERT_TRUE(QFile::link(qpath(data / "elsewhere"), controller.directory + "/photo-library"));
    transfers = {photo(idEnding('1'))};
    runTask(inbox.receiveFiles());
    EXPECT_EQ(inbox.fileError, QStringLiteral("Не удалось принять файл: Архив не должен содержать ссылки"));
    EXPECT_TRUE(receipts().isEmpty());
    EXPECT_TRUE(QDir(qpath(data / "elsewhere")).isEmpty());

    // Once the archive is sound, the next pass files it and only then confirms it.
    QFile::remove(controller.directory + "/photo-library");
    runTask(inbox.receiveFiles());
    EXPECT_EQ(inbox.fileError, std::nullopt);
    EXPECT_EQ(receipts().size(), 1);
    ASSERT_TRUE(filedAtReceipt);
    EXPECT_EQ(filedAtReceipt->size(), 1);
    EXPECT_EQ(*filedAtReceipt, archivedOriginals());
}

TEST_F(DesktopDictationTest, ARecognitionThatNeverAnswersEndsAfter300SecondsAndRemovesTheTransfer)
{
    statuses = {{{"state", "pending"}}};
    const qint64 start = clock.monotonicMs();
    EXPECT_EQ(failureMessage([&] { transcribe(); }), QStringLiteral("Распознавание не ответило вовремя. Запись сохранена."));
    EXPECT_EQ(clock.monotonicMs() - start, 300'000);
    EXPECT_EQ(requestsTo("/api/dictations/" + idEnding('9')).size(), 300);
    EXPECT_EQ(deletions(), 1);
    EXPECT_TRUE(QFile::exists(profileFile("recording.wav")));
}

} // namespace
} // namespace brevanta::test
