#include "app/host/controller_vscode_chats.h"

#include "app/host/kelvaro_controller.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace brevanta {
namespace {

class ControllerChats : public ::testing::Test
{
protected:
    test::TempDir profile;
    test::ManualClock clock;
    test::ControllerHarness controller{QString::fromStdString(profile.path().string()), clock};
    ControllerVscodeChats chats{controller};
    QSignalSpy changes{&chats, &VscodeChatCatalogue::changed};
};

TEST_F(ControllerChats, TheListFollowsTheControllerAndChangesOnlyWithIt)
{
    controller.notifyListeners();
    EXPECT_EQ(changes.count(), 0) << "another change of the controller is not a new list";
    controller.vscodeChats = {Json{{"id", "t1"}, {"name", "Чат"}}};
    controller.notifyListeners();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(Json(chats.vscodeChats()), Json(controller.vscodeChats));
}

TEST_F(ControllerChats, AReloadRunsTheControllersRefresh)
{
    controller.codexBinary = QStringLiteral("/nonexistent/codex");
    test::runTask(chats.refreshVscodeChats());
    EXPECT_EQ(controller.vscodeError, QStringLiteral("Не удалось обновить чаты VS Code"));
    EXPECT_FALSE(controller.vscodeRefreshing);
}

} // namespace
} // namespace brevanta
