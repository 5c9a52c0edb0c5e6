/*
 * Files a received photo through PhotoArchive into a temporary studio folder and checks what ends
 * up on disk: the original under a month folder, named by its digest, and a JSON record named by
 * the transfer's id. The helpers build a valid transfer and change one part of it, so a refusal
 * can be put down to that part. Refusals are told apart by their exact Russian message, and many
 * tests also check that nothing was left behind. A replaced chmod, steered by two process-wide
 * flags, makes permission changes fail on demand, so a test that sets a flag must clear it before
 * it ends.
 */
#include "app/resources/photo_archive.h"

#include "app/common/crypto.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string_view>

#include <dlfcn.h>
#include <sys/stat.h>

namespace {

// Set while a test needs every chmod of this process to fail, which nothing else can make happen
// for the root user the tests may run as.
std::atomic<bool> refuseModeChanges{false};
// The same for the mode of a filed original (a ".jpg") alone.
std::atomic<bool> refuseOriginalModeChanges{false};

} // namespace

// Being defined in the test program, this symbol is found before the C library's own, so chmod
// calls from Qt and the archive land here too. It has to keep C linkage and the library's
// signature.
extern "C" int chmod(const char *path, mode_t mode) noexcept
{
    // The suffix must match exactly: with the second flag alone, "x.jpg" is refused while
    // "x.jpg.part", folders and ".json" records still get their mode.
    if (refuseModeChanges || (refuseOriginalModeChanges && std::string_view(path).ends_with(".jpg"))) {
        errno = EPERM;
        return -1;
    }
    using Call = int (*)(const char *, mode_t);
    // RTLD_NEXT skips this definition and finds the library's chmod; calling chmod by name here
    // would recurse without end. The lookup runs once, on the first call that is let through.
    static const auto original = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, "chmod"));
    return original(path, mode);
}

namespace brevanta::test {
namespace {

const QByteArray photoBytes = "jpeg bytes";
const std::string batch(32, 'b');

// The transfer describes photoBytes while the file at `received` holds them, so rewriting that
// file alone makes the two disagree.
class PhotoArchiveTest : public ::testing::Test
{
protected:
    PhotoArchiveTest()
    {
        std::filesystem::create_directories(data / "studio");
        received = qpath(data / "received.jpg");
        write(received, photoBytes);
    }

    // Replaces whatever the file held. A failed open ends just this helper, as ASSERT_TRUE returns
    // from the function it stands in; the test then goes on with a failure recorded.
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // `changes` replaces whole top-level members and can add some, but cannot remove one; a photo
    // with members missing has to be built separately. The default `taken` is the last millisecond
    // of February 2024 in UTC, so a month worked out in a zone ahead of UTC would come out as
    // March.
    static Json metadata(Json changes = Json::object())
    {
        Json photo{{"originals", true}, {"taken", 1'709'251'199'999}, {"media_id", 7}, {"batch", batch},
                   {"original_name", "IMG_1.JPG"}, {"mime", "image/jpeg"}, {"album", "Отпуск"}};
        photo.update(changes);
        return photo;
    }

    // `id` is a single character, which makes the full id 40 characters long: "1" gives 39 letters
    // a and then 1. The size and digest are worked out from photoBytes and not from the received
    // file.
    static Json transfer(const char *id, Json photo = metadata())
    {
        return {{"id", std::string(39, 'a') + id}, {"kind", "photo"}, {"sender", "phone1"}, {"host_id", "dev1"},
                {"size", photoBytes.size()}, {"sha256", sha256Hex(photoBytes).toStdString()}, {"photo", std::move(photo)}};
    }

    static Json with(Json transfer, const char *key, Json value)
    {
        transfer[key] = std::move(value);
        return transfer;
    }

    // Runs the coroutine to its end before returning, so the reference into `record` stays valid
    // for as long as the task uses it.
    Json ingest(const Json &record) { return Json(runTask(archive.ingest(received, record.get_ref<const JsonObject &>()))); }

    QString failureOf(const Json &record)
    {
        return failureMessage([&] { ingest(record); });
    }

    QString library() const { return root + "/photo-library"; }

    // Declared first because `root` and `archive` are initialised from it in this order; it is
    // also destroyed last, after the archive that works inside it.
    TempDir data;
    QString root = qpath(data / "studio");
    QString received;
    PhotoArchive archive{root};
};

TEST_F(PhotoArchiveTest, FilesTheOriginalOnceAndARecordPerTransfer)
{
    const Json first = ingest(transfer("1"));
    const QString sha = sha256Hex(photoBytes);
    EXPECT_EQ(first.at("original"), ("originals/2024-02/" + sha + ".jpg").toStdString());
    EXPECT_EQ(first.at("source").at("album"), "Отпуск");
    // The digest doubles as the duplicate group, so transfers with equal bytes fall into the same
    // group.
    EXPECT_EQ(first.at("analysis"), Json({{"status", "pending"}, {"duplicate_group_sha256", sha.toStdString()}}));
    const QString original = library() + "/originals/2024-02/" + sha + ".jpg";
    EXPECT_EQ((QFileInfo(original).permissions() & (QFile::ReadGroup | QFile::ReadOther)).toInt(), 0);
    EXPECT_EQ((QFileInfo(library() + "/records").permissions() & QFile::ExeOther).toInt(), 0);

    // A second transfer of the same photo shares the original; the same transfer again changes nothing.
    ingest(transfer("2"));
    // Repeating a transfer has to give back the stored record unchanged. The counts below confirm
    // it: three calls with two ids leave one original and two records.
    EXPECT_EQ(ingest(transfer("1")), first);
    EXPECT_EQ(QDir(library() + "/originals/2024-02").entryList(QDir::Files).size(), 1);
    EXPECT_EQ(QDir(library() + "/records").entryList(QDir::Files).size(), 2);
}

TEST_F(PhotoArchiveTest, FoldersArePrivateFromTheStartEvenWhenTheirModeCannotBeSet)
{
    // Under umask 022 a folder made with default rights would be 0755. As chmod is refused as
    // well, the 0700 expected below can come only from the mode given at creation. The umask
    // belongs to the whole process, so the old one is put back before the checks.
    const mode_t umask = ::umask(022);
    refuseModeChanges = true;
    const QString failure = failureMessage([this] { archive.folder(QStringLiteral("photo-library/originals")); });
    refuseModeChanges = false;
    ::umask(umask);

    EXPECT_EQ(failure, "Не удалось защитить архив");
    EXPECT_EQ(test::modeOf(data / "studio/photo-library"), 0700u);
}

TEST_F(PhotoArchiveTest, AnOriginalWhoseModeCannotBeSetIsNotRecorded)
{
    // Folders still get their mode here, so the run gets as far as the original itself. The
    // missing record then shows that a record is written only once its original is protected.
    refuseOriginalModeChanges = true;
    const QString failure = failureOf(transfer("1"));
    refuseOriginalModeChanges = false;

    EXPECT_EQ(failure, "Не удалось защитить оригинал");
    EXPECT_FALSE(QFileInfo::exists(library() + "/records/" + QString(39, 'a') + "1.json"));
}

TEST_F(PhotoArchiveTest, AFileInPlaceOfAnArchiveFolderIsRefused)
{
    ASSERT_TRUE(QDir().mkpath(library()));
    write(library() + "/originals", "not a folder");

    EXPECT_EQ(failureOf(transfer("1")), "Небезопасный архив");

    EXPECT_FALSE(QFileInfo::exists(library() + "/records/" + QString(39, 'a') + "1.json"));
    // Constructing an archive on a regular file is accepted; the refusal comes when a folder is
    // first asked for.
    PhotoArchive onAFile(received);
    EXPECT_EQ(failureMessage([&] { onAFile.folder("photo-library"); }), "Небезопасный корень архива");
}

TEST_F(PhotoArchiveTest, MonthFoldersAndExtensions)
{
    // Each case has its own id, as a repeated id with other metadata would be refused as a
    // conflict. A zero time means no date, and an image type without a known extension is filed as
    // ".image".
    const struct
    {
        const char *id;
        Json changes;
        QString original;
    } cases[] = {
        {"1", {{"taken", 0}}, "Без_даты/%1.jpg"},
        {"2", {{"taken", 4'102'444'800'000}}, "2100-01/%1.jpg"},
        {"3", {{"mime", "image/bmp"}}, "2024-02/%1.image"},
        {"4", {{"mime", "image/x-adobe-dng"}}, "2024-02/%1.dng"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(ingest(transfer(c.id, metadata(c.changes))).at("original"),
                  ("originals/" + c.original.arg(sha256Hex(photoBytes))).toStdString());
    }
}

TEST_F(PhotoArchiveTest, RefusesBadMetadataBeforeTouchingTheDisk)
{
    // The bounds are tested one step outside: 4102444800000 is accepted by the month test above,
    // and one millisecond more is refused here.
    const Json cases[] = {
        metadata({{"taken", 4'102'444'800'001}}),  metadata({{"taken", -1}}),
        metadata({{"media_id", 0}}),               metadata({{"batch", std::string(32, 'B')}}),
        metadata({{"original_name", std::string(181, 'n')}}), metadata({{"original_name", ""}}),
        metadata({{"mime", "text/plain"}}),        metadata({{"originals", false}}),
        Json::object(),
    };
    for (const Json &photo : cases) {
        SCOPED_TRACE(photo.dump());
        EXPECT_EQ(failureOf(transfer("1", photo)), "Недопустимые метаданные фототеки");
    }
    // The transfer's own members name the files and the digest every later step relies on.
    const Json others[] = {
        with(transfer("1"), "kind", "file"),
        with(transfer("1"), "id", "../../../" + std::string(31, 'a')),
        with(transfer("1"), "id", std::string(40, 'A')),
        with(transfer("1"), "sha256", sha256Hex(photoBytes).toUpper().toStdString()),
        with(transfer("1"), "size", 0),
        with(transfer("1"), "size", 26'214'401),
    };
    for (const Json &other : others) {
        SCOPED_TRACE(other.dump());
        EXPECT_EQ(failureOf(other), "Недопустимые метаданные фототеки");
    }
    // The library folder is created on demand, so its absence shows that the refusals came before
    // the first write.
    EXPECT_FALSE(QFileInfo::exists(library()));
}

// The original name's 180 are characters: 180 of two UTF-16 units each are taken, 181 refused.
TEST_F(PhotoArchiveTest, TheOriginalNameCountsCharacters)
{
    // Each character takes four bytes in UTF-8, so the accepted name is 720 bytes and 360 UTF-16
    // units long; a limit counted in either unit would refuse it.
    std::string name;
    for (int at = 0; at < 180; ++at)
        name += "\xF0\x9F\x93\xB7";
    EXPECT_NO_THROW(ingest(transfer("1", metadata({{"original_name", name}}))));
    EXPECT_EQ(failureOf(transfer("2", metadata({{"original_name", name + "x"}}))), "Недопустимые метаданные фототеки");
}

TEST_F(PhotoArchiveTest, NeverOverwritesWhatItStored)
{
    ingest(transfer("1"));
    // The same id with a different album: the record on disk no longer matches, and it is kept
    // rather than updated.
    Json changed = transfer("1", metadata({{"album", "Другой"}}));
    EXPECT_EQ(failureOf(changed), "Конфликт журнала фото");

    // The same transfer from another sender or for another computer is no copy of what was stored.
    for (const char *key : {"sender", "host_id"})
        EXPECT_EQ(failureOf(with(transfer("1"), key, "other")), "Конфликт журнала фото") << key;
    const QString recordFile = library() + "/records/" + QString(39, 'a') + "1.json";
    write(recordFile, "[]");
    EXPECT_EQ(failureOf(transfer("1")), "Конфликт журнала фото");

    // The replacement is ten bytes long, just like the photo, so comparing sizes would not notice
    // it; the contents have to be compared.
    write(library() + "/originals/2024-02/" + sha256Hex(photoBytes) + ".jpg", "changed!!!");
    EXPECT_EQ(failureOf(transfer("2")), "Архив изменён; не перезаписываем");

    // The stored original is still the altered one from the step above, yet the message is about
    // the received file: that file is checked against the transfer first.
    write(received, "other");
    EXPECT_EQ(failureOf(transfer("3")), "Оригинал не прошёл проверку");
}

TEST_F(PhotoArchiveTest, ACopyThatCannotBeWrittenFilesNeitherTheOriginalNorItsRecord)
{
    // A folder where the partial copy goes: the copy cannot be opened for writing.
    const QString original = archive.folder("photo-library/originals/2024-02") + "/" + sha256Hex(photoBytes) + ".jpg";
    ASSERT_TRUE(QDir().mkpath(original + ".part"));

    EXPECT_EQ(failureOf(transfer("1")), "Копия повреждена");
    EXPECT_FALSE(QFileInfo::exists(original));
    EXPECT_FALSE(QFileInfo::exists(library() + "/records/" + QString(39, 'a') + "1.json"));
}

TEST_F(PhotoArchiveTest, RefusesALinkInPlaceOfTheOriginalTheRecordOrTheirSiblings)
{
    const QString original = library() + "/originals/2024-02/" + sha256Hex(photoBytes) + ".jpg";
    const QString record = library() + "/records/" + QString(39, 'a') + "1.json";
    const struct
    {
        QString link;
        const char *failure;
    } cases[] = {
        {original, "Небезопасный файл архива"},
        {original + ".part", "Небезопасный файл архива"},
        {record, "Небезопасный журнал"},
        {record + ".tmp", "Небезопасный журнал"},
    };
    // This path does not exist, so the links dangle. An existence check that follows links would
    // report nothing there, and a write would create the target; the check after each case shows
    // that it did not.
    const QString elsewhere = qpath(data / "elsewhere");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        // Both folders are made anew in each round, since the previous round removed the whole
        // library.
        archive.folder("photo-library/originals/2024-02");
        archive.folder("photo-library/records");
        ASSERT_TRUE(QFile::link(elsewhere, c.link));

        EXPECT_EQ(failureOf(transfer("1")), c.failure);

        EXPECT_FALSE(QFileInfo::exists(elsewhere));
        QDir(library()).removeRecursively();
    }
}

TEST_F(PhotoArchiveTest, RefusesSymbolicLinks)
{
    QDir().mkpath(qpath(data / "elsewhere"));
    QDir().mkpath(library());
    ASSERT_TRUE(QFile::link(qpath(data / "elsewhere"), library() + "/records"));
    EXPECT_EQ(failureOf(transfer("1")), "Архив не должен содержать ссылки");

    // A link as the root itself and a link in the path above the root are refused with different
    // messages, so the two cases are kept apart.
    ASSERT_TRUE(QFile::link(root, qpath(data / "linked-root")));
    PhotoArchive linked(qpath(data / "linked-root"));
    EXPECT_EQ(failureMessage([&] { linked.folder("photo-library"); }), "Небезопасный архив");

    std::filesystem::create_directories(data / "real" / "studio");
    ASSERT_TRUE(QFile::link(qpath(data / "real"), qpath(data / "via")));
    PhotoArchive throughLink(qpath(data / "via" / "studio"));
    EXPECT_EQ(failureMessage([&] { throughLink.folder("photo-library"); }), "Небезопасный корень архива");
    EXPECT_TRUE(QDir(qpath(data / "elsewhere")).isEmpty());
}

} // namespace
} // namespace brevanta::test
