/*
 * Runs the phone controls model's actions without a screen and checks the requests they post and
 * the status they leave. A test scripts the fixture's answers, calls started(), then either runs
 * an action to its end with runTask or keeps it in flight with launch. Changed answers reach the
 * model through pass(). Delays and timers follow the manual clock, so an action in flight waits
 * until the test advances it. Much of the checking concerns the command id: a retry of the same
 * task must keep it, and a changed task must get a new one.
 */
#include "app/control/local_speech.h"
#include "tests/app/studio/remote_control/phone_controls_fixture.h"
#include "tests/support/app/fake_sound.h"

#include <signal.h>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

// Adds the upload routes and shortcuts for the tasks posted to conversation c1, the one most of
// these tests send to.
class PhoneTaskTest : public PhoneControlsTest
{
protected:
    // Gives a null Json when nothing was posted, as last() must not be called on an empty list.
    Json lastTask() const
    {
        const QList<RelayRequest> posted = requestsTo("/api/conversations/c1/commands", "POST");
        return posted.isEmpty() ? Json() : posted.last().json();
    }

    int tasksPosted() const { return countOf("/api/conversations/c1/commands", "POST"); }

    // The file is closed when the function returns, so its bytes are written by the time the
    // caller uses the path.
    QString fileOf(const char *name) const
    {
        const QString path = qpath(data.path() / name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("bytes");
        return path;
    }

    // Transfer ids are the counter padded with zeros to 40 digits, so the first is 39 zeros and a
    // 1. The wildcard lets the content of each transfer be accepted without a route of its own.
    void serveUploads()
    {
        relay.route("POST", "/api/transfers", [this](const RelayRequest &) {
            return RelayReply::json({{"id", QStringLiteral("%1").arg(++uploads, 40, 10, QLatin1Char('0'))}, {"state", "pending"}});
        });
        relay.route("PUT", "/api/transfers/*/content", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
    }

    int uploads = 0;
};

TEST_F(PhoneTaskTest, ASendRetriedAfterAFailureKeepsItsIdAndRoute)
{
    conversations[QStringLiteral("c1")] = current;
    PhoneControlsModel &model = started();
    // The surrounding spaces and the line end are there to be trimmed: the posted text below is
    // the bare sentence.
    model.setComposerText(QStringLiteral("  Почини тесты \n"));
    // A gateway timeout leaves it open whether the task arrived, so the model has to hold on to
    // the id for the retry.
    commandStatus = 504;
    commandDetail = QStringLiteral("Сервер не ответил вовремя");

    runTask(model.send());
    EXPECT_EQ(model.status(), "Сервер не ответил вовремя");
    EXPECT_FALSE(model.sending());
    const Json first = lastTask();
    ASSERT_TRUE(first.is_object());
    const std::string id = first["command_id"].get<std::string>();
    EXPECT_EQ(id.size(), 32u);
    // The whole object is compared, so an extra key such as a host or folder would fail here too.
    EXPECT_EQ(first, (Json{{"command_id", id}, {"text", "Почини тесты"}, {"full_access", false}}))
        << "keys in order; no host or folder on a conversation's route";
    EXPECT_TRUE(link.accountChangeBlocked()) << "a task id is held";

    runTask(model.send());
    EXPECT_EQ(tasksPosted(), 2);
    // Two posts with one id are still one task.
    EXPECT_EQ(lastTask()["command_id"], id);

    // An edit, or the full-access choice, makes a new task.
    model.setComposerText(QStringLiteral("Почини тесты, пожалуйста"));
    // The relay still answers 504, so the new id comes from the edit and not from a change in the
    // outcome.
    runTask(model.send());
    const std::string edited = lastTask()["command_id"].get<std::string>();
    EXPECT_NE(edited, id);
    model.setFullAccess(true);
    runTask(model.send());
    EXPECT_NE(lastTask()["command_id"], edited);
    EXPECT_EQ(lastTask()["full_access"], true);

    // A refusal for good ends the id.
    commandStatus = 422;
    // Nothing was edited since the last send, so it is the 422 answer alone that clears the id.
    // The refused id is read from the posted body because the model no longer has it.
    runTask(model.send());
    EXPECT_EQ(model.commandId(), std::nullopt);
    const std::string refused = lastTask()["command_id"].get<std::string>();
    commandStatus = 200;
    // The text and the access choice are the same as in the refused send, yet the id must differ.
    runTask(model.send());
    EXPECT_NE(lastTask()["command_id"], refused);
    EXPECT_EQ(model.composerText(), "") << "a delivered task empties the composer";
    EXPECT_EQ(model.commandId(), std::nullopt);
    EXPECT_FALSE(link.accountChangeBlocked());
}

TEST_F(PhoneTaskTest, AHostsChangedFlagsMakeANewTask)
{
    conversations[QStringLiteral("c1")] = current;
    PhoneControlsModel &model = started();
    model.setFullAccess(true);
    model.setComposerText(QStringLiteral("Задача"));
    // A 500 leaves the id held for a retry, so a new id further down can only come from the
    // changed flag.
    commandStatus = 500;
    runTask(model.send());
    const Json first = lastTask();
    EXPECT_EQ(first["full_access"], true);

    // The user's choice stays on while the host withdraws its permission. The next task must go
    // out with full_access false, as the choice counts only while the host allows it.
    current["relay_full_access"] = false;
    pass();
    runTask(model.send());
    EXPECT_NE(lastTask()["command_id"], first["command_id"]);
    EXPECT_EQ(lastTask()["full_access"], false);
}

TEST_F(PhoneTaskTest, TextEditedDuringTheSendIsKept)
{
    conversations[QStringLiteral("c1")] = current;
    PhoneControlsModel &model = started();
    model.setComposerText(QStringLiteral("Первое"));
    commandDelay = 1s;
    Running<void> sending = launch(model.send());
    // The text may be edited only after the first version was posted, otherwise the test would
    // send the edit itself.
    ASSERT_TRUE(waitUntil([&] { return tasksPosted() == 1; }));
    EXPECT_TRUE(model.sending());
    // The first reply is held back by the clock, which does not move here. That this call finishes
    // shows that it returns at once and does not queue behind the first send.
    runTask(model.send());
    EXPECT_EQ(tasksPosted(), 1) << "one send at a time";

    // The composer now differs from what was sent, so the success must neither empty it nor leave
    // the model without a command id.
    model.setComposerText(QStringLiteral("Первое и второе"));
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return sending.done(); }));
    EXPECT_EQ(model.composerText(), "Первое и второе");
    EXPECT_TRUE(model.commandId().has_value());
    EXPECT_FALSE(model.sending());
}

TEST_F(PhoneTaskTest, AttachmentsAreLimitedAndBelongToTheirConversation)
{
    serveUploads();
    conversations[QStringLiteral("c1")] = current;
    PhoneControlsModel &model = started();
    chosenFile = fileOf("notes.txt");
    // The same file is attached five times. Each round creates a transfer of its own, so
    // duplicates count towards the limit.
    for (int file = 0; file < 5; ++file) {
        runTask(model.attachFile());
        // The message after << is evaluated only on failure, when the status does hold a value.
        ASSERT_EQ(model.status(), std::nullopt) << model.status()->toStdString();
    }
    ASSERT_EQ(model.attachments().size(), 5u);
    EXPECT_EQ(model.status(), std::nullopt);
    // The sixth file is refused before a transfer is created, which is why the upload counter
    // stays at 5.
    runTask(model.attachFile());
    EXPECT_EQ(model.status(), "Можно прикрепить до 5 файлов к сообщению");
    EXPECT_EQ(uploads, 5);

    // Another chat has none; back in the first one they return.
    current = folderView("c2", "pc1", "p2");
    // The attachment list follows the conversation in the view, so changing the current view and
    // refreshing is enough to switch lists.
    pass();
    EXPECT_TRUE(model.attachments().empty());
    current = folderView("c1", "pc1", "p1");
    pass();
    EXPECT_EQ(model.attachments().size(), 5u);

    // Removing one makes a new task; the task carries the transfer ids.
    model.setComposerText(QStringLiteral("Смотри файлы"));
    commandStatus = 500;
    runTask(model.send());
    const Json withFive = lastTask();
    EXPECT_EQ(withFive["attachments"].size(), 5u);
    // The id is taken from the posted task, so the removed attachment is one that it carried, and
    // four of the five remain.
    model.removeAttachment(QString::fromStdString(withFive["attachments"][0].get<std::string>()));
    // The text is unchanged, so the new id is due to the shorter attachment list.
    runTask(model.send());
    EXPECT_EQ(lastTask()["attachments"].size(), 4u);
    EXPECT_NE(lastTask()["command_id"], withFive["command_id"]);

    // A file-less send of empty text sends nothing; a cancelled choice attaches nothing quietly.
    chosenFile.reset();
    runTask(model.attachFile());
    EXPECT_EQ(model.attachments().size(), 4u);
    EXPECT_EQ(model.attachProgress(), std::nullopt);
}

TEST_F(PhoneTaskTest, AFailedUploadShowsWhy)
{
    // The upload fails at its first step, the creation of the transfer, so no route for the
    // content is needed.
    relay.route("POST", "/api/transfers", [](const RelayRequest &) {
        return RelayReply::json({{"detail", "Хранилище переполнено"}}, 507);
    });
    PhoneControlsModel &model = started();
    chosenFile = fileOf("big.bin");
    runTask(model.attachFile());
    EXPECT_EQ(model.status(), "Не удалось прикрепить файл: Хранилище переполнено");
    // The flag has to be cleared on failure as well, or the model would go on reporting an upload
    // that has ended.
    EXPECT_FALSE(model.attaching());
    EXPECT_TRUE(model.attachments().empty());
}

TEST_F(PhoneTaskTest, ASleepingComputerIsWokenFirstWhenItCanBe)
{
    // The saved choice names a folder but no conversation, and the current view answers 404. The
    // model has to resolve the folder to find c1. The file is written first because the model is
    // started from it.
    writeProfileFile("phone-selection.json", R"({"host": "pc1", "project": "p1", "conversation_id": null})");
    currentStatus = 404;
    views.clear();
    resolved = folderView("c1", "pc1", "p1");
    // Set before the view is stored under c1 below, so that both answers describe a sleeping
    // computer.
    resolved["online"] = false;
    resolveStatus = 200;
    conversations[QStringLiteral("c1")] = resolved;
    PhoneControlsModel &model = started(&waking);
    ASSERT_EQ(model.conversation(), "c1");
    QStringList progress;
    // The signal can fire repeatedly with the same progress, so a text is recorded only when it
    // differs from the last one.
    QObject::connect(&model, &PhoneControlsModel::changed, &model, [&] {
        if (model.wakeProgress() && (progress.isEmpty() || progress.last() != *model.wakeProgress()))
            progress.append(*model.wakeProgress());
    });
    model.setComposerText(QStringLiteral("Разбуди и сделай"));

    runTask(model.send());
    // A sleeping computer goes through the wake client's execute path. The guard path, used for
    // one that is awake, stays empty.
    EXPECT_EQ(waking.executed, QStringList{"pc1"});
    EXPECT_TRUE(waking.guarded.isEmpty());
    EXPECT_EQ(tasksPosted(), 1) << "delivered once";
    EXPECT_EQ(progress, (QStringList{"Ждём готовности компьютера", "Компьютер готов. Поручение передано"}));
    EXPECT_EQ(model.wakeProgress(), std::nullopt);
    EXPECT_EQ(model.composerText(), "");

    // A saved request that no longer matches its task is not posted.
    waking.deliveredId = QStringLiteral("another");
    model.setComposerText(QStringLiteral("Ещё"));
    runTask(model.send());
    // The count still includes the task delivered above, so 1 means that nothing new was posted.
    EXPECT_EQ(tasksPosted(), 1);
    EXPECT_EQ(model.status(), "Исходное поручение изменилось");
}

TEST_F(PhoneTaskTest, WakeRefusalsEndTheSendWithTheirText)
{
    conversations[QStringLiteral("c1")] = current;
    waking.refusal = QStringLiteral("Есть сохранённое поручение этому компьютеру. Сначала проверьте его доставку или отмените ожидание");
    PhoneControlsModel &model = started(&waking);
    model.setComposerText(QStringLiteral("Задача"));
    runTask(model.send());
    // The wake client is asked even though this computer needs no waking, and its refusal stops
    // the task before it is posted.
    EXPECT_EQ(waking.guarded, QStringList{"pc1"});
    EXPECT_EQ(tasksPosted(), 0);
    EXPECT_EQ(model.status(), *waking.refusal);

    // The control that cannot wake refuses a sleeping computer with the wake client's own text.
    model.dispose();
    current["online"] = false;
    PhoneControlsModel &plain = started();
    plain.setComposerText(QStringLiteral("Задача"));
    runTask(plain.send());
    EXPECT_EQ(tasksPosted(), 0);
    EXPECT_EQ(plain.status(), "Сначала проверьте удалённый запуск этого компьютера");
}

TEST_F(PhoneTaskTest, ModelChangeWatchesItsJobForThirtyPasses)
{
    PhoneControlsModel &model = started();
    // Launched and not run to its end, because it waits on timers that fire only when the loop
    // below moves the clock.
    Running<void> configuring = launch(model.configureModel(QStringLiteral("gpt-5"), QStringLiteral("high")));
    ASSERT_TRUE(waitUntil([&] { return countOf("/api/commands", "POST") == 1; }));
    const Json body = requestsTo("/api/commands", "POST").last().json();
    EXPECT_EQ(body["action"], "set_model");
    EXPECT_EQ(body["model"], "gpt-5");
    EXPECT_EQ(body["effort"], "high");
    EXPECT_TRUE(body["command_id"].get<std::string>().starts_with("model-"));
    // Read after the command was posted, so earlier job requests are left out of the difference.
    const int before = countOf("/api/jobs");
    // Forty steps leave room for the thirty passes in the test's name and still end the loop if
    // the action never finishes.
    for (int step = 0; step < 40 && !configuring.done(); ++step) {
        // The clock moves only when a timer is due within the step. Advancing before the model has
        // set its next timer would lose that pass.
        ASSERT_TRUE(waitUntil([&] { return !model.refreshing() && (configuring.done() || clock.timerDueWithin(200ms)); }));
        clock.advance(200ms);
    }
    ASSERT_TRUE(waitUntil([&] { return configuring.done(); }));
    // A lower bound, since the regular refresh may ask for jobs as well.
    EXPECT_GE(countOf("/api/jobs") - before, PhoneControlsModel::modelPasses);
    EXPECT_TRUE(model.switching()) << "the 2 s refresh goes on watching";

    // The job is tied to the change by the command id from the posted body.
    jobs = Json::array({{{"id", "j"}, {"command_id", body["command_id"]}, {"state", "failed"}}});
    pass();
    EXPECT_FALSE(model.switching());
    EXPECT_EQ(model.status(), "Не удалось открыть папку");
}

TEST_F(PhoneTaskTest, OpeningAChatNeedsItsFolderConfirmed)
{
    PhoneControlsModel &model = started();
    // The chat names its folder, but can_continue is false, so it is refused with an exception and
    // not with a status.
    EXPECT_EQ(thrownMessage(model.openSidebarChat(Json{{"id", "p2"}, {"vscode_id", "v1"}, {"can_continue", false}})),
              "Сначала подтвердите папку этого чата в Kelvaro на компьютере");
    // Here can_continue is true but the folder id is a number and not a string, which counts as
    // unconfirmed too.
    EXPECT_EQ(thrownMessage(model.continueVscodeChat(Json{{"project_id", 5}, {"can_continue", true}})),
              "Сначала подтвердите папку этого чата в Kelvaro на компьютере");
    EXPECT_EQ(countOf("/api/commands", "POST"), 0);

    // A folder the computer never confirms fails after 45 s without sending again.
    Running<bool> opening = launch(model.openSidebarChat(Json{{"id", "p2"}}));
    // 45 s take 90 steps of 500 ms, so 200 steps are ample and still bound the loop.
    for (int step = 0; step < 200 && !opening.done(); ++step) {
        // Completion is tested first because a finished opening may leave no timer due, and the
        // wait would then run out.
        ASSERT_TRUE(waitUntil([&] { return opening.done() || (!model.refreshing() && clock.timerDueWithin(500ms)); }));
        clock.advance(500ms);
    }
    ASSERT_TRUE(opening.done());
    ASSERT_TRUE(opening.state->error);
    EXPECT_EQ(thrownMessage(opening), "Открытие ещё не подтверждено. Проверьте состояние без повторной отправки");
    EXPECT_EQ(countOf("/api/commands", "POST"), 1);

    // Confirmed: the folder's job completes and the view shows it selected.
    jobs = Json::array({{{"id", "j"}, {"command_id", *model.pendingCommandId()}, {"state", "completed"}}});
    current = folderView("c2", "pc1", "p2");
    // The current view, the resolved folder and the view of pc1 must agree on c2, or the model
    // could find the old folder selected.
    resolved = current;
    resolveStatus = 200;
    views[QStringLiteral("pc1")] = current;
    pass();
    EXPECT_TRUE(runTask(model.openSidebarChat(Json{{"id", "p2"}})));
    EXPECT_EQ(countOf("/api/commands", "POST"), 1) << "the selected folder is not asked for again";
}

TEST_F(PhoneTaskTest, ApprovalsStopsAndSavedTasksGoThroughTheirRoutes)
{
    jobs = Json::array({{{"id", "job7"}, {"host_id", "pc1"}, {"state", "running"}}});
    PhoneControlsModel &model = started();
    // The boolean answer is translated for the relay: true is posted as the decision "accept".
    runTask(model.answerRequest(QStringLiteral("job7"), QStringLiteral("req1"), true));
    const QList<RelayRequest> replies = requestsTo("/api/jobs/job7/reply", "POST");
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0].json()["request_id"], "req1");
    EXPECT_EQ(replies[0].json()["decision"], "accept");

    runTask(model.stopJob(QStringLiteral("job7")));
    EXPECT_EQ(countOf("/api/jobs/job7/stop", "POST"), 1);

    // A job id becomes part of the request path, and one such as "../x" has to end in this status.
    runTask(model.answerRequest(QStringLiteral("../x"), QStringLiteral("req1"), false));
    EXPECT_EQ(model.status(), "Некорректный ответ сервера");

    // The stand-in wake client knows no saved task.
    EXPECT_EQ(runTask(model.savedTaskText(QStringLiteral("t1"))), std::nullopt);
    EXPECT_EQ(model.status(), "Не удалось прочитать сохранённое поручение");
    runTask(model.reconcileSavedTask(QStringLiteral("t1")));
    EXPECT_EQ(model.status(), "Не найдено сохранённое поручение");
    runTask(model.cancelSavedTask(QStringLiteral("t1")));
    EXPECT_EQ(model.status(), "Не найдено сохранённое поручение");
}

TEST_F(PhoneTaskTest, SavedTaskActionsShowTheirFallbacks)
{
    PhoneControlsModel &model = started(&waking);
    EXPECT_EQ(runTask(model.savedTaskText(QStringLiteral("t1"))), "Сохранённый текст");
    runTask(model.reconcileSavedTask(QStringLiteral("t1")));
    EXPECT_EQ(model.status(), "Доставка пока не подтверждена. Повторного выполнения нет");
    runTask(model.cancelSavedTask(QStringLiteral("t1")));
    EXPECT_EQ(model.status(), "Ожидание отменено. Само поручение не повторялось");
}

// A sign-out deletes the controls while a send or a folder choice waits up to 2 s for a player
// that ignores the stop: the step ends there and nothing goes to the computer.
TEST_F(PhoneTaskTest, ControlsDeletedWhileTheVoiceStopsEndTheSendAndTheFolderChoice)
{
    FakeSound sound;
    FakeSound::installVoiceRuntime(data.path());
    sound.set("FAKE_PAPLAY_MODE", "ignore-term");
    // Both steps stop the voice before they do anything else, so each is interrupted at the same
    // point, on controls built anew for the round.
    for (const bool choosing : {false, true}) {
        PhoneControlsModel &controls = started();
        controls.setComposerText(QStringLiteral("Новое поручение"));
        // The file of the previous round would satisfy the wait below at once and give the id of a
        // player that has already ended.
        QFile::remove(sound.logFile(QStringLiteral("paplay.pid")));
        // Held and not awaited, because the voice must still be speaking when the step starts.
        QCoro::Task<> saying = controls.speech().say(QStringLiteral("Ответ"));
        ASSERT_TRUE(sound.waitForLog(QStringLiteral("paplay.pid"))) << choosing;
        const pid_t player = sound.logLines(QStringLiteral("paplay.pid")).value(0).toInt();

        Running<void> step = launch(choosing ? controls.chooseDirectory(QStringLiteral("p2")) : controls.send());
        EXPECT_FALSE(step.done()) << choosing;
        // After the reset the controls reference is dangling, so the rest of the round uses only
        // the step and the player's process id.
        model->dispose();
        model.reset();
        // The wait for the player runs on the manual clock, so its 2 s limit is reached here
        // without real waiting.
        clock.advance(2s);
        EXPECT_TRUE(waitUntil([&] { return step.done(); })) << choosing;
        // Signal 0 delivers nothing and only tests whether the process exists. A zombie still
        // exists for kill, so the player must have been reaped as well as ended.
        EXPECT_TRUE(waitUntil([&] { return ::kill(player, 0) != 0; })) << choosing;
    }
    // Checked after the loop, so the counts cover both rounds.
    EXPECT_EQ(tasksPosted(), 0);
    EXPECT_EQ(countOf("/api/conversations/c1/select", "POST"), 0);
}

// Deleted while opening a chat waits for the voice to stop before its folder is chosen, the
// controls are not touched again: the opening ends unconfirmed.
TEST_F(PhoneTaskTest, ControlsDeletedWhileAChatOpensLeaveTheOpeningUnconfirmed)
{
    FakeSound sound;
    FakeSound::installVoiceRuntime(data.path());
    sound.set("FAKE_PAPLAY_MODE", "ignore-term");
    PhoneControlsModel &controls = started();
    QCoro::Task<> saying = controls.speech().say(QStringLiteral("Ответ"));
    ASSERT_TRUE(sound.waitForLog(QStringLiteral("paplay.pid")));
    const pid_t player = sound.logLines(QStringLiteral("paplay.pid")).value(0).toInt();

    // The opening has to choose folder p2 first, and that choice is what waits for the voice.
    Running<bool> opening = launch(controls.openSidebarChat(Json{{"id", "p2"}}));
    EXPECT_FALSE(opening.done());
    model->dispose();
    model.reset();
    clock.advance(2s);
    ASSERT_TRUE(waitUntil([&] { return opening.done(); }));
    // The same text as after the 45 s limit: the caller gets an exception, not a false result, and
    // is told not to send again.
    EXPECT_EQ(thrownMessage(opening), "Открытие ещё не подтверждено. Проверьте состояние без повторной отправки");
    EXPECT_TRUE(waitUntil([&] { return ::kill(player, 0) != 0; }));
    // Neither the folder choice nor an opening command may go out once the controls are gone.
    EXPECT_EQ(countOf("/api/conversations/c1/select", "POST"), 0);
    EXPECT_EQ(countOf("/api/commands", "POST"), 0);
}

} // namespace
} // namespace brevanta::test
