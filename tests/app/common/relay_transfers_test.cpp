/*
 * Drives a relay double over HTTPS to pin down how a file moves between the devices of an account:
 * declaring it yields an id, uploading its bytes makes it ready, and a receipt with the right
 * digest marks it delivered. TransferAccount owns the relay and its state and hands out fixed
 * tokens, and the tests reach it through send, post and items. Steps inside a test build on one
 * another, so a refused request is often followed by an accepted one that shows nothing was
 * spoiled. Shared files and dictations travel by the same upload route but have lists and
 * follow-up routes of their own.
 */
#include "local_relay/relay_world.h"
#include "tests/support/app/local_relay_names.h"

#include "tests/support/app/https_probe.h"
#include "tests/support/app/manual_clock.h"

#include "app/common/crypto.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace brevanta::test {
namespace {

// The stateful relay with anna's computer and control, and vera's tablet in another account.
struct TransferAccount
{
    // The devices must be signed in before the state is read, so that the edited copy already
    // holds them when it is restored.
    explicit TransferAccount(ManualClock &clock)
        : world(relay, clock)
    {
        relay.authority().trustInThisProcess();
        world.signIn("host-1", "Компьютер", true);
        world.signIn("phone-1", "Телефон", true);
        world.signIn("tablet-9", "Планшет", true);
        Json kept = world.state();
        // Replaces the whole token table, so the tokens signIn handed out are dropped and the
        // tests can write plain names such as token-phone.
        kept["tokens"] = {{"token-host", "host-1"}, {"token-phone", "phone-1"}, {"token-tablet", "tablet-9"}};
        // Just tablet-9 gets an entry. host-1 and phone-1 have none, and the tests count on those
        // two sharing one account.
        kept["device_accounts"] = {{"tablet-9", "vera"}};
        world.restore(kept);
    }

    // The path must have no leading slash: resolving one that starts with a slash would discard
    // the path of the base URL. The JSON content type goes out with raw file uploads too.
    ProbeReply send(const QByteArray &method, const QString &path, const QByteArray &token, const QByteArray &body = {})
    {
        return probe(relay.baseUrl().resolved(QUrl(path)), method, body,
                     {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
    }

    // An empty Json::object() still sends the two bytes {}, which the relay tells apart from no
    // body at all; the dictation test depends on that difference.
    ProbeReply post(const QString &path, const QByteArray &token, const Json &body)
    {
        return send("POST", path, token, QByteArray::fromStdString(body.dump()));
    }

    // The status is not checked here. A reply that is not JSON or has no items makes parse or at
    // throw, which fails the test.
    Json items(const QString &path, const QByteArray &token)
    {
        return Json::parse(send("GET", path, token).body.toStdString()).at("items");
    }

    // Declared before world, whose constructor takes it; members are built in this order and
    // destroyed in reverse.
    RelayDouble relay;
    RelayWorld world;
};

// Size and digest come from the content itself, so uploading the same bytes fits the declaration.
// The receiving computer and the direction are left to the caller, as a shared file has neither.
Json declaredFile(const QByteArray &content, const char *name)
{
    return Json{{"name", name}, {"size", content.size()}, {"sha256", sha256Hex(content)}};
}

// Follows one transfer through uploading, ready and delivered to its deletion, trying at each
// stage what is not allowed yet or not allowed to that device.
TEST(RelayTransfers, AFileSentToAComputerIsFetchedWholeAndConfirmedWithItsDigest)
{
    ManualClock clock;
    TransferAccount account(clock);
    const QByteArray content = "отчёт за март\n";
    Json declaration = declaredFile(content, "отчёт.txt");
    declaration.update({{"host_id", "host-1"}, {"direction", "to_host"}});
    const ProbeReply made = account.post("api/transfers", "token-phone", declaration);
    ASSERT_EQ(made.status, 200);
    const Json record = Json::parse(made.body.toStdString());
    const QString id = QString::fromStdString(record.at("id").get<std::string>());
    // The anchored pattern has to cover the whole id: 40 lowercase hex digits pass, 41 do not.
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern("[a-f0-9]{40}")).match(id).hasMatch());
    EXPECT_EQ(record.at("sender"), "phone-1");
    const QString contentPath = "api/transfers/" + id + "/content";

    EXPECT_EQ(account.items("api/transfers?host_id=host-1", "token-host").at(0).at("state"), "uploading");
    EXPECT_EQ(account.send("GET", contentPath, "token-host").status, 409) << "nothing to fetch before the upload";
    // One byte longer than declared, so both size and digest differ. The transfer survives this,
    // since the correct upload below is still accepted.
    EXPECT_EQ(account.send("PUT", contentPath, "token-phone", content + "!").status, 422) << "bytes other than declared";
    // host-1 belongs to the account and may see the transfer, so it gets 403; the tablet of
    // another account gets 404 further down.
    EXPECT_EQ(account.send("PUT", contentPath, "token-host", content).status, 403) << "only the sender uploads";
    ASSERT_EQ(account.send("PUT", contentPath, "token-phone", content).status, 200);
    EXPECT_EQ(account.items("api/transfers?host_id=host-1", "token-host").at(0).at("state"), "ready");
    EXPECT_EQ(account.items("api/transfers?host_id=host-2", "token-host"), Json::array()) << "another computer's list";

    const ProbeReply fetched = account.send("GET", contentPath, "token-host");
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, content);
    EXPECT_EQ(account.send("GET", contentPath, "token-tablet").status, 404) << "another account's device";
    const QString receipt = "api/transfers/" + id + "/receipt";
    // A wrong digest must not close the transfer: the right one is accepted a few lines below.
    EXPECT_EQ(account.post(receipt, "token-host", {{"sha256", sha256Hex("other")}}).status, 422);
    EXPECT_EQ(account.post("api/files/shared/" + id + "/receipt", "token-host", {{"sha256", record.at("sha256")}}).status, 404)
        << "not a shared file";
    ASSERT_EQ(account.post(receipt, "token-host", {{"sha256", record.at("sha256")}}).status, 200);
    // saved_on_this_device depends on who asks: for the same record host-1, which sent the
    // receipt, reads true and phone-1 reads false.
    const Json delivered = account.items("api/transfers?host_id=host-1", "token-host").at(0);
    EXPECT_EQ(delivered.at("state"), "delivered");
    EXPECT_EQ(delivered.at("saved_on_this_device"), true);
    EXPECT_EQ(account.items("api/transfers?host_id=host-1", "token-phone").at(0).at("saved_on_this_device"), false);

    // The sender can still delete after delivery, and both the content and the list entry go with
    // it.
    EXPECT_EQ(account.send("DELETE", "api/transfers/" + id, "token-phone").status, 200);
    EXPECT_EQ(account.send("GET", contentPath, "token-host").status, 404);
    EXPECT_EQ(account.items("api/transfers?host_id=host-1", "token-host"), Json::array());
}

TEST(RelayTransfers, ASharedFileIsListedForEveryDeviceOfTheAccount)
{
    ManualClock clock;
    TransferAccount account(clock);
    const QByteArray content(3000, 'x');
    const ProbeReply made = account.post("api/files/shared", "token-host", declaredFile(content, "фото.jpg"));
    const Json record = Json::parse(made.body.toStdString());
    const QString id = QString::fromStdString(record.at("id").get<std::string>());
    // The content of a shared file goes through the transfers route, while its list and receipt
    // live under api/files/shared.
    ASSERT_EQ(account.send("PUT", "api/transfers/" + id + "/content", "token-host", content).status, 200);

    const Json listed = account.items("api/files/shared", "token-phone");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("state"), "ready");
    EXPECT_EQ(listed[0].at("shared"), true);
    // Asked by phone-1, although host-1 shared the file: the right to delete is not limited to the
    // sender.
    EXPECT_EQ(listed[0].at("can_delete"), true);
    EXPECT_EQ(account.items("api/files/shared", "token-tablet"), Json::array());
    EXPECT_EQ(account.items("api/transfers?host_id=host-1", "token-host"), Json::array()) << "shared files are not sent to a device";
    ASSERT_EQ(account.post("api/files/shared/" + id + "/receipt", "token-phone", {{"sha256", record.at("sha256")}}).status, 200);
    EXPECT_EQ(account.items("api/files/shared", "token-phone")[0].at("saved_on_this_device"), true);

    // These are refused at the declaration, before an upload. The last size is 25 * 1024 * 1024 +
    // 1 = 26214401, one byte past the limit of 26214400, and no such content has to be built.
    const struct
    {
        const char *name;
        Json body;
    } refused[] = {
        {"an empty file", declaredFile({}, "пусто.txt")},
        {"a hidden name", declaredFile(content, ".скрытый")},
        {"a name with a folder", declaredFile(content, "папка/файл")},
        {"a file over 25 MiB", {{"name", "big.bin"}, {"size", 25 * 1024 * 1024 + 1}, {"sha256", sha256Hex(content)}}},
    };
    for (const auto &row : refused)
        EXPECT_EQ(account.post("api/files/shared", "token-host", row.body).status, 400) << row.name;
}

// A dictation goes from waiting to claimed to done. Each refused call is made in the state where
// it is wrong, and the state is read again to show it did not move.
TEST(RelayTransfers, ADictationWaitsForItsComputerUntilClaimedAndTellsTheRequesterItsText)
{
    ManualClock clock;
    TransferAccount account(clock);
    // Twelve bytes that are no playable sound; the upload is accepted because they fit the
    // declared size and digest.
    const QByteArray audio = "RIFF....WAVE";
    Json declaration = declaredFile(audio, "desktop-dictation.wav");
    declaration.update({{"host_id", "host-1"}, {"direction", "to_host"}, {"kind", "dictation"}});
    const Json record = Json::parse(account.post("api/transfers", "token-phone", declaration).body.toStdString());
    const QString id = QString::fromStdString(record.at("id").get<std::string>());
    // Asks the relay anew at each call, as the requesting phone, so every use sees the state of
    // that moment.
    const auto status = [&] { return Json::parse(account.send("GET", "api/dictations/" + id, "token-phone").body.toStdString()); };

    EXPECT_EQ(account.items("api/dictations?host_id=host-1", "token-host"), Json::array()) << "its audio is not there yet";
    ASSERT_EQ(account.send("PUT", "api/transfers/" + id + "/content", "token-phone", audio).status, 200);
    EXPECT_EQ(account.items("api/transfers?host_id=host-1", "token-host"), Json::array()) << "audio is no received file";
    ASSERT_EQ(account.items("api/dictations?host_id=host-1", "token-host").size(), 1u);
    EXPECT_EQ(status().at("state"), "waiting");

    EXPECT_EQ(account.post("api/dictations/" + id + "/result", "token-host", {{"text", "рано"}}).status, 409) << "not claimed";
    EXPECT_EQ(account.post("api/dictations/" + id + "/claim", "token-phone", Json::object()).status, 403) << "not its computer";
    EXPECT_EQ(account.send("POST", "api/dictations/" + id + "/claim", "token-host").status, 400) << "a claim without its body";
    EXPECT_EQ(status().at("state"), "waiting") << "the refused claim changed nothing";
    ASSERT_EQ(account.post("api/dictations/" + id + "/claim", "token-host", Json::object()).status, 200);
    EXPECT_EQ(account.items("api/dictations?host_id=host-1", "token-host"), Json::array()) << "claimed, it waits no more";
    EXPECT_EQ(status().at("state"), "claimed");
    // 1 << 20 is 1048576 characters. The refusal has to name the field, which separates it from a
    // plain bad request.
    const ProbeReply tooLong = account.post("api/dictations/" + id + "/result", "token-host", {{"text", std::string(1 << 20, 't')}});
    EXPECT_EQ(tooLong.status, 400);
    EXPECT_TRUE(tooLong.body.contains("«text»")) << tooLong.body.toStdString();
    EXPECT_EQ(account.post("api/dictations/" + id + "/result", "token-host", Json::object()).status, 400) << "neither text nor error";
    EXPECT_EQ(status().at("state"), "claimed") << "the refused results kept nothing";
    ASSERT_EQ(account.post("api/dictations/" + id + "/result", "token-host", {{"text", "купить хлеб"}}).status, 200);
    // Compares the whole object, so an extra field in the answer would fail here as well.
    EXPECT_EQ(status(), Json({{"state", "done"}, {"text", "купить хлеб"}, {"id", id}}));
    // A finished dictation cannot be claimed a second time; the conflict is 409, not 404, as its
    // id is still known.
    EXPECT_EQ(account.post("api/dictations/" + id + "/claim", "token-host", Json::object()).status, 409);
}

// A shared file is a file or photo for the whole network: a dictation names the computer it is for.
TEST(RelayTransfers, ASharedFileIsNoDictation)
{
    ManualClock clock;
    TransferAccount account(clock);
    const QByteArray audio = "RIFF....WAVE";
    Json declaration = declaredFile(audio, "dictation.wav");
    declaration["kind"] = "dictation";
    const ProbeReply refused = account.post("api/files/shared", "token-phone", declaration);
    EXPECT_EQ(refused.status, 400);
    EXPECT_TRUE(refused.body.contains("«kind»")) << refused.body.toStdString();
    EXPECT_EQ(account.items("api/files/shared", "token-phone"), Json::array()) << "nothing kept of it";

    // The same declaration with just its kind changed is accepted, which pins the refusal above on
    // the kind.
    declaration["kind"] = "photo";
    const ProbeReply photo = account.post("api/files/shared", "token-phone", declaration);
    ASSERT_EQ(photo.status, 200);
    const std::string id = Json::parse(photo.body.toStdString()).at("id").get<std::string>();
    // The id exists but belongs to a photo, so the dictation routes answer as if there were none.
    const ProbeReply claimed = account.post(QString::fromStdString("api/dictations/" + id + "/claim"), "token-host", Json::object());
    EXPECT_EQ(claimed.status, 404) << claimed.body.toStdString();
    const ProbeReply receipt = account.post(QString::fromStdString("api/files/shared/" + id + "/receipt"), "token-host", Json::object());
    EXPECT_EQ(receipt.status, 400) << "a receipt without its digest, before the file is there";
}

} // namespace
} // namespace brevanta::test
