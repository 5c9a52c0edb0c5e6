/*
 * Drives a resource executor from a signed command frame to its replies, its signed result and the
 * journal record it keeps under its actions folder. A frame is built either by a requester's
 * request or by signedFrame, then handed over with deliver or receive; an admitted frame answers
 * accepted and then a final state. The fixture's replies vector collects across runs, so a test
 * that reads replies.back() or counts replies clears it between runs. Two derived fixtures add a
 * second computer that takes power actions from a network member, and voice messages played
 * through a fake player. Much of the checking concerns what changes between admission and the
 * signed result: settings, pairing, the link's state or the clock.
 */
#include "tests/app/resources/resource_executor_fixture.h"

#include "app/common/private_files.h"

#include <gtest/gtest.h>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

// For each road the request makes a full round trip, then the very frame that was delivered is
// given to the executor again, with its journal record first intact and later replaced.
TEST_F(ResourceExecutorTest, AFolderPageIsAnsweredSignedAndAnsweredAgainFromItsJournal)
{
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        // Both vectors belong to the fixture. Left uncleared, the reply count and delivered[0]
        // below would refer to the previous road.
        replies.clear();
        delivered.clear();
        const Json root = grantFolder(*road.executor, {"a.txt", "b.txt"});
        // The id is chosen here because it is also the journal's file name, <id>.json, which the
        // test reads and later overwrites.
        const QString id = QString("resource-page-") + road.name + "-0001";
        const auto [page, failure] = run(road.requester->request(road.target, "file.list", {{"resource", root}}, id));
        ASSERT_EQ(failure, "");
        ASSERT_EQ(page.at("entries").size(), 2u);
        EXPECT_EQ(page.at("entries")[0].at("name"), "a.txt");
        ASSERT_EQ(replies.size(), 2u);
        // The first reply is compared whole, so an added or missing key fails the test just as a
        // wrong value does.
        EXPECT_EQ(replies[0], Json({{"type", "job_state"}, {"job_id", 7}, {"state", "accepted"}, {"detail", ""},
                                    {"response_kind", "resource-result-v1"}}));
        EXPECT_EQ(replies[1].at("state"), "completed");
        const Json result = resultOf(replies[1]);
        // The result travels the other way, so its sender is the frame's target and its target the
        // frame's sender.
        EXPECT_EQ(result.at("sender"), road.target.toStdString());
        EXPECT_EQ(result.at("target"), road.sender.toStdString());
        EXPECT_EQ(result.at("error"), "");
        const Json journal = readJsonFile((actions(*road.executor) + "/" + id + ".json").toStdString());
        EXPECT_EQ(journal.at("state"), "completed");
        // The journal folder is open to its owner alone.
        EXPECT_EQ(test::modeOf(actions(*road.executor).toStdString()), 0700u);
        EXPECT_FALSE(road.executor->busy());

        // The same frame again answers the stored result; the folder is not listed again.
        std::filesystem::remove_all(std::filesystem::path(runTask(road.executor->local().settings())["roots"].back()["path"].get<std::string>()));
        // With the folder removed a new listing could not give the same entries. Equality with the
        // whole earlier reply, signed detail included, therefore shows that the stored record was
        // sent.
        const std::vector<Json> again = deliver(*road.executor, delivered[0]);
        ASSERT_EQ(again.size(), 2u);
        EXPECT_EQ(again[0].at("state"), "accepted");
        EXPECT_EQ(again[1], replies[1]);

        // A run that never stored its result, or stored one that is no signed record, is never run
        // again and never replayed as done.
        const Json unreplayable[] = {Json{{"digest", journal.at("digest")}, {"state", "attempted"}},
                                  Json{{"digest", journal.at("digest")}, {"state", "completed"}, {"signed", nullptr}},
                                  Json{{"digest", journal.at("digest")}, {"state", "completed"}, {"signed", "signed"}},
                                  Json{{"digest", journal.at("digest")}, {"state", "completed"}, {"signed", {{"body", "e30="}}}}};
        // Each record keeps the true digest, so the request still counts as the same one and only
        // the state or the signed value decides. The last record has a body but no signature.
        for (const Json &record : unreplayable) {
            writeStateFile(actions(*road.executor) + "/" + id + ".json", QByteArray::fromStdString(plainJson(record)), ".new");
            const std::vector<Json> unconfirmed = deliver(*road.executor, delivered[0]);
            ASSERT_EQ(unconfirmed.size(), 2u) << record.dump();
            // The state is unknown, not failed: the record shows that a run began, but not how it
            // ended.
            EXPECT_EQ(unconfirmed[1].at("state"), "unknown") << record.dump();
            EXPECT_EQ(unconfirmed[1].at("detail"), "Предыдущий запуск не подтверждён; повторного воспроизведения нет")
                << record.dump();
        }
    }
}

TEST_F(ResourceExecutorTest, ADamagedSettingsFileFailsTheActionWithoutNamingItsPath)
{
    const Road &road = roads[0];
    const Json root = grantFolder(*road.executor, {"a.txt"});
    // The text is valid JSON but a list, not the object that settings are. It is written after
    // grantFolder, because the granted root is itself kept in the settings.
    writeStateFile(road.executor->local().config(), "[]", ".new");
    const auto [page, failure] = run(road.requester->request(road.target, "file.list", {{"resource", root}},
                                                             QStringLiteral("resource-damaged-0001")));
    // The requester puts its own prefix before the executor's error, while the signed result below
    // holds the bare error. Exact comparison of both leaves no room for a file path.
    EXPECT_EQ(failure, DeviceResources::deviceRefused + "Настройки доступа повреждены");
    // Two replies mean that the frame was admitted and the failure came from running the action.
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].at("state"), "failed");
    EXPECT_EQ(resultOf(replies[1]).at("error"), "Настройки доступа повреждены");
}

TEST_F(ResourceExecutorTest, FramesOutOfContextAreRefusedBeforeAnyJournal)
{
    // The clock counts in milliseconds and the intent in whole seconds, hence the division.
    const std::int64_t now = clock.wallMs() / 1000;
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        Json reordered = signedFrame(road);
        // Only the place of version changes, not its value. The text has to follow the signed body
        // in key order too.
        Json reorderedText = executorParsedText(reordered.at("text"));
        reorderedText.erase("version");
        reorderedText["version"] = 1;
        reordered["text"] = goJson(reorderedText);
        Json noAccess = signedFrame(road);
        noAccess.erase("full_access");
        Json fullAccess = signedFrame(road);
        fullAccess["full_access"] = true;
        Json otherProject = signedFrame(road);
        otherProject["project_id"] = "resource-native-v2";
        Json otherCommand = signedFrame(road);
        otherCommand["command_id"] = "resource-other-000001";
        // The frames prepared above are altered after signing; changes handed to signedFrame go
        // into the intent itself. Each case departs from an acceptable frame in one respect. The
        // id resource-abc-15 is exactly 15 characters long, which is too short.
        std::vector<std::pair<std::string, Json>> cases{
            {"id of 15", signedFrame(road, {{"id", "resource-abc-15"}})},
            {"reordered text", reordered},
            {"full access absent", noAccess},
            {"full access", fullAccess},
            {"other project", otherProject},
            {"another command id", otherCommand},
        };
        if (road.sender == "dev1") {
            // An intent has exactly ten keys. The added note makes eleven here, and leaving out
            // value makes nine in the next case.
            cases.push_back({"an eleventh key", signedFrame(road, {{"note", "x"}})});
            cases.push_back({"nine keys", signedFrame(road, Json::object(), {"value"})});
            cases.push_back({"version 2", signedFrame(road, {{"version", 2}})});
            cases.push_back({"another kind", signedFrame(road, {{"kind", "desktop-result"}})});
            cases.push_back({"another network", signedFrame(road, {{"network", "net2"}})});
            // Signed by the frame's sender in another paired device's name.
            cases.push_back({"another sender", signedFrame(road, {{"sender", "dev9"}})});
            // This intent lives 29 seconds, well within the permitted length, so only its end one
            // second ago can refuse it.
            cases.push_back({"expired", signedFrame(road, {{"issued", now - 30}, {"expires", now - 1}})});
            cases.push_back({"unknown action", signedFrame(road, {{"action", "file.read"}})});
            cases.push_back({"path id", signedFrame(road, {{"id", "../x"}})});
            cases.push_back({"other target", signedFrame(road, {{"target", "dev7"}})});
            // From now - 1 to now + 45 is 46 seconds. The intent is already valid and not yet
            // expired, so its length alone is at fault.
            cases.push_back({"46 s", signedFrame(road, {{"issued", now - 1}, {"expires", now + 45}})});
            // The life is only 24 seconds, which leaves the start six seconds in the future as the
            // reason for refusal.
            cases.push_back({"issued ahead", signedFrame(road, {{"issued", now + 6}, {"expires", now + 30}})});
        }
        for (const auto &[name, frame] : cases) {
            const std::vector<Json> answered = deliver(*road.executor, frame);
            // An expectation and the continue below, in place of an assertion, let the remaining
            // cases run after a missing answer and keep answered[0] from being read on an empty
            // vector.
            EXPECT_EQ(answered.size(), 1u) << name;
            if (answered.empty())
                continue;
            EXPECT_EQ(answered[0].at("state"), "failed") << name;
            EXPECT_EQ(answered[0].at("detail"), "resource_context_denied") << name;
            EXPECT_EQ(answered[0].at("job_id"), "job-9") << name;
        }
        // This has to come before the spaced frame below, which is admitted and so may leave a
        // journal of its own.
        EXPECT_FALSE(journaled(*road.executor));

        // The text may differ from the signed body in white space alone.
        Json spaced = signedFrame(road);
        spaced["text"] = executorParsedText(spaced.at("text")).dump(2);
        const std::vector<Json> answered = deliver(*road.executor, spaced);
        ASSERT_EQ(answered.size(), 2u);
        EXPECT_EQ(answered[1].at("state"), "completed");
    }

    // This device's own signature on an intent from itself.
    const Road self{"self", &fromControl, &onControl, "ctl", "ctl"};
    // Requester and executor are the same device here, so the signature is genuine and the refusal
    // rests on the sender being the target.
    const Json fromItself = signedFrame(self);
    const std::vector<Json> ownIntent = deliver(onControl, fromItself);
    ASSERT_EQ(ownIntent.size(), 1u);
    EXPECT_EQ(ownIntent[0].at("detail"), "resource_context_denied");
    EXPECT_FALSE(QFile::exists(actions(onControl) + "/" + fromItself.at("command_id").get<QString>() + ".json"));

    Json forged = signedFrame(roads[1]);
    Json otherBody = executorParsedText(forged.at("security"));
    // An Ed25519 signature is 64 bytes, so this one has the right length and fails on its content.
    // The body stays as it was signed.
    otherBody["signature"] = base64Encode(QByteArray(64, 'x'));
    forged["security"] = plainJson(otherBody);
    EXPECT_EQ(deliver(onControl, forged)[0].at("detail"), "resource_signature_denied");
    Json stranger = signedFrame(roads[1]);
    // Only the outer sender_id changes. An unpaired sender gets the pairing message, not the
    // context refusal that a wrong name inside the intent gets.
    stranger["sender_id"] = "dev9";
    EXPECT_EQ(deliver(onControl, stranger)[0].at("detail"), "Подключите устройство по его защищённому коду");
    Json broken = signedFrame(roads[0]);
    // Text that does not parse must still bring a failed reply, so that the sender is not left
    // waiting.
    broken["text"] = "{";
    EXPECT_EQ(deliver(onComputer, broken)[0].at("state"), "failed");
}

TEST_F(ResourceExecutorTest, NetworkPowerAdmitsNoFileActionFromAnUnpairedSender)
{
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        Json stranger = signedFrame(road);
        stranger["sender_id"] = "dev9";
        // The refusal given before network power is switched on is the yardstick: the answer
        // afterwards must carry the same detail.
        const std::vector<Json> without = deliver(*road.executor, stranger);
        ASSERT_EQ(without.size(), 1u);

        // Network power widens who may ask for a power action, and nothing else.
        allow(*road.executor, {{"power_network_enabled", true}});
        const std::vector<Json> with = deliver(*road.executor, stranger);

        ASSERT_EQ(with.size(), 1u);
        EXPECT_EQ(with[0].at("state"), "failed");
        EXPECT_EQ(with[0].at("detail"), without[0].at("detail"));
        // The wording depends on the executor: the one that ctl sends to passes on the code
        // peer_not_enrolled, the other asks for the device to be paired.
        EXPECT_EQ(with[0].at("detail"), road.sender == "ctl" ? "Защищённая привязка: peer_not_enrolled"
                                                             : "Подключите устройство по его защищённому коду");
        EXPECT_FALSE(journaled(*road.executor));
    }
}

TEST_F(ResourceExecutorTest, AFrameWhoseSignedPartsAreNoJsonObjectsIsRefused)
{
    // A null text means that the key is removed from the frame. The two error texts mark two
    // stages: a key that is missing or holds no string gives no JSON to parse, while a list parses
    // but is not an object.
    const struct
    {
        const char *name;
        const char *key;
        Json text;
        const char *detail;
    } cases[] = {
        {"security absent", "security", nullptr, "Некорректный JSON: security"},
        {"security as a number", "security", 5, "Некорректный JSON: security"},
        {"security as a list", "security", "[]", "Ожидался JSON-объект: security"},
        {"text absent", "text", nullptr, "Некорректный JSON: text"},
        {"text as a list", "text", "[1]", "Ожидался JSON-объект: text"},
    };
    for (const Road &road : roads) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(road.name) + ": " + c.name);
            Json frame = signedFrame(road);
            if (c.text.is_null())
                frame.erase(c.key);
            else
                frame[c.key] = c.text;

            const std::vector<Json> answered = deliver(*road.executor, frame);

            ASSERT_EQ(answered.size(), 1u);
            EXPECT_EQ(answered[0].at("state"), "failed");
            EXPECT_EQ(answered[0].at("detail"), c.detail);
        }
        // Checked once after all five cases, so a journal left by any one of them would show here.
        EXPECT_FALSE(journaled(*road.executor));
    }
}

TEST_F(ResourceExecutorTest, AKnownIdForAnotherRequestAndAJournalThatFailsAreRefused)
{
    const Road &road = roads[0];
    const QString id = QStringLiteral("resource-known-000001");
    // This run leaves the journal that the first case meets: the same id arriving with another
    // value.
    ASSERT_EQ(deliver(*road.executor, signedFrame(road, {{"id", id}})).back().at("state"), "completed");
    const std::filesystem::path folder = actions(*road.executor).toStdString();
    const struct
    {
        const char *name;
        Json changes;
        // A folder planted in the place of a file the executor writes or reads.
        std::string planted;
        const char *detail;
    } cases[] = {
        {"the known id with another value", {{"id", id}, {"value", R"({"other":1})"}}, "", "action_id_changed"},
        {"a journal that cannot be read", {{"id", "resource-unread-0001"}}, "resource-unread-0001.json",
         "resource_admission_failed"},
        {"a result that cannot be journaled", {{"id", "resource-unkept-0001"}}, "resource-unkept-0001.json.new",
         "resource_admission_failed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A directory cannot be read or replaced as a file. Under the name <id>.json it makes the
        // journal unreadable; under <id>.json.new it blocks the file through which a new record is
        // written.
        if (!c.planted.empty())
            std::filesystem::create_directories(folder / c.planted);

        const std::vector<Json> answered = deliver(*road.executor, signedFrame(road, c.changes));

        ASSERT_FALSE(answered.empty());
        // Only the last reply is checked, since the cases may fail at different points and so
        // after a different number of replies.
        EXPECT_EQ(answered.back().at("state"), "failed");
        EXPECT_EQ(answered.back().at("detail"), c.detail);
    }
    // The known id's journal still holds its first result.
    EXPECT_EQ(readJsonFile(folder / (id.toStdString() + ".json")).at("state"), "completed");
}

TEST_F(ResourceExecutorTest, OneFrameAtATime)
{
    const Json frame = signedFrame(roads[0]);
    // Signing runs the event loop, which could let the first action finish: sign both first.
    const Json secondFrame = signedFrame(roads[0], {{"id", "resource-second-00001"}});
    std::vector<Json> first;
    bool done = false;
    // The lambda captures nothing and takes the task and the flag as parameters. A coroutine keeps
    // its parameters in its own frame but not its captures, which would be gone once this
    // temporary lambda is. A QCoro task starts at once and runs to its first suspension, so the
    // executor is already at work when the next line asks.
    auto running = [](QCoro::Task<> task, bool &done) -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
    }(onComputer.receive(frame, [&first](Json reply) { first.push_back(reply); }), done);
    ASSERT_TRUE(onComputer.busy());
    // The second frame is valid and has another id, so the only ground for refusing it is the
    // action still running.
    const std::vector<Json> second = deliver(onComputer, secondFrame);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].at("state"), "failed");
    EXPECT_EQ(second[0].at("detail"), "Ресурсный исполнитель занят");
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The refusal must not disturb the first action, which still gives both of its replies.
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1].at("state"), "completed");
    // A frame turned away as busy leaves no record under its id.
    EXPECT_FALSE(std::filesystem::exists((actions(onComputer) + "/resource-second-00001.json").toStdString()));
    EXPECT_FALSE(onComputer.busy());
}

TEST_F(ResourceExecutorTest, ALongPageIsCutToWhatTheBrokerSigns)
{
    std::vector<std::string> names;
    for (int index = 0; index < 20; ++index)
        names.push_back(std::string(170, '<') + std::to_string(10 + index));
    const Json root = grantFolder(onComputer, names);
    const auto [first, failure] = run(fromControl.request("dev1", "file.list", {{"resource", root}}));
    ASSERT_EQ(failure, "");
    const Json &entries = first.at("entries");
    ASSERT_GT(entries.size(), 1u);
    ASSERT_LT(entries.size(), 20u);
    // The name of the last entry is the cursor for the next page.
    EXPECT_EQ(first.at("next"), entries.back().at("name"));
    // The size is measured on the goJson form of the whole result, not on the raw names, because
    // escaping is what makes it grow.
    EXPECT_LE(goJson(resultOf(replies.back())).size(), 12000u);

    replies.clear();
    const auto [second, secondFailure]
        = run(fromControl.request("dev1", "file.list", {{"resource", root}, {"after", first.at("next")}}));
    ASSERT_EQ(secondFailure, "");
    ASSERT_FALSE(second.at("entries").empty());
    // The page starts after the cursor, without repeating it. If the first page held names[0] to
    // names[8], nine entries, the second would begin at names[9].
    EXPECT_EQ(second.at("entries")[0].at("name"), names[entries.size()]);
}

TEST_F(ResourceExecutorTest, PowerActionsGoToTheWakeHost)
{
    allow(onComputer, {{"wake_enabled", true}});
    // What run returns is dropped, because several of these actions are meant to fail. The signed
    // result in the last reply tells the outcome, and clearing replies first ensures that it
    // belongs to this action.
    const auto result = [this](const char *action, const Json &value, const char *id) {
        replies.clear();
        run(fromControl.request("dev1", action, value, QString(id)));
        return resultOf(replies.back());
    };

    const Json prepared = result("power.prepare", {{"mode", "sleep"}}, "power-prepare-0000001");
    EXPECT_EQ(prepared.at("state"), "completed");
    // Comparing the whole list checks the order of the calls and that no other call was recorded.
    EXPECT_EQ(target.calls, QStringList({"prepare", "afterReply test-1", "cancelBeforeReply"}));

    target.calls.clear();
    const std::string nonce(48, 'a');
    const Json probed = result("power.probe", {{"nonce", nonce}}, "power-probe-00000001");
    EXPECT_TRUE(sameJson(probed.at("result"), Json({{"interfaces", Json::array()}, {"augmented", true}, {"nonce", nonce},
                                                    {"probe_completed", true}, {"ready", true}})))
        << probed.dump();
    // The length is the same 48 as in the accepted nonce, so the refusal rests on the capital
    // letters alone.
    const Json upper = result("power.probe", {{"nonce", std::string(48, 'A')}}, "power-probe-00000002");
    EXPECT_EQ(upper.at("state"), "failed");
    EXPECT_EQ(upper.at("error"), "wake_probe_invalid");

    // The failing flags stay set to the end of the test, so the actions that should succeed come
    // before this point. The signal's failure is reported under a general code, while the text of
    // the shutdown's failure reaches the result unchanged.
    host.failing = true;
    const Json signal = result("power.signal", {{"route", "r1"}}, "power-signal-0000001");
    EXPECT_EQ(signal.at("state"), "unknown");
    EXPECT_EQ(signal.at("error"), "native_resource_failed");
    target.failing = true;
    const Json shutdown = result("power.shutdown", Json::object(), "power-shutdown-00001");
    EXPECT_EQ(shutdown.at("state"), "failed");
    EXPECT_EQ(shutdown.at("error"), "host refused shutdown");
    EXPECT_EQ(result("power.offer", {{"x", 1}}, "power-offer-00000001").at("error"), "wake_offer_invalid");
}

TEST_F(ResourceExecutorTest, AnInspectionDuringWhichTheLinkLeftItsScopeIsNotReported)
{
    allow(onComputer, {{"wake_diagnostics", true}});
    const struct
    {
        const char *name;
        // Each state names the one field that it changes. left is applied while the inspection
        // runs, and back returns that field to its former value for the next case.
        NetworkLink::TestState left;
        NetworkLink::TestState back;
        // Where the link moved to another network or device, no result is signed for the old one.
        bool signedResult;
    } cases[] = {
        {"signed out", {.signedIn = false}, {.signedIn = true}, true},
        {"no longer trusted", {.trusted = false}, {.trusted = true}, true},
        {"another network", {.networkId = QStringLiteral("net2")}, {.networkId = QStringLiteral("net1")}, false},
        {"another device", {.deviceId = QStringLiteral("dev9")}, {.deviceId = QStringLiteral("dev1")}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        target.calls.clear();
        // The frame is signed while the link is still in its proper state, so that it passes
        // admission.
        const Json frame = signedFrame(roads[0], {{"action", "power.inspect"}});
        // The hook runs inside the inspection, after the accepted reply and before the result. The
        // executor therefore has to compare the link's scope again once the inspection returns.
        target.duringInspect = [&] { computer.link.setStateForTest(c.left); };

        const std::vector<Json> answered = deliver(onComputer, frame);
        computer.link.setStateForTest(c.back);

        ASSERT_EQ(answered.size(), 2u);
        // value with a default turns a missing state into a failed expectation instead of an
        // exception that would skip the remaining cases.
        EXPECT_EQ(answered[1].value("state", Json()), "failed") << answered[1].dump();
        if (c.signedResult)
            EXPECT_EQ(resultOf(answered[1]).value("error", Json()), "wake_scope_changed");
        // The target is told to cancel even though the result of the inspection is thrown away.
        EXPECT_EQ(target.calls, QStringList({"inspect", "cancelBeforeReply"}));
    }
}

TEST_F(ResourceExecutorTest, PowerActionsReachTheLinksOwnWakeHost)
{
    // This executor is built from the link alone, without the recording host and target of the
    // fixture, so the errors below come from the link's own wake host and its settings.
    const DeviceResources executor = deviceResources(computer.link);
    // Returns null when the number of replies is wrong. A fatal gtest assertion cannot be used in
    // a function that returns a value, hence the expectation followed by a check.
    const auto answer = [&](const Json &changes) {
        const std::vector<Json> answered = deliver(executor, signedFrame(roads[0], changes));
        EXPECT_EQ(answered.size(), 2u);
        if (answered.size() != 2)
            return Json();
        // The signature is checked against the computer's device key before the result is read.
        EXPECT_TRUE(DeviceVault::verify(executorParsedText(answered[1].at("detail")).at("signed_resource_result"), computer.deviceKey()));
        return resultOf(answered[1]);
    };
    const std::string lower(48, 'a');
    const std::string upper(48, 'A');

    const Json inspect = answer({{"action", "power.inspect"}});
    EXPECT_EQ(inspect.at("state"), "failed");
    EXPECT_EQ(inspect.at("error"), "Разрешите проверку удалённого запуска на самом компьютере");
    const Json probe = answer({{"action", "power.probe"}, {"value", plainJson({{"nonce", lower}})}});
    EXPECT_EQ(probe.at("error"), "Разрешите проверку удалённого запуска на самом компьютере");

    // With diagnostics now allowed, the capital letters of the nonce are what is left to refuse,
    // so the error changes from the missing permission to the nonce.
    allow(executor, {{"wake_diagnostics", true}});
    const Json shouted = answer({{"action", "power.probe"}, {"value", plainJson({{"nonce", upper}})}});
    EXPECT_EQ(shouted.at("state"), "failed");
    EXPECT_EQ(shouted.at("error"), "wake_probe_invalid");

    // A signal may have gone out even when it failed: its outcome is unknown.
    const Json signal = answer({{"action", "power.signal"},
                                {"value", plainJson({{"profile", std::string(64, 'a')}, {"revision", "r1"}})}});
    EXPECT_EQ(signal.at("state"), "unknown");
    EXPECT_EQ(signal.at("error"), "Передача сигнала не разрешена");

    const Json shutdown = answer({{"action", "power.shutdown"}});
    EXPECT_EQ(shutdown.at("state"), "failed");
    EXPECT_EQ(shutdown.at("error"), "Выключение из сети не разрешено на этом компьютере");
    const Json prepare = answer({{"action", "power.prepare"}, {"value", plainJson({{"mode", "sleep"}})}});
    EXPECT_EQ(prepare.at("error"), "Удалённый запуск не разрешён на этом компьютере");
    // A refused prepare must not leave a power test pending in the controller.
    EXPECT_FALSE(computer.controller.powerTestId.has_value());
}

// A second computer dev2 of net1, without the owner key, whose network power admits "ctl7": a
// member of the owner's published membership that never paired with it.
class NetworkPowerExecutorTest : public ResourceExecutorTest
{
protected:
    // Publishes the owner's list of members: signed with the owner's seed and filed under the hash
    // of the decoded owner key, not of its base64 text. All three memberships run for 86400
    // seconds, one day.
    NetworkPowerExecutorTest()
    {
        const std::int64_t now = clock.wallMs() / 1000;
        const Json members = Json::array({{{"device", "ctl7"}, {"key", memberKey()}, {"expires", now + 86400}},
                                          {{"device", "dev1"}, {"key", computer.deviceKey()}, {"expires", now + 86400}},
                                          {{"device", "dev2"}, {"key", second.deviceKey()}, {"expires", now + 86400}}});
        const Json body{{"version", 1}, {"kind", "network-power-members"}, {"network", "net1"}, {"issuer", "dev1"},
                        {"revision", 1}, {"issued", now}, {"expires", now + 86400}, {"members", members}};
        // The signature covers these exact bytes, and the same bytes are sent as the body.
        // Serialising the list a second time could give other bytes, which the signature would not
        // fit.
        const QByteArray bytes = QByteArray::fromStdString(goJson(body));
        memberships.publish(resourceHash(base64Decode(computer.ownerKey())),
                            Json{{"owner_key", computer.ownerKey()},
                                 {"signed", {{"body", base64Encode(bytes)}, {"signature", base64Encode(ed25519Sign(computer.ownerSeed(), bytes))}}}});
    }

    // A fixed 32-byte seed gives the same key pair on each call, so the key in the published list
    // matches the signatures made in memberFrame.
    static QByteArray memberSeed() { return QByteArray(32, '\7'); }
    static QString memberKey() { return base64Encode(ed25519PublicKey(memberSeed())); }

    // A frame from "ctl7" for `action` to dev2, signed by the member's key.
    Json memberFrame(const char *action, const char *id) const
    {
        // The intent lives 42 seconds, from now - 2 to now + 40, short enough to be admitted.
        const std::int64_t now = clock.wallMs() / 1000;
        const Json intent{{"version", 1}, {"kind", "desktop-command"}, {"network", "net1"}, {"sender", "ctl7"},
                          {"target", "dev2"}, {"id", id}, {"action", action}, {"value", "{}"},
                          {"issued", now - 2}, {"expires", now + 40}};
        // The signed bytes also serve as the frame's text, so text and body agree exactly.
        const QByteArray body = QByteArray::fromStdString(goJson(intent));
        const Json security{{"body", base64Encode(body)}, {"signature", base64Encode(ed25519Sign(memberSeed(), body))}};
        return Json{{"type", "resource_command"},   {"job_id", "job-9"},
                    {"sender_id", "ctl7"},           {"command_id", id},
                    {"project_id", "resource-native-v1"}, {"full_access", false},
                    {"security", plainJson(security)},    {"text", body.toStdString()}};
    }

    // Members are built in the order of declaration and destroyed in reverse. onSecond is made
    // from second.link, so second has to stand before it.
    RelayPowerMemberships memberships{relay};
    Computer second{relay, clock, "dev2", computer.ownerKey()};
    DeviceResources onSecond{std::make_shared<RecordedWakeLink>(second.link, host, target)};
};

TEST_F(NetworkPowerExecutorTest, AnActionAdmittedThroughNetworkPowerDoesNotRunOnceItIsSwitchedOff)
{
    // The clock is moved on in steps of 700 ms while the task runs, because switching network
    // power on may wait on it. An empty text means that it did not fail.
    ASSERT_EQ(failureDriving(clock, onSecond.configureNetworkPower(true), 700ms), "");
    // An offer that completes first proves that the membership and the member's key are accepted.
    // The refusal further down can then come only from the switch.
    const Json admitted = deliver(onSecond, memberFrame("power.offer", "power-member-offer-01")).back();
    ASSERT_EQ(admitted.at("state"), "completed") << admitted.dump();
    ASSERT_TRUE(target.calls.contains("offer"));

    target.calls.clear();
    std::vector<Json> answered;
    runTask(onSecond.receive(memberFrame("power.offer", "power-member-offer-02"), [&](Json reply) {
        // Switched off on the computer between the admission and the run.
        if (reply.at("state") == "accepted") {
            Json settings = onSecond.local().readSettings();
            settings["power_network_enabled"] = false;
            onSecond.local().writeSettings(settings);
        }
        answered.push_back(reply);
    }));

    // Two replies show that the frame had been admitted. The permission is thus read again before
    // the action runs, and the target must not see the offer.
    ASSERT_EQ(answered.size(), 2u);
    const Json result = resultOf(answered[1]);
    EXPECT_EQ(result.value("state", Json()), "failed") << answered[1].dump();
    EXPECT_EQ(result.value("error", Json()), "Управление питанием из сети отключено на устройстве");
    EXPECT_FALSE(target.calls.contains("offer"));
}

// Holds a recording in canonical form, allows voice messages on the computer and puts a logging
// fake in place of the player. audio is what the relay serves and what an upload replaces, so a
// test may change it before or during a run.
class VoiceMessageTest : public ResourceExecutorTest
{
protected:
    VoiceMessageTest()
    {
        QByteArray samples(3200, '\0');
        // Each sample byte is the low byte of its index, so a copy that is shifted or cut does not
        // match.
        for (int index = 0; index < samples.size(); ++index)
            samples[index] = char(index);
        // The four bytes after RIFF, where the file's size belongs, stay zero. Hashes and sizes in
        // the tests refer to what canonicalVoiceRecording returns, not to these bytes.
        QByteArray recording = "RIFF" + QByteArray(4, '\0') + "WAVEfmt " + QByteArray::fromHex("1000000001000100803e0000007d00000200100064617461")
                               + QByteArray::fromHex("800c0000") + samples;
        audio = canonicalVoiceRecording(recording);
        allow(onComputer, {{"voice_messages", true}});
    }

    // Runs voice.play and returns its signed result, or an empty object after noting a test
    // failure when there is none. The note is not fatal, because the function has to return a
    // value.
    Json play(const Json &value, const char *id)
    {
        replies.clear();
        const auto outcome = run(fromControl.request("dev1", "voice.play", value, QString(id)));
        const Json result = replies.empty() ? Json() : resultOf(replies.back());
        if (!result.is_object())
            ADD_FAILURE() << id << ": no signed result: " << outcome.second.toStdString() << " "
                          << (replies.empty() ? std::string() : replies.back().dump());
        return result.is_object() ? result : Json::object();
    }

    // Describes audio as it is at the moment of the call, so audio changed afterwards no longer
    // matches.
    Json metadata() const
    {
        return Json{{"audio_id", std::string(40, 'b')}, {"sha256", resourceHash(audio)}, {"size", audio.size()}};
    }

    // The downloaded recording lies beside the journal, named after the command id.
    QString wav(const char *id) const { return actions(onComputer) + "/" + id + ".wav"; }

    FakeSound sound;
};

TEST_F(VoiceMessageTest, APlayedMessageLeavesNothingBehind)
{
    const Json played = play(metadata(), "voice-message-000001");
    ASSERT_EQ(played.at("state"), "completed") << played.dump();
    // The result claims only that the player ran to its end, and states openly that nobody is
    // known to have listened.
    EXPECT_TRUE(sameJson(played.at("result"), Json({{"playback_completed", true}, {"heard_by_person", false}})));
    EXPECT_EQ(audioRequests, QStringList({QString(40, 'b')}));
    EXPECT_EQ(sound.logLines("paplay.args"), QStringList({wav("voice-message-000001")}));
    // The player was given this very path, so the file did exist and was removed after playing.
    EXPECT_FALSE(QFile::exists(wav("voice-message-000001")));
}

TEST_F(VoiceMessageTest, AFailedPlayerIsUncertainAndAWrongDownloadCertain)
{
    // A player that fails may already have sounded part of the message, so the state is unknown. A
    // download that does not match was never played and is plainly failed.
    sound.set("FAKE_PAPLAY_STATUS", "1");
    const Json failed = play(metadata(), "voice-message-000002");
    EXPECT_EQ(failed.at("state"), "unknown");
    EXPECT_EQ(failed.at("error"), "audio_playback_failed");
    EXPECT_FALSE(QFile::exists(wav("voice-message-000002")));
    EXPECT_EQ(sound.logLines("paplay.args").size(), 1);

    Json otherDigest = metadata();
    // The digest has the right length and the size is only two bytes off. Both pass the check of
    // the metadata and are caught when the download is compared.
    otherDigest["sha256"] = std::string(64, 'c');
    Json otherSize = metadata();
    otherSize["size"] = audio.size() - 2;
    for (const auto &[value, id] : {std::pair{otherDigest, "voice-message-000003"}, std::pair{otherSize, "voice-message-000004"}}) {
        const Json mismatch = play(value, id);
        EXPECT_EQ(mismatch.at("state"), "failed");
        EXPECT_EQ(mismatch.at("error"), "voice_hash_mismatch");
        EXPECT_FALSE(QFile::exists(wav(id)));
    }
    // Here the audio id itself is malformed, so the metadata is refused.
    const Json badId = play({{"audio_id", "B"}, {"sha256", resourceHash(audio)}, {"size", 1}}, "voice-message-000005");
    EXPECT_EQ(badId.value("error", Json()), "invalid_voice_metadata") << replies.back().dump();
    allow(onComputer, {{"voice_messages", false}});
    EXPECT_EQ(play(metadata(), "voice-message-000006").at("error"), "voice_messages_not_granted");
    // Still one: of all the runs above, only the first got as far as the player.
    EXPECT_EQ(sound.logLines("paplay.args").size(), 1);
}

TEST_F(VoiceMessageTest, ARecordingIsUploadedAndPlayedOnTheComputer)
{
    const QByteArray recorded = audio;
    // Emptied so that the comparison below proves that the upload filled it again.
    audio.clear();
    const QString file = qpath(computer.broker.data() / "recorded.wav");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(recorded);
    out.close();
    bool finished = false;
    // As the task and the flag are parameters, not captures, they outlast the temporary lambda
    // while the upload is suspended.
    auto sending = [](QCoro::Task<> task, bool &finished) -> QCoro::Task<> {
        co_await std::move(task);
        finished = true;
    }(fromControl.uploadVoice("dev1", file), finished);
    driveClockUntil(clock, finished, 700ms, [this] { return !onComputer.busy(); });

    // The recording was already in canonical form, so it arrives byte for byte as it was written.
    EXPECT_EQ(audio, recorded);
    ASSERT_EQ(audioPosts.size(), 1u);
    EXPECT_EQ(audioPosts[0].at("target"), "dev1");
    EXPECT_EQ(audioPosts[0].at("sha256"), resourceHash(recorded).toStdString());
    EXPECT_EQ(audioPosts[0].at("size"), recorded.size());
    EXPECT_TRUE(audioPosts[0].at("request_id").get<QString>().startsWith("voice-"));
    EXPECT_EQ(sound.logLines("paplay.args").size(), 1);
    const std::filesystem::path outbox = (fromControl.local().root() + "/voice-outbox").toStdString();
    ASSERT_TRUE(std::filesystem::exists(outbox));
    EXPECT_EQ(test::modeOf(outbox), 0700u);
    // A record that stays in the outbox after delivery must be marked as completed.
    for (const auto &entry : std::filesystem::directory_iterator(outbox))
        EXPECT_EQ(readJsonFile(entry.path()).at("phase"), "completed");
}

TEST_F(VoiceMessageTest, ARecordingTooLargeOrAnAudioIdThatIsNoIdGoesNoFurther)
{
    const QString file = qpath(computer.broker.data() / "recorded.wav");
    // The file is closed when the lambda returns, so its bytes are on disk before the upload reads
    // them.
    const auto record = [&file](const QByteArray &bytes) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    };
    // One byte over the limit is enough to be refused, and the check comes before anything is
    // posted to the relay.
    record(QByteArray(voiceRecordingLimit + 1, '\0'));
    EXPECT_EQ(failureDriving(clock, fromControl.uploadVoice("dev1", file), 700ms), "invalid_recording");
    EXPECT_TRUE(audioPosts.empty());

    record(audio);
    // The relay's answer supplies the id under which the recording would be uploaded. An id with
    // path separators could lead the PUT to another address, so it has to be refused before that
    // request is made.
    createdAudioId = "../../api/devices";
    EXPECT_EQ(failureDriving(clock, fromControl.uploadVoice("dev1", file), 700ms), "Недопустимый идентификатор записи");
    // This one post is from the second upload; the oversized recording made none.
    EXPECT_EQ(audioPosts.size(), 1u);
    EXPECT_TRUE(std::ranges::none_of(relay.requests(), [](const RelayRequest &request) { return request.method == "PUT"; }));
    EXPECT_TRUE(sound.logLines("paplay.args").isEmpty());
}

TEST_F(VoiceMessageTest, ADownloadLongerThanAVoiceFileIsCutOff)
{
    // One byte above the limit, the smallest answer that has to be cut off.
    audio = QByteArray(voiceFileLimit + 1, '\0');

    EXPECT_EQ(failureDriving(clock, fromControl.binary("GET", "/api/resource-audio/" + QString(40, 'b')), 700ms),
              "voice_size_denied");
}

TEST_F(VoiceMessageTest, AResultForAPeerRevokedMeanwhileIsNotSigned)
{
    // The hook runs while the recording is being fetched, so the peer is paired at admission but
    // no longer when the result is to be signed.
    onAudio = [this] {
        const LinuxSecurityIngress broker = computer.link.deviceVault().store().ingress();
        const Json revoked = runTask(broker.sessionCall(Json{{"op", "peer.revoke"}, {"network", "net1"}, {"peer", "ctl"}}));
        ASSERT_TRUE(LinuxSecurityIngress::allowed(revoked)) << revoked.dump();
    };

    const std::vector<Json> answered
        = deliver(onComputer, signedFrame(roads[0], {{"action", "voice.play"}, {"value", plainJson(metadata())}}));

    ASSERT_EQ(answered.size(), 2u);
    // With no signed result possible, the reply carries the reason as plain text. The state is
    // unknown because the message was in fact played, as the player's log shows.
    EXPECT_EQ(answered[1].at("state"), "unknown");
    EXPECT_EQ(answered[1].at("detail"), "Защищённая привязка: peer_not_enrolled");
    EXPECT_EQ(sound.logLines("paplay.args").size(), 1);
}

TEST_F(VoiceMessageTest, ADownloadThatIsRefusedOrNoLongerAllowedIsNotPlayed)
{
    audioStatus = 404;
    EXPECT_EQ(play(metadata(), "voice-message-000010").at("error"), "Запись недоступна");
    audioStatus = 200;
    // Permission is withdrawn during the download. The executor has to read it again before it
    // starts the player, and has to remove the file as well.
    onAudio = [this] {
        const LocalResourceStore store = onComputer.local();
        Json settings = store.readSettings();
        settings["voice_messages"] = false;
        store.writeSettings(settings);
    };
    const Json revoked = play(metadata(), "voice-message-000011");
    EXPECT_EQ(revoked.at("state"), "failed");
    EXPECT_EQ(revoked.at("error"), "voice_grant_revoked");
    EXPECT_FALSE(QFile::exists(wav("voice-message-000011")));
    EXPECT_TRUE(sound.logLines("paplay.args").isEmpty());
}

TEST_F(VoiceMessageTest, WithoutPaplayAplayPlaysAndWithoutEitherNothingDoes)
{
    const QString file = qpath(computer.broker.data() / "message.wav");
    // An override that points to a file that does not exist makes the program count as missing.
    // The fake for paplay then stands in for aplay, which is why the call still appears in
    // paplay.args.
    Programs::setOverride("paplay", qpath(computer.broker.data() / "no-paplay"));
    Programs::setOverride("aplay", FakeSound::fake("paplay"));
    runTask(onComputer.play(file));
    EXPECT_EQ(sound.logLines("paplay.args"), QStringList({file}));
    Programs::setOverride("aplay", qpath(computer.broker.data() / "no-aplay"));
    EXPECT_EQ(failureMessage([&] { runTask(onComputer.play(file)); }), "audio_playback_failed");
    // This test set the override by hand, so it takes it back here to keep it from reaching later
    // tests.
    Programs::clearOverride("aplay");
    EXPECT_EQ(sound.logLines("paplay.args").size(), 1);
}

TEST_F(VoiceMessageTest, APlayerPastItsTimeIsStoppedAndKilled)
{
    // The fake player ignores the request to stop, so only a kill can end it.
    sound.set("FAKE_PAPLAY_MODE", "ignore-term");
    replies.clear();
    bool finished = false;
    auto requesting = [](QCoro::Task<Json> task, bool &finished) -> QCoro::Task<> {
        // The action ends as unknown, which reaches the requester as a Failure. It is swallowed
        // here because the test reads the replies instead.
        try {
            co_await std::move(task);
        } catch (const Failure &) {
        }
        finished = true;
    }(fromControl.request("dev1", "voice.play", metadata(), QString("voice-message-000007")), finished);
    // The clock may move only once the player is running; its process id in the log shows that it
    // is.
    ASSERT_TRUE(sound.waitForLog("paplay.pid"));
    const pid_t player = sound.logLines("paplay.pid").value(0).toInt();
    ASSERT_GT(player, 0);
    clock.advance(DeviceResources::playLimit);
    // The accepted reply is passed over, as the outcome is in the one that follows it.
    ASSERT_TRUE(waitUntil([&] { return !replies.empty() && replies.back().at("state") != "accepted"; }));
    EXPECT_EQ(resultOf(replies.back()).at("state"), "unknown");
    // Signal 0 sends nothing and only asks whether the process exists. The player has outlived its
    // time limit, yet the answer has already gone out without waiting for its end.
    EXPECT_EQ(::kill(player, 0), 0);
    clock.advance(DeviceResources::killGrace);
    // A killed process still answers to signal 0 until its parent has collected it, so this waits
    // for both the kill and the collection.
    EXPECT_TRUE(waitUntil([&] { return ::kill(player, 0) != 0; }));
    EXPECT_FALSE(QFile::exists(wav("voice-message-000007")));
    // The request still holds a reference to finished, a local variable, so it has to end before
    // the test returns.
    driveClockUntil(clock, finished, 700ms);
    // The wait on the killed player, whose end is taken, resumes from the event loop.
    QCoreApplication::processEvents();
}

} // namespace
} // namespace brevanta::test
