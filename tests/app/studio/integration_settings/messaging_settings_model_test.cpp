/*
 * Drives MessagingSettingsModel against a local HTTP double and a hand-moved clock, checking both
 * what the page would show and the exact request bodies sent. The model and the double share one
 * temporary folder, where a connection file tells the model how to reach the service. A test
 * therefore sets up the double first, then calls open(), then runs actions through act(), which
 * waits until the model is idle before anything is checked. Timer refreshes come from tick(),
 * since time stands still until a test advances the clock. Later changes to the double's status,
 * outbox or contacts reach the model with its next request.
 */
#include "app/common/programs.h"
#include "app/integrations/messaging_local_api.h"
#include "app/studio/integration_settings/messaging_settings_model.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/messaging_service_double.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>

namespace brevanta {
namespace {

using namespace std::chrono_literals;
using Field = MessagingSettingsModel::Field;
using test::MessagingServiceDouble;
using test::qpath;

// Builds an account record as the service reports it, with text sending allowed by default. Fields
// in extra win over the defaults: account("whatsapp", {{"send_text", false}}) gives a record whose
// send_text is false but whose revision is still "rev-7".
Json account(const char *id, Json extra = Json::object())
{
    Json record{{"id", id}, {"send_text", true}, {"revision", "rev-7"}};
    record.update(extra);
    return record;
}

// Holds one model with its service and clock. The model is not built by the fixture, because a
// test must first decide whether a connection file exists and what the service will answer.
class MessagingSettingsModelTest : public ::testing::Test
{
protected:
    // The page opens, and its first refresh ends.
    MessagingSettingsModel &open()
    {
        model = std::make_unique<MessagingSettingsModel>(qpath(folder.path()), clock);
        settle();
        return *model;
    }
    // The assertion needs a function returning void, so open(), which returns a reference, waits
    // through this one. A timeout here ends settle() and marks the test failed, but the calling
    // test carries on.
    void settle() { ASSERT_TRUE(test::waitUntil([this] { return !model->busy(); })); }
    template <typename Action>
    void act(Action action)
    {
        action(*model);
        settle();
    }
    // One quiet refresh of the timer.
    void tick()
    {
        // Counting the outbox requests proves that a new refresh has begun. Right after the clock
        // moves the model may still look idle, and settle() alone could end before anything was
        // asked. A request counts even when it is answered with an error, so this also works for a
        // failing outbox.
        const size_t before = service.requestsTo("/api/outbox").size();
        clock.advance(MessagingSettingsModel::refreshPeriod);
        ASSERT_TRUE(test::waitUntil([&] { return service.requestsTo("/api/outbox").size() > before; }));
        settle();
    }
    // Puts a shell script in place of systemctl, so that starting the service runs body instead of
    // touching the real system. The script needs its execute bit, which owner_all includes.
    void fakeSystemctl(const std::string &body)
    {
        const std::filesystem::path script = scripts / "systemctl";
        test::writeText(script, "#!/bin/sh\n" + body);
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        Programs::setOverride(QStringLiteral("systemctl"), qpath(script));
    }
    // The override is set through a static call and would outlast the fixture. It is cleared in
    // the destructor body, which runs before the members go, so it never points into a scripts
    // folder that has already been destroyed.
    ~MessagingSettingsModelTest() override { Programs::clearOverride(QStringLiteral("systemctl")); }

    // The order of these members matters: service is built from the path of folder, and model,
    // declared last, is destroyed first, while the clock and the folder it was given still exist.
    test::TempDir folder;
    test::TempDir scripts;
    test::ManualClock clock;
    MessagingServiceDouble service{qpath(folder.path())};
    std::unique_ptr<MessagingSettingsModel> model;
};

// Follows one page from a missing connection file, through a failed start, to a start that works.
TEST_F(MessagingSettingsModelTest, WithoutTheServiceSaysSoAndStartsIt)
{
    open();
    EXPECT_EQ(model->error(), MessagingLocalApi::notRunningText);
    EXPECT_EQ(model->statusLine(), QStringLiteral("Аккаунт не подключён"));

    // A quiet refresh that fails otherwise leaves the shown error alone.
    service.writeConnection();
    service.answer("/api/status", 500, R"({"error":"tab_limit"})");
    clock.advance(MessagingSettingsModel::refreshPeriod);
    // tick() waits for an outbox request, so this refresh, whose status request fails, is awaited
    // by its status request instead. The count of exactly 1 also shows that the opening refresh
    // sent none, having no connection file to go by.
    ASSERT_TRUE(test::waitUntil([&] { return service.requestsTo("/api/status").size() == 1 && !model->busy(); }));
    EXPECT_EQ(model->error(), MessagingLocalApi::notRunningText);

    // A systemctl that exits with an error is reported as a service that is not installed.
    fakeSystemctl("exit 1\n");
    act([](auto &page) { page.startService(); });
    EXPECT_EQ(model->error(), MessagingLocalApi::notInstalledText);

    // The unit starts the service, which writes its connection file; the page looks 1 s later.
    service.removeConnection();
    const QByteArray connection = QByteArray::fromStdString(Json{{"port", service.port()}, {"token", "service-token"}}.dump());
    // The connection file is prepared outside the model's folder, so it appears there only once
    // the fake systemctl has copied it.
    test::writeText(scripts / "connection", connection.toStdString());
    fakeSystemctl("cp '" + (scripts / "connection").string() + "' '" + (folder / "local-connection.json").string()
                  + "'\nchmod 600 '" + (folder / "local-connection.json").string() + "'\n");
    service.answer("/api/status", 200, QByteArray::fromStdString(Json{{"accounts", Json::array()}, {"providers", {{"telegram", {{"state", "ready"}, {"label", "Анна"}}}}}}.dump()));
    model->startService();
    // Due within 1 s but not within 999 ms pins the delay to the full second. The test then stands
    // inside that wait, because the manual clock does not move by itself.
    ASSERT_TRUE(test::waitUntil([&] { return clock.timerDueWithin(1s) && !clock.timerDueWithin(999ms); }));
    EXPECT_FALSE(model->error().has_value());
    // The one request is the failed one from before: the page asks nothing until the second is
    // over.
    EXPECT_EQ(service.requestsTo("/api/status").size(), 1u);
    clock.advance(1s);
    settle();
    EXPECT_FALSE(model->error().has_value());
    EXPECT_EQ(model->statusLine(), QStringLiteral("Подключён: Анна"));
}

// One action makes two requests in turn: the application parameters go to the connect address,
// then the QR code is asked for.
TEST_F(MessagingSettingsModelTest, ConnectsTelegramByQrWithTheApplicationParameters)
{
    service.writeConnection();
    open();
    model->setField(Field::ApiId, QStringLiteral(" 12345 "));
    model->setField(Field::ApiHash, QStringLiteral("  0123abcd \t"));
    act([](auto &page) { page.connectTelegram(); });
    // Both texts are trimmed, and the id goes out as a JSON number while the hash stays a string.
    EXPECT_EQ(service.requestsTo("/api/connect/telegram").back().body, R"({"api_id":12345,"api_hash":"0123abcd"})");
    EXPECT_EQ(service.requestsTo("/api/telegram/qr").back().body, "{}");
    // The hash is wiped once it has been sent, whereas the id stays in its field exactly as typed,
    // spaces included.
    EXPECT_EQ(model->field(Field::ApiHash), QString());
    EXPECT_EQ(model->field(Field::ApiId), QStringLiteral(" 12345 "));
    ASSERT_TRUE(model->qrPng());
    // fromData returns a null image for bytes it cannot decode, so this checks for a real PNG and
    // not just for some bytes.
    EXPECT_FALSE(QImage::fromData(*model->qrPng(), "PNG").isNull());
    EXPECT_EQ(model->statusLine(), QStringLiteral("Telegram на телефоне → Настройки → Устройства → Подключить устройство"));

    // Empty fields send an empty object; a text that is no number sends 0.
    model->setField(Field::ApiId, QString());
    // The hash field is already empty here, because the first connection cleared it, so emptying
    // the id leaves both fields blank.
    act([](auto &page) { page.connectTelegram(); });
    EXPECT_EQ(service.requestsTo("/api/connect/telegram").back().body, "{}");
    model->setField(Field::ApiId, QStringLiteral("abc"));
    act([](auto &page) { page.connectTelegram(); });
    // One filled field is enough to send both keys, which is why the empty hash appears here but
    // not in the request before.
    EXPECT_EQ(service.requestsTo("/api/connect/telegram").back().body, R"({"api_id":0,"api_hash":""})");
}

TEST_F(MessagingSettingsModelTest, ALoginThatAsksForThePasswordSaysSoWithBothFieldsEmpty)
{
    service.writeConnection();
    service.loginState = QStringLiteral("password_required");
    open();
    model->setField(Field::Code, QStringLiteral(" 12345 "));
    model->setField(Field::Password, QStringLiteral(" secret "));
    act([](auto &page) { page.login(); });
    // The code loses its outer spaces but the password keeps them, as a space can be part of a
    // password.
    EXPECT_EQ(service.requestsTo("/api/telegram/login").back().body, R"({"code":"12345","password":" secret "})");
    // The service accepted the request but wants a password, and the page shows that as an error.
    // Both fields are cleared even though the login is not complete.
    EXPECT_EQ(model->error(), MessagingSettingsModel::passwordText);
    EXPECT_EQ(model->field(Field::Code), QString());
    EXPECT_EQ(model->field(Field::Password), QString());
}

// Local edits must win over what the service keeps reporting until they are saved, while status
// and outbox still update around them.
TEST_F(MessagingSettingsModelTest, UnsavedEditsSurviveQuietRefreshesAndBlockSending)
{
    service.writeConnection();
    service.status["accounts"] = {account("telegram", {{"recipients", {{{"id", "@ann"}, {"title", "Ann"}}}}})};
    open();
    EXPECT_TRUE(model->permission("send_text"));
    // The record has no require_confirmation, and a missing value reads as true, so confirmation
    // is asked for unless the service says otherwise.
    EXPECT_TRUE(model->permission("require_confirmation"));
    // With nothing chosen by hand, the first recipient of the account is selected.
    EXPECT_EQ(model->selected(), QStringLiteral("@ann"));
    model->setPermission("send_text", false);
    model->removeRecipient(QStringLiteral("@ann"));
    EXPECT_FALSE(model->selected());

    // The next refresh brings a new label and an outbox item, but its account record still allows
    // send_text and lists @ann. The checks after tick() therefore tell a kept edit from one
    // overwritten by the service.
    service.status["providers"]["telegram"] = {{"state", "ready"}, {"label", "Анна"}};
    service.outbox.push_back({{"id", "s1"}, {"state", "unknown"}, {"payload", {{"account", "telegram"}, {"recipient_id", "@ann"}, {"text", "Привет"}, {"attachment_id", ""}}}});
    tick();
    EXPECT_EQ(model->outbox().size(), 1u);
    EXPECT_EQ(model->statusLine(), QStringLiteral("Подключён: Анна"));
    EXPECT_FALSE(model->permission("send_text"));
    EXPECT_TRUE(model->recipients().empty());
    EXPECT_TRUE(model->unsaved());

    // Selects a recipient again, so that the refusal below comes from the unsaved edits and not
    // from an empty selection.
    model->selectRecipient(QStringLiteral("@ann"));
    act([](auto &page) { page.send(); });
    EXPECT_EQ(model->error(), MessagingSettingsModel::unsavedText);
    // The refusal comes before any request, so no draft is left in the service.
    EXPECT_TRUE(service.requestsTo("/api/drafts").empty());
}

// Status and outbox are taken over together or not at all, so the page does not mix a new status
// with an old outbox.
TEST_F(MessagingSettingsModelTest, ARefreshWhoseOutboxFailsKeepsTheLastStatusWithTheLastOutbox)
{
    service.writeConnection();
    service.status["providers"]["telegram"] = {{"state", "ready"}, {"label", "Анна"}};
    service.outbox.push_back({{"id", "s1"}, {"state", "needs_confirmation"}, {"payload", {{"account", "telegram"}, {"recipient_id", "@ann"}, {"text", "Привет"}, {"attachment_id", ""}}}});
    open();
    ASSERT_EQ(model->statusLine(), QStringLiteral("Подключён: Анна"));
    ASSERT_EQ(model->outbox().size(), 1u);

    // The status request of the next refresh succeeds and carries the new label. Only the outbox
    // fails, and that must be enough to keep the old label on the page.
    service.status["providers"]["telegram"]["label"] = "Борис";
    service.answer("/api/outbox", 500, R"({"error":"busy"})");
    tick();
    EXPECT_EQ(model->statusLine(), QStringLiteral("Подключён: Анна"));
    EXPECT_EQ(model->outbox().size(), 1u);
}

// Walks the whole path of a message: find recipients, save the permissions, prepare a draft,
// confirm it. The order is needed, because send() refuses while edits are unsaved.
TEST_F(MessagingSettingsModelTest, SavesThePermissionsAndPreparesASendInTheServicesKeyOrder)
{
    service.writeConnection();
    service.status["accounts"] = {account("telegram")};
    open();
    model->setField(Field::Recipient, QStringLiteral("  @ann "));
    act([](auto &page) { page.resolve(); });
    EXPECT_EQ(service.requestsTo("/api/resolve/telegram").back().body, R"({"query":"@ann"})");
    act([](auto &page) { page.resolve(); });
    // The same one found through the contacts is not listed twice; another one is added.
    model->setPickContact([](JsonArray items) -> QCoro::Task<std::optional<JsonObject>> { co_return JsonObject(items.front().get_ref<const JsonObject &>()); });
    // The picker set above takes the first contact it is offered, so this list decides which one
    // is chosen.
    service.contacts = {{{"id", "@ann"}, {"title", "Ann"}}};
    act([](auto &page) { page.findContacts(); });
    // The query still comes from the recipient field, trimmed, and its @ is escaped as %40.
    EXPECT_EQ(service.requestsTo("/api/contacts/telegram").back().target, "/api/contacts/telegram?query=%40ann");
    ASSERT_EQ(model->recipients().size(), 1u);
    service.contacts = {{{"id", "+7 999"}, {"title", "Борис"}}};
    act([](auto &page) { page.findContacts(); });
    ASSERT_EQ(model->recipients().size(), 2u);
    // A recipient that is newly added also becomes the selected one.
    EXPECT_EQ(model->selected(), QStringLiteral("+7 999"));
    EXPECT_TRUE(model->unsaved());

    model->setPermission("send_file", true);
    act([](auto &page) { page.permissions(); });
    const Json saved = service.requestsTo("/api/permissions/telegram").back().json();
    std::vector<std::string> keys;
    // Reads the keys in the order they were sent. This relies on Json keeping insertion order:
    // sorted keys would put allow_any_recipient first.
    for (const auto &member : saved.items())
        keys.push_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"history_read", "download_files", "allow_any_recipient", "contacts_read", "send_text",
                                              "send_file", "require_confirmation", "expires", "recipients"}));
    // Permissions run for seven days: 7 × 24 × 3600 × 1000 = 604,800,000 ms. The service gets
    // seconds with a fraction, so a wall time of 1,500 ms would give 604,801.5. The clock has not
    // moved since the save, which makes the comparison exact.
    EXPECT_DOUBLE_EQ(saved["expires"].get<double>(), (clock.wallMs() + 604'800'000) / 1000.0);
    // Duplicates are judged by id, and the first title stays: @ann keeps the one from resolving,
    // not "Ann" from the contacts.
    EXPECT_EQ(saved["recipients"], Json::parse(R"([{"id":"@ann","title":"Получатель @ann"},{"id":"+7 999","title":"Борис"}])"));
    EXPECT_FALSE(model->unsaved());
    EXPECT_TRUE(model->permission("send_file"));
    EXPECT_EQ(model->selected(), QStringLiteral("+7 999"));

    model->setField(Field::Message, QStringLiteral(" Счёт "));
    act([](auto &page) { page.send(); });
    // The draft must name the revision of the permissions it was prepared under. It is read from
    // the service's record after the save, so the check holds whatever revision the save left
    // there.
    const Json revision = service.status["accounts"][0]["revision"];
    // The message keeps its outer spaces, unlike the recipient query.
    EXPECT_EQ(service.requestsTo("/api/drafts").back().json(),
              Json({{"account", "telegram"}, {"recipient_id", "+7 999"}, {"text", " Счёт "}, {"attachment_id", ""}, {"permission_revision", revision}}));
    EXPECT_EQ(model->field(Field::Message), QString());
    ASSERT_EQ(model->outbox().size(), 1u);
    EXPECT_EQ(MessagingSettingsModel::outboxLines(model->outbox()[0]),
              (QStringList{QStringLiteral("telegram → +7 999"), QStringLiteral(" Счёт "), QStringLiteral("Ожидает вашего подтверждения")}));

    // Confirming posts the item's id, escaped for the path.
    service.outbox[0]["id"] = "send 1/x";
    // The model has to learn the new id before it can confirm it. The slash must become %2F, or it
    // would split the id into two path segments.
    tick();
    act([](auto &page) { page.confirm(0); });
    EXPECT_EQ(service.requestsTo("/api/confirm/send%201%2Fx").size(), 1u);
    EXPECT_EQ(model->outbox()[0]["state"], "sent");
}

// Edits belong to the messenger they were made for and must not carry over to another one.
TEST_F(MessagingSettingsModelTest, SwitchingTheMessengerDropsEditsAndTheSelection)
{
    service.writeConnection();
    service.status["accounts"] = {account("telegram", {{"recipients", {{{"id", "@ann"}, {"title", "Ann"}}}}}),
                                  account("whatsapp", {{"send_text", false}, {"require_confirmation", false}})};
    open();
    model->setPermission("contacts_read", true);
    model->setField(Field::Recipient, QStringLiteral("+7999"));
    model->chooseMessenger(QStringLiteral("whatsapp"));
    EXPECT_FALSE(model->unsaved());
    EXPECT_FALSE(model->selected());
    EXPECT_EQ(model->field(Field::Recipient), QString());
    EXPECT_FALSE(model->permission("contacts_read"));
    EXPECT_FALSE(model->permission("send_text"));
    // An explicit false beats the default of true used for a missing value.
    EXPECT_FALSE(model->permission("require_confirmation"));
    model->chooseMessenger(QStringLiteral("telegram"));
    // Coming back selects the first recipient afresh from the account record.
    EXPECT_EQ(model->selected(), QStringLiteral("@ann"));
    EXPECT_TRUE(model->permission("send_text"));
}

TEST_F(MessagingSettingsModelTest, ADownloadNamesTheChatOfTheLastSearch)
{
    service.writeConnection();
    service.status["accounts"] = {account("telegram", {{"history_read", true},
                                                       {"download_files", true},
                                                       {"recipients", {{{"id", "@ann"}, {"title", "Ann"}}, {{"id", "@bob"}, {"title", "Bob"}}}}})};
    service.history = {{{"message_id", 41}, {"date", "2026-12-01"}, {"text", "Счёт во вложении"}, {"attachment", {{"name", "счёт.pdf"}, {"media_id", "m1"}}}},
                       {{"message_id", 42}, {"text", "Спасибо"}, {"attachment", nullptr}}};
    open();
    ASSERT_TRUE(model->canSearch());
    model->setField(Field::Search, QStringLiteral(" счёт "));
    act([](auto &page) { page.search(); });
    // With no chat chosen, the search uses the selected recipient, here the first one. The query
    // is trimmed.
    EXPECT_EQ(service.requestsTo("/api/history/telegram").back().body,
              QByteArray(R"({"account":"telegram","recipient_id":"@ann","query":"счёт","limit":10})"));
    ASSERT_EQ(model->results().size(), 2u);
    // A result is headed by its attachment's name when it has one, and by its text otherwise. A
    // missing date leaves its place before the dot empty, as the second result shows.
    EXPECT_EQ(MessagingSettingsModel::resultLines(model->results()[0]),
              std::make_pair(QStringLiteral("счёт.pdf"), QStringLiteral("2026-12-01 · сообщение 41")));
    EXPECT_EQ(MessagingSettingsModel::resultLines(model->results()[1]), std::make_pair(QStringLiteral("Спасибо"), QStringLiteral(" · сообщение 42")));

    // Changing the recipient after the search keeps the results. The download must still name
    // @ann, because message 41 was found in that chat.
    model->selectRecipient(QStringLiteral("@bob"));
    EXPECT_EQ(model->results().size(), 2u);
    act([](auto &page) { page.download(0); });
    EXPECT_EQ(service.requestsTo("/api/download/telegram").back().body,
              QByteArray(R"({"account":"telegram","recipient_id":"@ann","message_id":41,"media_id":"m1"})"));
    EXPECT_EQ(model->downloadNotice(), QStringLiteral("Скачано в Kelvaro: счёт.pdf"));

    // Another search chat clears the results and the notice.
    model->chooseSearchChat(QStringLiteral("@ann"));
    EXPECT_TRUE(model->results().empty());
    EXPECT_EQ(model->downloadNotice(), QString());
}

TEST_F(MessagingSettingsModelTest, UploadsAChosenFileOfAtMost25MiB)
{
    service.writeConnection();
    open();
    const std::filesystem::path large = scripts / "Отчёт (итог).bin";
    test::writeText(large, "x");
    // Growing the file by resizing saves writing the content. The limit is 25 × 1024 × 1024 =
    // 26,214,400 bytes, so this file is one byte over it.
    std::filesystem::resize_file(large, 26'214'401);
    // Shared with the chooser below, so the test can change the answer after handing the chooser
    // to the model.
    auto chosen = std::make_shared<std::optional<QString>>(qpath(large));
    model->setChooseFile([chosen]() -> QCoro::Task<std::optional<QString>> {
        // Moves out of a copy, so that the shared path is still there when the chooser is opened
        // again.
        std::optional<QString> path = *chosen;
        co_return std::move(path);
    });
    act([](auto &page) { page.chooseFile(); });
    EXPECT_EQ(model->error(), MessagingSettingsModel::fileTooLargeText);
    EXPECT_TRUE(service.requestsTo("/api/attachments").empty());

    std::filesystem::resize_file(large, 26'214'400);
    act([](auto &page) { page.chooseFile(); });
    EXPECT_FALSE(model->error().has_value());
    ASSERT_EQ(service.requestsTo("/api/attachments").size(), 1u);
    const auto upload = service.requestsTo("/api/attachments").back();
    EXPECT_EQ(upload.body.size(), 26'214'400);
    // The name travels as percent-encoded UTF-8: О becomes %D0%9E and the space %20, while the
    // parentheses stay as they are.
    EXPECT_EQ(upload.target, "/api/attachments?name=%D0%9E%D1%82%D1%87%D1%91%D1%82%20(%D0%B8%D1%82%D0%BE%D0%B3).bin");
    ASSERT_TRUE(model->staged());
    EXPECT_EQ(model->staged()->at("name"), "Отчёт (итог).bin");

    // Cancelling the chooser changes nothing.
    chosen->reset();
    act([](auto &page) { page.chooseFile(); });
    // An empty answer from the chooser keeps the file staged earlier and uploads nothing.
    EXPECT_TRUE(model->staged());
    EXPECT_EQ(service.requestsTo("/api/attachments").size(), 1u);
}

TEST_F(MessagingSettingsModelTest, AnEmptyAccountRecordLeavesNothingToSaveOrRevoke)
{
    service.writeConnection();
    open();
    EXPECT_TRUE(model->accountEmpty());
    EXPECT_FALSE(model->canSearch());
    // No record at all counts as empty. Once the service reports one, the next refresh is enough
    // to change that.
    service.status["accounts"] = {account("telegram")};
    tick();
    EXPECT_FALSE(model->accountEmpty());
}

} // namespace
} // namespace brevanta
