/*
 * Checks how the attachment ids in a phone's command become files on the computer. A test fills
 * the relay's list of transfers, resolves a command against it and looks at the files, the
 * receipts and the number of downloads. Malformed ids must fail before the relay is asked, and
 * transfers that do not fit the command before content is fetched. A wrong hash must fail before a
 * receipt is sent.
 */
#include "app/network/chat_attachment_transfers.h"

#include "app/host/link_host_adapter.h"
#include "tests/app/network/transfer_fixture.h"

namespace brevanta::test {
namespace {

class ChatAttachmentTransfersTest : public TransferTest
{
protected:
    // The job id is a number here on purpose, while the resolved attachment carries it as text.
    Json command(JsonArray ids) const
    {
        return {{"type", "command"}, {"sender_id", "phone1"}, {"job_id", 12}, {"attachments", std::move(ids)}};
    }

    // Held for the whole test because the coroutine gets the host by reference.
    std::unique_ptr<LinkHost> attachmentHost = linkHostFor(controller);

    std::vector<ChatAttachment> resolve(const Json &task)
    {
        // get_ref gives a reference into `task` and not a copy. That holds because runTask
        // finishes the coroutine before returning.
        return runTask(resolveChatAttachments(link, *attachmentHost, task.get_ref<const JsonObject &>()));
    }
};

TEST_F(ChatAttachmentTransfersTest, FetchesChecksAndConfirmsEachFileInTheCommandsOrder)
{
    const QString first = idEnding('1');
    const QString second = idEnding('2');
    // The relay lists the files in the opposite order to the command, so a result in the relay's
    // order would fail.
    transfers = {transfer(second, "second", "Report.PDF"), transfer(first, "first bytes", "a \"quoted\".png")};

    const std::vector<ChatAttachment> attachments = resolve(command({first.toStdString(), second.toStdString()}));

    ASSERT_EQ(attachments.size(), 2u);
    const QString folder = controller.directory + "/chat_attachments/";
    EXPECT_EQ(attachments[0].name, "a \"quoted\".png");
    EXPECT_EQ(attachments[0].path, folder + first + "/a \"quoted\".png");
    EXPECT_EQ(fileContent(attachments[0].path), "first bytes");
    EXPECT_TRUE(attachments[0].isImage());
    EXPECT_EQ(attachments[0].senderId, "phone1");
    // The job id travels in its text form.
    EXPECT_EQ(attachments[0].jobId, "12");
    // No document worker is installed, so the PDF stays a plain file.
    EXPECT_EQ(attachments[1].documentId, std::nullopt);
    // The list is reversed, so transfers[1] holds the hash of the first file. Each receipt pairs
    // an id with the hash of that same file.
    EXPECT_EQ(receipts(), (QList<std::pair<QString, Json>>{{first, transfers[1]["sha256"]}, {second, transfers[0]["sha256"]}}));
    EXPECT_EQ(requestsTo("/api/transfers")[0].query, "host_id=dev1");

    // The same task resolved again finds its files in place and downloads nothing.
    const int downloads = contentRequests();
    EXPECT_EQ(resolve(command({first.toStdString(), second.toStdString()})).size(), 2u);
    EXPECT_EQ(contentRequests(), downloads);
}

TEST_F(ChatAttachmentTransfersTest, NoAttachmentsMeanNoRelayCall)
{
    // Three ways to have no attachments: the key is missing, the list is empty, or the value is
    // null.
    EXPECT_TRUE(resolve({{"sender_id", "phone1"}}).empty());
    EXPECT_TRUE(resolve(command({})).empty());
    EXPECT_TRUE(resolve(with(command({}), "attachments", nullptr)).empty());
    EXPECT_TRUE(relay.requests().isEmpty());
}

TEST_F(ChatAttachmentTransfersTest, RefusesMalformedIdListsBeforeAnyRelayCall)
{
    const std::string id = idEnding('1').toStdString();
    JsonArray six;
    // All six ids are well formed and different, so the length of the list is the one thing wrong
    // with it.
    for (char last : {'1', '2', '3', '4', '5', '6'})
        six.push_back(idEnding(last).toStdString());
    const struct
    {
        const char *name;
        Json attachments;
    } cases[] = {
        {"six ids", six},
        {"a repeated id", JsonArray{id, id}},
        {"upper-case hex", JsonArray{QString::fromStdString(id).toUpper().toStdString()}},
        {"a number", JsonArray{12}},
        {"not a list", id},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The command is a temporary that lives until the end of this full expression, and the
        // coroutine holds a reference into it. Keeping the task in a variable and running it later
        // would leave that reference dangling.
        EXPECT_EQ(thrownBy(resolveChatAttachments(link, *attachmentHost, with(command({}), "attachments", c.attachments).get_ref<const JsonObject &>())).message,
                  "Некорректные вложения");
    }
    EXPECT_TRUE(relay.requests().isEmpty());
}

TEST_F(ChatAttachmentTransfersTest, RefusesTransfersThatAreNotThisSendersFilesForThisComputer)
{
    const QString id = idEnding('1');
    // Apart from the unlisted case, each row changes one field of this valid transfer, so the
    // refusal can be traced to that field.
    const Json ready = transfer(id, "bytes");
    const struct
    {
        const char *name;
        JsonArray listed;
    } cases[] = {
        {"not listed", {}},
        {"another sender", {with(ready, "sender", "phone2")}},
        {"another computer", {with(ready, "host_id", "dev2")}},
        {"to a phone", {with(ready, "direction", "to_phone")}},
        {"still uploading", {with(ready, "state", "pending")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        transfers = c.listed;
        EXPECT_EQ(thrownBy(resolveChatAttachments(link, *attachmentHost, command({id.toStdString()}).get_ref<const JsonObject &>())).message,
                  "Вложение недоступно на этом компьютере");
    }
    // Checked after all the cases: the list was asked for, but no content was downloaded.
    EXPECT_EQ(contentRequests(), 0);
    // A delivered transfer is still fetched.
    transfers = {with(ready, "state", "delivered")};
    EXPECT_EQ(resolve(command({id.toStdString()})).size(), 1u);
}

TEST_F(ChatAttachmentTransfersTest, TheFolderMustBeTheProfilesOwn)
{
    const QString id = idEnding('1');
    transfers = {transfer(id, "bytes")};
    QDir().mkpath(qpath(data / "elsewhere"));
    // The attachments folder becomes a link to a real directory elsewhere. The target exists, so
    // following the link would put the file there, which the last check would notice.
    ASSERT_TRUE(QFile::link(qpath(data / "elsewhere"), controller.directory + "/chat_attachments"));

    EXPECT_EQ(thrownBy(resolveChatAttachments(link, *attachmentHost, command({id.toStdString()}).get_ref<const JsonObject &>())).message,
              "Недопустимая папка вложений");
    EXPECT_TRUE(QDir(qpath(data / "elsewhere")).isEmpty());
}

TEST_F(ChatAttachmentTransfersTest, AFailedCheckEndsTheCallWithTheFileExchangesText)
{
    const QString id = idEnding('1');
    // The listed hash is that of "other" while the content is "bytes", so the download itself
    // succeeds and the comparison fails.
    transfers = {with(transfer(id, "bytes"), "sha256", sha256Hex("other").toStdString())};

    EXPECT_EQ(thrownBy(resolveChatAttachments(link, *attachmentHost, command({id.toStdString()}).get_ref<const JsonObject &>())).message,
              "Проверка SHA-256 не пройдена");
    // A receipt would confirm to the relay a file that failed its check.
    EXPECT_TRUE(receipts().isEmpty());
}

} // namespace
} // namespace brevanta::test
