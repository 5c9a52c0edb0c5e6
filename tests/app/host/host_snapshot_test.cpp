#include "app/host/host_snapshot.h"

#include "app/host/kelvaro_controller.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace brevanta::test {
namespace {

class HostSnapshotTest : public ::testing::Test
{
protected:
    ManualClock clock;
    TempDir profile;
    test::ControllerHarness controller{qpath(profile.path()), clock};
};

TEST_F(HostSnapshotTest, PublishesTheFirstFiftyVisibleModelsWithTheirEffortLists)
{
    for (int index = 0; index < 60; ++index) {
        Json entry{{"model", "m" + std::to_string(index)},
                   {"displayName", "M" + std::to_string(index)},
                   {"defaultReasoningEffort", "medium"},
                   {"supportedReasoningEfforts", Json::array({"low", "medium"})},
                   {"description", "not published"}};
        if (index % 12 == 0)
            entry["hidden"] = true;
        if (index == 1)
            entry.erase("supportedReasoningEfforts");
        controller.models.push_back(entry);
    }

    const Json models = hostSnapshot(controller, {})["models"];

    ASSERT_EQ(models.size(), 50u);
    EXPECT_EQ(models[0], Json({{"model", "m1"}, {"displayName", "M1"}, {"defaultReasoningEffort", "medium"},
                               {"supportedReasoningEfforts", Json::array()}}));
    // m0, m12, m24, m36 and m48 are hidden: the fiftieth visible model is m54.
    EXPECT_EQ(models[49]["model"], "m54");
}

TEST_F(HostSnapshotTest, CutsTheFilesAndGivesRequestIdsAsText)
{
    for (int index = 0; index < 100; ++index)
        controller.files.append(QStringLiteral("file-%1.txt").arg(index));
    controller.pendingRequests = JsonArray{
        {{"id", 7}, {"method", "item/commandExecution/requestApproval"}, {"params", {{"reason", "why"}, {"command", "ls"}}}},
        {{"id", "r-2"}, {"method", "item/fileChange/requestApproval"}, {"params", Json::object()}}};

    const Json snapshot = hostSnapshot(controller, {});

    ASSERT_EQ(snapshot["files"].size(), 80u);
    EXPECT_EQ(snapshot["files"][79], "file-79.txt");
    EXPECT_EQ(snapshot["requests"],
              Json::parse(R"([{"id":"7","method":"item/commandExecution/requestApproval","reason":"why","command":"ls"},
                              {"id":"r-2","method":"item/fileChange/requestApproval","reason":null,"command":null}])"));
}

TEST_F(HostSnapshotTest, ARecognisedDictationShowsWhileNoTurnRuns)
{
    controller.phase = QStringLiteral("Готово");
    SnapshotLinkState link;
    link.transcribing = true;
    link.dictation = true;
    link.resourceProtocol = true;

    Json snapshot = hostSnapshot(controller, link);
    EXPECT_EQ(snapshot["phase"], "Распознаём голос на ПК");
    EXPECT_EQ(snapshot["busy"], true);
    EXPECT_EQ(snapshot["dictation"], true);
    EXPECT_EQ(snapshot["resource_protocol"], 1);

    controller.busy = true;
    snapshot = hostSnapshot(controller, link);
    EXPECT_EQ(snapshot["phase"], "Готово");

    controller.busy = false;
    controller.switchingProject = true;
    link.transcribing = false;
    EXPECT_EQ(hostSnapshot(controller, link)["busy"], true);
}

TEST_F(HostSnapshotTest, PublishesTheReplyOnlyForTheSelectedProject)
{
    KelvaroProject project;
    project.id = QStringLiteral("p1");
    project.name = QStringLiteral("Проект");
    project.threadId = QStringLiteral("t1");
    project.messages = JsonArray{{{"role", "user"}, {"text", "Привет"}}, {{"role", "assistant"}, {"text", "Ответ"}}};
    controller.projects.push_back(project);
    controller.selectedId = QStringLiteral("p1");
    controller.replyText = QStringLiteral("Ответ");
    controller.replyTurnId = QStringLiteral("turn-1");

    controller.replyProjectId = QStringLiteral("p2");
    Json snapshot = hostSnapshot(controller, {});
    EXPECT_EQ(snapshot["thread_id"], "t1");
    EXPECT_EQ(snapshot["selected_id"], "p1");
    EXPECT_FALSE(snapshot["messages"][1].contains("speech"));

    controller.replyProjectId = QStringLiteral("p1");
    snapshot = hostSnapshot(controller, {});
    EXPECT_EQ(snapshot["messages"][1]["speech"]["completion"], "turn-1");
}

} // namespace
} // namespace brevanta::test
