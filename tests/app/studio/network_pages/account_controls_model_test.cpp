/*
 * Checks the account card's model in two forms: one that posts commands for another computer
 * through a relay link, and one that works on this computer's own controller with a scripted
 * agent. In the remote tests the relay's handlers read the fixture's fields at each request, so a
 * test changes hostView, jobs or commandReply and then runs an action or a refresh. A command
 * passes from the model to the relay and to a record on disk, and later job lists move its state
 * on. That record outlives the model, so a card built later on the same profile takes up where the
 * last one stopped. Several tests therefore compare the model's state, the record and the number
 * of posted commands together.
 */
#include "app/studio/network_pages/account_controls_model.h"

#include "tests/app/network/link_fixture.h"
#include "tests/support/app/link_state.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/app/scripted_agent_controller.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>

#include <filesystem>
#include <memory>

namespace brevanta {
namespace {

using test::RelayReply;
using test::RelayRequest;
using test::runTask;

const QString unavailable = QStringLiteral("Хост недоступен или занят. Пульт и сохранённые данные остаются доступны.");
const QString updateHost = QStringLiteral("Для смены аккаунта обновите основной хост.");

// The name is built from the id, so h1 is expected in the card as «ПК h1». Passing false for
// trusted gives a computer that the card must leave out.
Json host(const char *id, bool online, bool trusted = true)
{
    return Json{{"id", id}, {"name", std::string("ПК ") + id}, {"kind", "host"}, {"trusted", trusted}, {"online", online}};
}

// A computer's view at the relay: online, idle, switching and browser sign-in supported.
Json view(Json account = Json{{"email", "ana@example.com"}, {"plan", "plus"}, {"signed_in", true}, {"identity", "id-1"}})
{
    // An account passed in replaces the default whole: a test that gives only sign-in fields gets
    // a view with no email, plan or identity.
    return Json{{"online", true}, {"busy", false}, {"account_controls", true}, {"account_browser", true}, {"account", account}};
}

// A remote card on a signed-in, trusted control whose network holds the computers h1 (offline)
// and h2 (online); the relay answers each view and job list as the test sets them.
class RemoteAccountControlsTest : public test::LinkTest
{
protected:
    RemoteAccountControlsTest()
    {
        // The state is set before a card exists, since a new card picks its host from this list.
        // The untrusted h3 and the phone p9 are there to be filtered out, which leaves two of the
        // four devices.
        test::setLinkState(link, {.signedIn = true,
                                  .trusted = true,
                                  .deviceId = QStringLiteral("phone1"),
                                  .devices = JsonArray{host("h1", false), host("h2", true), host("h3", true, false),
                                                       Json{{"id", "p9"}, {"kind", "phone"}, {"trusted", true}}}});
        // The handlers look up the fields through this when a request comes, not when the route is
        // set, so a test can change an answer without installing a new route.
        relay.route("GET", "/api/hosts/*/view", [this](const RelayRequest &) { return RelayReply::json(hostView); });
        relay.route("GET", "/api/jobs", [this](const RelayRequest &) { return RelayReply::json(Json(jobs)); });
        relay.route("POST", "/api/commands", [this](const RelayRequest &) { return commandReply; });
    }

    AccountControlsModel &card() { return cardOn(link); }

    // Builds a card on the given link and returns once its first view has arrived. The new model
    // replaces the one held before, so a reference from an earlier call must not be used
    // afterwards.
    AccountControlsModel &cardOn(NetworkLink &on)
    {
        // Stands in for the confirmation dialog: it notes which action asked and gives the answer
        // held in confirmed at that moment.
        model = std::make_unique<AccountControlsModel>(on, [this](QString action) -> QCoro::Task<bool> {
            asked.append(action);
            co_return confirmed;
        });
        // The model asks for its first view unprompted, so the test only waits. This is an EXPECT
        // because a fatal ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(test::waitUntil([&] { return !model->hostView().empty(); }));
        return *model;
    }

    // One pass of the 3 s refresh.
    void refreshed()
    {
        // The count is taken before the clock moves; taken afterwards, it could already include
        // the request being waited for.
        const qsizetype before = relay.requests().size();
        clock.advance(AccountControlsModel::refreshPeriod);
        EXPECT_TRUE(test::waitUntil([&] { return relay.requests().size() > before && !model->busy(); }));
        // The timer's pass is not a task the test can await, so one more refresh is run to its end
        // before anything is checked.
        runTask(model->refresh());
    }

    // Reads the file anew at each call, so a comparison shows what is on disk and not what the
    // model holds in memory.
    Json record() const { return parseJson(readProfileFile(QStringLiteral("account-command.json")), 65536); }

    QList<RelayRequest> commands() const { return requestsTo(QStringLiteral("/api/commands")); }

    Json hostView = view();
    JsonArray jobs;
    // By default the relay accepts a command as queued. That leaves it open, and further actions
    // stay blocked until jobs lists it with an end state.
    RelayReply commandReply = RelayReply::json(Json{{"state", "queued"}});
    bool confirmed = true;
    // The actions that asked for confirmation, in order. An action that needs none leaves no
    // entry.
    QStringList asked;
    // Declared last, so it is destroyed first, while the fields its dialog callback uses and the
    // base fixture's link still exist.
    std::unique_ptr<AccountControlsModel> model;
};

TEST_F(RemoteAccountControlsTest, ChoosesTheFirstOnlineTrustedHostAndShowsItsAccount)
{
    AccountControlsModel &shown = card();
    // h1 comes first in the list but is offline, so the choice falls on h2.
    EXPECT_EQ(shown.chosenHost(), QStringLiteral("h2"));
    // An offline computer stays in the list and can still be chosen by hand; h3 and p9 are gone.
    ASSERT_EQ(shown.hosts().size(), 2u);
    EXPECT_EQ(shown.hosts()[0].name, QStringLiteral("ПК h1"));
    EXPECT_EQ(requestsTo(QStringLiteral("/api/hosts/h2/view")).size(), 1);
    EXPECT_EQ(shown.accountLine(), QStringLiteral("ana@example.com · plus"));
    EXPECT_TRUE(shown.switchEnabled());
    // The served view has account_browser set, and the action offered is the browser sign-in. The
    // local card below offers account_switch instead.
    EXPECT_EQ(shown.switchAction(), QStringLiteral("account_browser"));
    EXPECT_FALSE(shown.notes().contains(unavailable));

    shown.chooseHost(QStringLiteral("h1"));
    // chooseHost returns no task to await, so the test waits for the view request that the choice
    // sets off.
    EXPECT_TRUE(test::waitUntil([&] { return requestsTo(QStringLiteral("/api/hosts/h1/view")).size() == 1; }));
}

TEST_F(RemoteAccountControlsTest, ACommandCarriesItsKeysInOrderAndMovesWithItsJob)
{
    AccountControlsModel &shown = card();
    runTask(shown.act(QStringLiteral("account_confirm")));
    EXPECT_TRUE(asked.isEmpty()) << "a confirmation asks nothing";
    // A fatal check, because the next line indexes the list.
    ASSERT_EQ(commands().size(), 1);
    const Json body = commands()[0].json();
    std::vector<std::string> keys;
    for (const auto &item : body.items())
        keys.push_back(item.key());
    // Comparing vectors makes the order count: the same keys sorted by name would begin with
    // account_identity and fail.
    EXPECT_EQ(keys, (std::vector<std::string>{"command_id", "host_id", "project_id", "action", "text", "full_access",
                                              "account_identity"}));
    const QString commandId = QString::fromStdString(body.at("command_id").get<std::string>());
    // The id is newly made for each command, so only its form can be checked here: 40 lowercase
    // hexadecimal digits. Later checks take the value from the request or the record.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")).match(commandId).hasMatch());
    EXPECT_EQ(body.at("host_id"), "h2");
    EXPECT_EQ(body.at("project_id"), "account-control-v1");
    EXPECT_EQ(body.at("text"), "");
    EXPECT_EQ(body.at("full_access"), false);
    // The identity is the one in the view served for h2, so the command names the account that the
    // card was showing.
    EXPECT_EQ(body.at("account_identity"), "id-1");
    // The record keeps four fields and leaves out the rest of the request. Its state is already
    // the relay's answer, queued.
    EXPECT_EQ(record(), (Json{{"command_id", commandId.toStdString()}, {"host_id", "h2"}, {"action", "account_confirm"}, {"state", "queued"}}));
    EXPECT_TRUE(shown.pending());
    EXPECT_FALSE(shown.switchEnabled());
    EXPECT_FALSE(shown.confirmEnabled());

    // Called directly, past any disabled button, so it is the model itself that must turn the
    // second action away.
    runTask(shown.act(QStringLiteral("account_cancel")));
    EXPECT_EQ(commands().size(), 1) << "no second command while the first is open";

    jobs = JsonArray{Json{{"command_id", "other"}, {"state", "completed"}},
                     Json{{"command_id", commandId.toStdString()}, {"state", "completed"}}};
    runTask(shown.refresh());
    EXPECT_EQ(shown.commandState(), QStringLiteral("completed"));
    // The job's end must reach both the model and the file; if only the model moved, the next card
    // would find the command still open.
    EXPECT_EQ(record().at("state"), "completed");
    EXPECT_FALSE(shown.pending());
    EXPECT_FALSE(shown.error());
}

// A dropped connection does not tell whether the relay took the command. The model therefore keeps
// it as submitting, holds back further commands and leaves the answer to the job list, because
// sending it again could carry it out twice.
TEST_F(RemoteAccountControlsTest, AConnectionFailureStaysSubmittingUntilTheRelayListsTheJob)
{
    commandReply = RelayReply::dropped();
    AccountControlsModel &shown = card();
    runTask(shown.act(QStringLiteral("account_browser")));
    EXPECT_EQ(asked, QStringList{QStringLiteral("account_browser")});
    EXPECT_EQ(shown.error(), QStringLiteral("Действие не подтверждено. Проверьте результат; автоматически не повторяем."));
    EXPECT_EQ(shown.pendingLine(), QStringLiteral("Проверяем результат: submitting. Повторная команда не отправляется."));
    EXPECT_EQ(record().at("state"), "submitting");

    // The job list is still empty here. A missing job is no proof that the command was lost, so
    // the state must not change.
    refreshed();
    EXPECT_EQ(shown.commandState(), QStringLiteral("submitting")) << "a job the relay does not list moves nothing";

    // The generated id is taken from the record, so the listed job matches the command that was
    // sent.
    jobs = JsonArray{Json{{"command_id", record().at("command_id")}, {"state", "failed"}}};
    refreshed();
    EXPECT_EQ(shown.commandState(), QStringLiteral("failed"));
    EXPECT_EQ(shown.error(), QStringLiteral("Не удалось открыть вход на компьютере. Проверьте браузер на выбранном ПК. "
                                            "Вход автоматически не повторяется."));
    // Failed is an end state: the doubt is settled and the user may start again.
    EXPECT_TRUE(shown.switchEnabled());
}

// A command whose request never left (the computer's view unreadable when it is signed, or a
// control's signer refusing) sent nothing: it ends "not sent" and the card is free again.
TEST_F(RemoteAccountControlsTest, ACommandThatFailsBeforeItsRequestLeftIsNotSent)
{
    // card() returns after the first view has been served, so the failing route set below meets
    // the view that the action asks for.
    AccountControlsModel &shown = card();
    int failingViews = 1;
    relay.route("GET", "/api/hosts/*/view", [&](const RelayRequest &) {
        // With failingViews at 1, the first request finds 1 > 0, gets the 503 and leaves 0. The
        // next finds 0 > 0 false and gets the normal view, which is why the switch can be enabled
        // again at the end.
        return failingViews-- > 0 ? RelayReply::json(Json{{"detail", "Сервер недоступен"}}, 503) : RelayReply::json(hostView);
    });
    runTask(shown.act(QStringLiteral("account_cancel")));
    EXPECT_TRUE(commands().isEmpty());
    // Unlike the dropped connection, this outcome is certain, since nothing was posted. The
    // command can be closed at once and needs no job list.
    EXPECT_EQ(record().at("state"), "not sent");
    EXPECT_FALSE(shown.pending());
    EXPECT_EQ(shown.error(), QStringLiteral("Сервер недоступен"));
    EXPECT_TRUE(shown.switchEnabled());

    // A control not yet paired with the computer: its signer refuses before anything is posted.
    test::ProvisionedBroker broker{"phone1"};
    broker.serve();
    test::ControllerHarness controlProfile{broker.profile("control"), clock};
    NetworkLink control{linkHostFor(controlProfile), relay.baseUrl(), true, clock};
    test::setLinkState(control, {.signedIn = true, .trusted = true, .deviceId = QStringLiteral("phone1"),
                                 .devices = JsonArray{host("h2", true)}});
    // Set before the second card is built, so the first view that card loads already carries the
    // requirement.
    hostView["security_core_required"] = true;
    // Replaces the first card, so shown must not be used from here on.
    AccountControlsModel &remote = cardOn(control);
    runTask(remote.act(QStringLiteral("account_cancel")));
    EXPECT_TRUE(commands().isEmpty());
    // record() reads the fixture's own profile. This control has a directory of its own, so its
    // file is read by path.
    const Json controlRecord = parseJson(test::readText(std::filesystem::path(controlProfile.directory.toStdString()) / "account-command.json"), 65536);
    EXPECT_EQ(controlRecord.at("state"), "not sent");
    EXPECT_FALSE(remote.pending());
    EXPECT_EQ(remote.error(), QStringLiteral("Неверные данные: Пульт ещё не подключён по защищённому коду основного устройства"));
    // The model refers to control, which is local to this test, so it has to go before the link is
    // disposed and destroyed.
    model.reset();
    EXPECT_TRUE(test::disposeAndSettle(control));
}

// The card closes while the relay takes the command: the record still says what the relay
// answered or refused, and the pending "not sent" of a card gone before its request left is
// recorded too.
TEST_F(RemoteAccountControlsTest, ACommandEndingAfterItsCardWentIsRecordedAsItEnded)
{
    AccountControlsModel &shown = card();
    // The handler destroys the card while the card's own action is waiting for this very reply.
    // What the action needs to finish the record must therefore not live in the model.
    relay.route("POST", "/api/commands", [this](const RelayRequest &) {
        model.reset();
        return commandReply;
    });
    // The task is kept in a variable of its own and outlives the model. From here on shown may
    // refer to a destroyed card.
    QCoro::Task<> acting = shown.act(QStringLiteral("account_cancel"));
    runTask(std::move(acting));
    ASSERT_FALSE(model);
    // The record has moved on from submitting to the relay's answer, although no model was left to
    // take it.
    EXPECT_EQ(record().at("state"), "queued");

    AccountControlsModel &again = card();
    // The new card finds the queued command in the record and holds it open. The completed job
    // below frees it; without that, the next action would be turned away.
    EXPECT_TRUE(again.pending());
    jobs = JsonArray{Json{{"command_id", record().at("command_id")}, {"state", "completed"}}};
    runTask(again.refresh());
    // This time the card goes while the view is being fetched, which is before the post.
    relay.route("GET", "/api/hosts/*/view", [this](const RelayRequest &) {
        model.reset();
        return RelayReply::json(Json{{"detail", "Сервер недоступен"}}, 503);
    });
    QCoro::Task<> failing = again.act(QStringLiteral("account_cancel"));
    runTask(std::move(failing));
    ASSERT_FALSE(model);
    EXPECT_EQ(record().at("state"), "not sent");
    // The one command is still the first; the failed view kept the second from being posted.
    EXPECT_EQ(commands().size(), 1);

    // A refusal after the card went ends the command too, and the next card is free to act.
    relay.route("GET", "/api/hosts/*/view", [this](const RelayRequest &) { return RelayReply::json(hostView); });
    relay.route("POST", "/api/commands", [this](const RelayRequest &) {
        model.reset();
        return RelayReply::json(Json{{"detail", "Хост занят"}}, 409);
    });
    // card() runs first and waits for a working view, so only the post meets the handler that
    // destroys the model.
    QCoro::Task<> refused = card().act(QStringLiteral("account_cancel"));
    runTask(std::move(refused));
    ASSERT_FALSE(model);
    EXPECT_EQ(record().at("state"), "rejected");
    EXPECT_FALSE(card().pending());
}

// The job state unknown counts as still open: nobody can say whether the command took effect, so
// neither a refresh nor a new card may release the actions.
TEST_F(RemoteAccountControlsTest, AnUnknownJobKeepsEveryActionDisabledForGood)
{
    AccountControlsModel &shown = card();
    runTask(shown.act(QStringLiteral("account_switch")));
    jobs = JsonArray{Json{{"command_id", record().at("command_id")}, {"state", "unknown"}}};
    runTask(shown.refresh());
    EXPECT_EQ(shown.commandState(), QStringLiteral("unknown"));

    // A card made afresh on the same profile reads the record and stays pending.
    AccountControlsModel &again = card();
    // card() waits only for the view, so the state taken from the record is waited for separately.
    EXPECT_TRUE(test::waitUntil([&] { return again.commandState() == QStringLiteral("unknown"); }));
    EXPECT_FALSE(again.switchEnabled());
    EXPECT_FALSE(again.phoneCodeEnabled());
    EXPECT_FALSE(again.confirmEnabled());
    EXPECT_FALSE(again.cancelEnabled());
    EXPECT_FALSE(again.hostChoiceEnabled());
    // The disabled flags guard only the buttons; this call checks that the model refuses too, and
    // the count stays at the one earlier command.
    runTask(again.act(QStringLiteral("account_cancel")));
    EXPECT_EQ(commands().size(), 1);
}

// Job lists can be overtaken by newer ones. Two old lists are held back here, one until the first
// command has ended and one until a second command is open, and neither may undo what the record
// has learnt since.
TEST_F(RemoteAccountControlsTest, AJobListThatArrivesLateLeavesWhatTheJournalLearntSince)
{
    AccountControlsModel &shown = card();
    runTask(shown.act(QStringLiteral("account_confirm")));
    // Kept as a copy, because the record will later hold the second command's id.
    const Json first = record().at("command_id");

    // Two refreshes whose job lists, still telling of the first command running, come 5 s and
    // 10 s late (within the relay call's time limits). The second starts once the relay holds the
    // first one's list, so each list is the one its refresh asked for.
    int asked = 0;
    relay.route("GET", "/api/jobs", [first, &asked](const RelayRequest &) {
        RelayReply late = RelayReply::json(Json(JsonArray{Json{{"command_id", first}, {"state", "running"}}}));
        // The counter grows with each request, so the first list is delayed by 5 × 1 = 5 seconds
        // and the second by 5 × 2 = 10.
        late.delay = std::chrono::seconds(5 * ++asked);
        return late;
    });
    QCoro::Task<> lateRefresh = shown.refresh();
    ASSERT_TRUE(test::waitUntil([&] { return asked == 1; }));
    QCoro::Task<> laterRefresh = shown.refresh();
    ASSERT_TRUE(test::waitUntil([&] { return asked == 2; }));

    // Meanwhile the first command ends.
    relay.route("GET", "/api/jobs", [this](const RelayRequest &) { return RelayReply::json(Json(jobs)); });
    jobs = JsonArray{Json{{"command_id", first}, {"state", "completed"}}};
    // This third refresh starts after the two delayed ones but finishes before them, so the newest
    // news arrives first.
    runTask(shown.refresh());
    ASSERT_FALSE(shown.pending());
    const Json ended = record();
    // Five seconds in, the first list falls due. It still says running, which must not reopen a
    // command already recorded as completed.
    clock.advance(std::chrono::seconds(5));
    runTask(std::move(lateRefresh));
    EXPECT_EQ(record(), ended);
    EXPECT_FALSE(shown.pending());
    EXPECT_FALSE(shown.error()) << "the late list was read, not given up on";

    // And a second command is sent.
    runTask(shown.act(QStringLiteral("account_cancel")));
    const Json second = record();
    ASSERT_NE(second.at("command_id"), first);
    // At ten seconds in all, the second list arrives. It names the first command while the record
    // now belongs to the second, so it must change nothing.
    clock.advance(std::chrono::seconds(5));
    runTask(std::move(laterRefresh));
    EXPECT_EQ(record(), second);
    EXPECT_EQ(shown.commandState(), QStringLiteral("queued"));
    EXPECT_FALSE(shown.error()) << "the later list was read, not given up on";
    // Had the late list closed or replaced the open command, this action would have gone out as a
    // third post.
    runTask(shown.act(QStringLiteral("account_cancel")));
    EXPECT_EQ(commands().size(), 2) << "no third command while the second is open";
}

// An answered refusal is a known result, unlike a dropped connection: the command ends as
// rejected, the relay's own detail is shown and no job list is needed to free the card.
TEST_F(RemoteAccountControlsTest, ARefusedCommandIsRecordedRejectedWithTheRelaysDetail)
{
    commandReply = RelayReply::json(Json{{"detail", "Хост занят"}}, 409);
    AccountControlsModel &shown = card();
    runTask(shown.act(QStringLiteral("account_cancel")));
    EXPECT_EQ(shown.error(), QStringLiteral("Хост занят"));
    EXPECT_EQ(record().at("state"), "rejected");
    EXPECT_FALSE(shown.pending());
}

TEST_F(RemoteAccountControlsTest, AViewWithoutAccountControlsAsksForAnUpdateAndOffersNoSwitch)
{
    // The key is removed rather than set to false, as a host that does not know the feature would
    // leave it out. It has to happen before the card loads its first view.
    hostView.erase("account_controls");
    AccountControlsModel &shown = card();
    EXPECT_TRUE(shown.notes().contains(updateHost));
    EXPECT_FALSE(shown.switchEnabled());
    EXPECT_FALSE(shown.phoneCodeEnabled());
}

TEST_F(RemoteAccountControlsTest, AnExpiredCodeIsHiddenWhileCancellingStaysOffered)
{
    // The test clock counts milliseconds and expires_at whole seconds, hence the division.
    const qint64 now = clock.wallMs() / 1000;
    hostView = view(Json{{"signed_in", false}, {"login_pending", true}, {"user_code", "ABCD-EFGH"}, {"expires_at", now + 60}});
    AccountControlsModel &shown = card();
    EXPECT_EQ(shown.deviceCode(), QStringLiteral("ABCD-EFGH"));
    // Instead of moving the clock, the test brings the expiry back to the present second. A code
    // that ends exactly now already counts as expired, while one with 60 seconds left was shown.
    hostView["account"]["expires_at"] = now;
    runTask(shown.refresh());
    EXPECT_FALSE(shown.deviceCode());
    // Cancelling hangs on the pending sign-in and not on the code, so an expired code must not
    // take the way out with it.
    EXPECT_TRUE(shown.cancelShown());
    EXPECT_TRUE(shown.cancelEnabled());
    EXPECT_FALSE(shown.switchEnabled()) << "a pending sign-in offers no second one";
}

TEST_F(RemoteAccountControlsTest, DecliningTheDialogSendsNothingAndWritesNoJournal)
{
    confirmed = false;
    AccountControlsModel &shown = card();
    runTask(shown.act(QStringLiteral("account_switch")));
    // Shows that the dialog was reached, so the empty command list below comes from the answer and
    // not from an action that stopped earlier.
    EXPECT_EQ(asked, QStringList{QStringLiteral("account_switch")});
    EXPECT_TRUE(commands().isEmpty());
    // No record may exist either, or the next card could take a command that was never agreed to
    // for an open one.
    EXPECT_FALSE(QFile::exists(shown.journal()));
}

TEST_F(RemoteAccountControlsTest, WithoutATrustedHostNothingIsChosen)
{
    test::setLinkState(link, {.signedIn = true, .trusted = true, .deviceId = QStringLiteral("phone1"),
                              .devices = JsonArray{host("h3", true, false)}});
    // Built directly and not through card(), which waits for a view; with no host chosen, none
    // would come.
    model = std::make_unique<AccountControlsModel>(link, [](QString) -> QCoro::Task<bool> { co_return true; });
    runTask(model->refresh());
    EXPECT_FALSE(model->chosenHost());
    EXPECT_EQ(model->accountLine(), QStringLiteral("Аккаунт не подтверждён"));
    EXPECT_TRUE(model->notes().contains(unavailable));
    // h3 is online, so only its lack of trust keeps the card from asking for its view.
    EXPECT_TRUE(requestsTo(QStringLiteral("/api/hosts/h3/view")).isEmpty());
}

TEST_F(RemoteAccountControlsTest, ABadHostIdOrALinkedJournalIsAFailedRefresh)
{
    const QString failed = QStringLiteral("Не удалось проверить аккаунт. Повторите проверку связи.");
    // Put into the path of a view request, this id would climb out of /api/hosts, so it has to be
    // turned down before a request is made with it.
    test::setLinkState(link, {.signedIn = true, .trusted = true, .deviceId = QStringLiteral("phone1"),
                              .devices = JsonArray{host("../jobs", true)}});
    model = std::make_unique<AccountControlsModel>(link, [](QString) -> QCoro::Task<bool> { co_return true; });
    runTask(model->refresh());
    EXPECT_EQ(model->error(), failed);
    // The refresh stops at the bad id and does not go on to the job list.
    EXPECT_TRUE(requestsTo(QStringLiteral("/api/jobs")).isEmpty());

    // The record behind the link is well formed and says queued. If it were read through the link,
    // pending would be true, so the last check tells the two cases apart.
    test::writeText(data / "elsewhere.json", R"({"command_id":"x","host_id":"h2","action":"account_switch","state":"queued"})");
    std::filesystem::create_symlink(data / "elsewhere.json", data / "studio" / "account-command.json");
    test::setLinkState(link, {.signedIn = true, .trusted = true, .deviceId = QStringLiteral("phone1"),
                              .devices = JsonArray{host("h2", true)}});
    model = std::make_unique<AccountControlsModel>(link, [](QString) -> QCoro::Task<bool> { co_return true; });
    runTask(model->refresh());
    EXPECT_EQ(model->error(), failed);
    EXPECT_FALSE(model->pending());
}

// The local card on this computer's controller, its agent scripted.
class LocalAccountControlsTest : public test::ScriptedAgentControllerTest
{
protected:
    // Does not wait for a first read as the remote card() does; the tests run a refresh
    // themselves.
    AccountControlsModel &card()
    {
        model = std::make_unique<AccountControlsModel>(
            controller, clock,
            [](QString) -> QCoro::Task<bool> { co_return true; },
            [this](QString address) -> QCoro::Task<> {
                // Notes the address instead of starting a browser, so an empty list shows that
                // nothing was opened.
                opened.append(address);
                co_return;
            });
        return *model;
    }

    QStringList opened;
    std::unique_ptr<AccountControlsModel> model;
};

TEST_F(LocalAccountControlsTest, ShowsTheAgentAccountAndReportsAFailedRead)
{
    // The reply is scripted before the agent connects, so an account read finds its answer ready.
    agent.reply(QStringLiteral("account/read"), test::signedInAccount("ana@example.com", "pro"));
    connectAgent();
    AccountControlsModel &shown = card();
    runTask(shown.refresh());
    EXPECT_EQ(shown.accountLine(), QStringLiteral("ana@example.com · pro"));
    EXPECT_FALSE(shown.error());
    EXPECT_TRUE(shown.switchSupported());
    EXPECT_EQ(shown.switchAction(), QStringLiteral("account_switch"));
    // The local card keeps no command record, and its journal path is empty.
    EXPECT_TRUE(shown.journal().isEmpty());

    // Refusing the same method changes the script for the next read, and the reply set further
    // down changes it back.
    agent.refuse(QStringLiteral("account/read"), QStringLiteral("down"));
    runTask(shown.refresh());
    EXPECT_EQ(shown.error(), QStringLiteral("Не удалось проверить вход Codex. Проверьте подключение."));
    agent.reply(QStringLiteral("account/read"), test::signedInAccount("ana@example.com", "pro"));
    runTask(shown.refresh());
    EXPECT_FALSE(shown.error()) << "a successful read clears the failure";
}

TEST_F(LocalAccountControlsTest, AFailedActionShowsTheLocalTextUntilASuccessfulReadAndNoBrowserOpens)
{
    agent.reply(QStringLiteral("account/read"), test::signedInAccount("ana@example.com"));
    connectAgent();
    AccountControlsModel &shown = card();
    // Collects the error at each changed signal. The action's failure is shown only until the
    // following read clears it, so looking once at the end would miss it.
    std::vector<std::optional<QString>> drawn;
    QObject::connect(&shown, &AccountControlsModel::changed, [&] { drawn.push_back(shown.error()); });
    // A running task keeps the controller from changing the account.
    controller.busy = true;
    runTask(shown.act(QStringLiteral("account_switch")));
    const QString failed = QStringLiteral("Вход не завершён. Откройте браузерный вход повторно или проверьте выбранный "
                                          "аккаунт. Если идёт задача, дождитесь её завершения.");
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), std::optional<QString>(failed)), drawn.end())
        << "the card is drawn with the action's failure";
    // Both the action and the read that follows it have finished, and the later result decides
    // what stays on the card.
    EXPECT_FALSE(shown.error()) << "the read after the action succeeded and cleared it";
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(shown.busy());

    // When the read after the action fails, the card shows that failure.
    agent.refuse(QStringLiteral("account/read"), QStringLiteral("down"));
    // The action fails as before, but now the read fails too, and its text replaces the action's.
    runTask(shown.act(QStringLiteral("account_switch")));
    EXPECT_EQ(shown.error(), QStringLiteral("Не удалось проверить вход Codex. Проверьте подключение."));

    // Both actions met a busy controller and no sign-in got under way, so openLogin ends with its
    // own failure text.
    runTask(shown.openLogin());
    EXPECT_EQ(shown.error(),
              QStringLiteral("Не удалось открыть браузер. Проверьте браузер по умолчанию и повторите открытие входа."));
}

} // namespace
} // namespace brevanta
