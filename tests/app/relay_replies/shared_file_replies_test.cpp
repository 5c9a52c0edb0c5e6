#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "app/common/json_members.h"
#include "app/common/programs.h"
#include "app/network/transfer_inbox.h"
#include "app/studio/device_resources/file_exchange_page.h"
#include "app/studio/device_resources/file_exchange_page_model.h"
#include "tests/support/app/clock_drive.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"

#include <QPushButton>

#include <filesystem>

namespace brevanta::test {
namespace {

const QString saved = QStringLiteral("Файл сохранён");
const QString added = QStringLiteral("Файл добавлен в общий список вашей сети.");
// Cards of the shared list whose save button a case presses.
constexpr std::size_t pressedCards = 2;
// A list longer than this is shown by the page's model alone.
constexpr std::size_t longList = 100;

// The page «Файлы моей сети» of this computer, its list read from the relay and a file saved
// from it: a save ends saved or failed with a Russian text, a file after one the reply left
// unreadable is still listed and saved, and the receipt goes out only for a file saved whole.
class SharedFileReplyTest : public RelayReplyTest
{
protected:
    SharedFileReplyTest()
    {
        link.setStateForTest({.connected = true});
        relay.route("PUT", "/api/transfers/*/content", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
        const auto chosen = data / "note.txt";
        writeText(chosen, "file bytes");
        const auto zenity = data / "zenity";
        writeText(zenity, "#!/bin/sh\necho '" + chosen.string() + "'\n");
        std::filesystem::permissions(zenity, std::filesystem::perms::owner_all);
        Programs::setOverride(QStringLiteral("zenity"), qpath(zenity));
    }

    ~SharedFileReplyTest() override { Programs::clearOverride(QStringLiteral("zenity")); }

    static bool settled(const FileExchangePageModel &model) { return !model.refreshing() && !model.busy(); }

    // Presses a button of the page and waits for what it started to end; the page's message.
    static std::optional<QString> press(FileExchangePage &page, QPushButton *button)
    {
        FileExchangePageModel *model = page.findChild<FileExchangePageModel *>();
        button->click();
        EXPECT_TRUE(waitUntil([model] { return settled(*model); }));
        if (model->message()) {
            EXPECT_TRUE(inRussian(*model->message())) << model->message()->left(200).toStdString();
        }
        return model->message();
    }

    // The save buttons of the page's cards, in the order of its list.
    static QList<QPushButton *> saveButtons(FileExchangePage &page)
    {
        return page.findChildren<QPushButton *>(QStringLiteral("file-save"));
    }

    // The page once its first list arrived.
    std::unique_ptr<FileExchangePage> shownPage()
    {
        auto page = std::make_unique<FileExchangePage>(link, QStringLiteral("dev1"), true);
        FileExchangePageModel *model = page->findChild<FileExchangePageModel *>();
        EXPECT_TRUE(waitUntil([model] { return settled(*model); }));
        return page;
    }

    // Saves the second file of the list as its card's button does; the page's message.
    std::optional<QString> saveTheSecondFile()
    {
        const std::unique_ptr<FileExchangePage> page = shownPage();
        const QList<QPushButton *> buttons = saveButtons(*page);
        if (buttons.size() < 2) {
            ADD_FAILURE() << "the second file is not listed";
            return std::nullopt;
        }
        return press(*page, buttons[1]);
    }

    // Forgets the files saved by an earlier case, so that the next save downloads again.
    void forgetSavedFiles() { std::filesystem::remove_all(data / "studio" / "received_files"); }

    const QString secondId = QString(39, u'c') + u'2';
    const QString secondReceipt = QStringLiteral("POST /api/files/shared/%1/receipt").arg(secondId);
};

TEST_F(SharedFileReplyTest, TheSharedList)
{
    const RelayReplyRow &row = relayReplyRow("GET", "/api/files/shared");
    eachReply(row, [&](const ReplyVariant *variant) {
        forgetSavedFiles();
        const Json reply = variant ? Json::parse(variant->bytes, nullptr, false) : row.valid;
        const Json *items = jsonMember(reply, "items");
        if (items && items->is_array() && items->size() > longList) {
            // Thousands of cards take many seconds to draw under the sanitizers: the model shows them.
            FileExchangePageModel model(link, QStringLiteral("dev1"), true);
            ASSERT_TRUE(waitUntil([&model] { return settled(model); }));
            EXPECT_EQ(model.cards().size(), items->size());
            return;
        }
        const std::unique_ptr<FileExchangePage> page = shownPage();
        FileExchangePageModel *model = page->findChild<FileExchangePageModel *>();
        if (model->message()) {
            EXPECT_TRUE(inRussian(*model->message()));
        }
        const std::vector<FileExchangePageModel::Card> cards = model->cards();
        const auto second = std::find_if(cards.begin(), cards.end(), [&](const FileExchangePageModel::Card &card) {
            return jsonMemberTextForm(model->items().at(std::size_t(card.index)), "id") == secondId;
        });
        const bool secondKept = !variant || (oneReadableChange(*variant) && variant->path.starts_with("/items/0"));
        if (secondKept) {
            ASSERT_NE(second, cards.end()) << "the file after the changed one is listed";
        }
        // The changed file's card pressed, and the second file's: a change of the list as a whole
        // leaves the files as they were, and a change of the second leaves the first as it was.
        if (variant && !variant->path.starts_with("/items/"))
            return;
        takeAsked();
        const qsizetype firstPressed = variant && variant->path.starts_with("/items/1") ? 1 : 0;
        for (qsizetype pressed = firstPressed; pressed < qsizetype(pressedCards); ++pressed) {
            const QList<QPushButton *> buttons = saveButtons(*page);
            if (pressed < buttons.size())
                press(*page, buttons[pressed]);
        }
        if (secondKept) {
            EXPECT_TRUE(takeAsked().contains(secondReceipt)) << "the file after the changed one is saved";
        }
    });
}

TEST_F(SharedFileReplyTest, TheDownloadedContent)
{
    eachReply(relayReplyRow("GET", "/api/transfers/*/content"), [&](const ReplyVariant *variant) {
        forgetSavedFiles();
        takeAsked();
        const std::optional<QString> message = saveTheSecondFile();
        const bool receipt = takeAsked().contains(secondReceipt);
        EXPECT_EQ(message == saved, !variant) << "only the very content listed is saved";
        EXPECT_EQ(receipt, !variant) << "a receipt only for a file saved whole";
    });
}

TEST_F(SharedFileReplyTest, TheReceiptOfASavedFile)
{
    eachReply(relayReplyRow("POST", "/api/files/shared/*/receipt"), [&](const ReplyVariant *variant) {
        forgetSavedFiles();
        const std::optional<QString> message = saveTheSecondFile();
        if (!variant) {
            EXPECT_EQ(message, saved);
        }
        EXPECT_TRUE(message == saved || acceptedReply(variant ? variant->bytes : "{}") == false)
            << "a receipt the relay took ends the save done";
    });
}

// A file added to the shared list from the page, as the relay announces its record: the upload
// goes to the record's id, and a record without one ends the adding failed, never added.
TEST_F(SharedFileReplyTest, TheAnnouncedSharedFile)
{
    const RelayReplyRow &row = relayReplyRow("POST", "/api/files/shared");
    eachReply(row, [&](const ReplyVariant *variant) {
        const std::unique_ptr<FileExchangePage> page = shownPage();
        takeAsked();
        const std::optional<QString> message = press(*page, page->findChild<QPushButton *>(QStringLiteral("file-add")));
        const Json record = variant ? Json::parse(variant->bytes, nullptr, false) : row.valid;
        const bool named = jsonMemberTextForm(record, "id") == QString(40, u'd');
        EXPECT_EQ(message == added, named) << (message ? message->left(200).toStdString() : "no message");
        EXPECT_EQ(takeAsked().contains(QStringLiteral("PUT /api/transfers/%1/content").arg(QString(40, u'd'))), named);
    });
}

// A recording dictated on another computer, announced as a transfer: a record without its id
// ends the dictation failed in Russian, and nothing is asked of a transfer without one.
TEST_F(RelayReplyTest, TheAnnouncedDictation)
{
    relay.route("PUT", "/api/transfers/*/content", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
    const auto recording = data / "recording.wav";
    writeText(recording, "RIFF recorded audio");
    const RelayReplyRow &row = relayReplyRow("POST", "/api/transfers");
    eachReply(row, [&](const ReplyVariant *variant) {
        takeAsked();
        std::optional<QString> text;
        const bool done = succeedsOrFailsInRussian([&] {
            text = runTask(link.transcribeDesktopAudio(qpath(recording), QStringLiteral("dev2"), [] { return true; }));
        });
        const Json record = variant ? Json::parse(variant->bytes, nullptr, false) : row.valid;
        const bool named = jsonMemberTextForm(record, "id") == QString(40, u'd');
        EXPECT_EQ(done, named);
        EXPECT_EQ(takeAsked().filter(QStringLiteral("/api/dictations/")).isEmpty(), !named);
        if (!variant) {
            EXPECT_EQ(text, QStringLiteral("привет"));
        }
    });
}

// The files other devices sent this computer: a receipt the relay answers garbled leaves the
// next file still received and confirmed.
TEST_F(RelayReplyTest, TheReceiptOfAReceivedFile)
{
    relay.route("GET", "/api/transfers/*/content",
                [](const RelayRequest &) { return RelayReply::raw(200, "file bytes", "application/octet-stream"); });
    TransferInbox inbox(link, [] {});
    const QString second = QStringLiteral("POST /api/transfers/%1/receipt").arg(QString(39, u'b') + u'2');
    eachReply(relayReplyRow("POST", "/api/transfers/*/receipt"), [&](const ReplyVariant *variant) {
        std::filesystem::remove_all(data / "studio" / "received_files");
        link.setStateForTest({.connected = true});
        takeAsked();
        runTask(inbox.receiveFiles());
        EXPECT_FALSE(inbox.receivingFiles);
        if (inbox.fileError) {
            EXPECT_TRUE(inRussian(*inbox.fileError)) << inbox.fileError->left(200).toStdString();
        }
        EXPECT_TRUE(takeAsked().contains(second)) << "the file after the garbled receipt is received";
        EXPECT_EQ(inbox.fileError.has_value(), variant && !acceptedReply(variant->bytes));
    });
}

} // namespace
} // namespace brevanta::test
