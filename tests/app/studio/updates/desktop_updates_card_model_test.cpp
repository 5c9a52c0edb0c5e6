/*
 * Drives the updates card's model, and once the card widget around it, against a scripted update
 * service. A test opens a model through the fixture, sets what the service publishes or refuses,
 * runs a check or a second-button step to its end and compares the status line and the button's
 * label and state. How an earlier install ended reaches the model another way: the fixture writes
 * JSON files under the temp directory, and the model reads them when the manual clock moves on
 * three seconds. The two paths write the same status line, so several tests are about which of
 * them wins.
 */
#include "app/studio/updates/desktop_updates_card_model.h"

#include "app/studio/updates/desktop_updates_card.h"

#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/scripted_updates.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace brevanta {
namespace {

namespace fs = std::filesystem;

// The version text stays 0.28.0 whatever the build, so releases made here differ by build number
// alone. The digest has the 64 characters of a SHA-256 in hex.
DesktopRelease releaseOfBuild(int build)
{
    return DesktopRelease(Json{{"build", build}, {"version", "0.28.0"}, {"sha256", std::string(64, 'a')}, {"size", 10}});
}

using test::ScriptedUpdates;

// Holds the model under test with what it runs on: a manual clock, a temp directory and a
// controller whose flags a test sets directly.
class DesktopUpdatesCardModelTest : public ::testing::Test
{
protected:
    // The harness is built in the body, so that the profile folder exists before the harness gets
    // its path.
    DesktopUpdatesCardModelTest()
    {
        fs::create_directories(data / "studio");
        controller = std::make_unique<test::ControllerHarness>(test::qpath(data / "studio"), clock);
    }

    // Builds a model around a fresh scripted service. The returned reference lasts until the next
    // call, or until a test gives the model away.
    DesktopUpdatesCardModel &open(bool remoteOnly = false)
    {
        auto service = std::make_unique<ScriptedUpdates>(DesktopUpdateService::Setup{
            .profile = test::qpath(data / "studio"), .role = remoteOnly ? QStringLiteral("control") : QStringLiteral("host"), .clock = &clock});
        // Taken before the move below empties the unique_ptr. The model owns the service from then
        // on, so this pointer is good only while that model lives.
        updates = service.get();
        model = std::make_unique<DesktopUpdatesCardModel>(*controller, remoteOnly, clock, std::move(service));
        return *model;
    }

    // Leaves on disk what a handover leaves: active.json names the result file by its full path,
    // and the result file holds the state. Calling again with the same folder changes the end of
    // the same handover; another folder stands for a new one.
    void handedOverWith(const std::string &state, const std::string &folder = "install-1")
    {
        fs::create_directories(data / "desktop-updates" / folder);
        test::writeText(data / "desktop-updates" / "active.json",
                        Json{{"result", (data / "desktop-updates" / folder / "result.json").string()}}.dump());
        test::writeText(data / "desktop-updates" / folder / "result.json", Json{{"state", state}}.dump());
    }

    // Members go in reverse order: the model first, then the controller, and last the directory
    // and the clock that both were built on.
    test::ManualClock clock;
    test::TempDir data;
    std::unique_ptr<test::ControllerHarness> controller;
    // Not owned, and null until open() has run.
    ScriptedUpdates *updates = nullptr;
    std::unique_ptr<DesktopUpdatesCardModel> model;
};

TEST_F(DesktopUpdatesCardModelTest, ACheckTellsNoneCurrentOrNewerAndOnlyANewerOneOffersTheDownload)
{
    DesktopUpdatesCardModel &card = open();
    EXPECT_EQ(card.status(), QStringLiteral("Проверка обновлений не выполнялась"));
    EXPECT_FALSE(card.offersSecondButton());
    EXPECT_EQ(DesktopUpdatesCardModel::installedLine(), QStringLiteral("Установлена 0.27.0+180 · linux"));

    // Nothing has been set as published yet, so the check succeeds and finds no release.
    test::runTask(card.checkStep());
    EXPECT_EQ(card.status(), QStringLiteral("Для этой платформы пока нет опубликованного обновления."));

    // Build 180 is the installed build. The release counts as current although its version reads
    // 0.28.0 against the installed 0.27.0, so the build number decides.
    updates->published = releaseOfBuild(180);
    test::runTask(card.checkStep());
    EXPECT_EQ(card.status(), QStringLiteral("Установлена актуальная версия."));
    EXPECT_FALSE(card.offersSecondButton());

    // 190 is above the installed 180, which makes the release newer and brings up the second
    // button.
    updates->published = releaseOfBuild(190);
    test::runTask(card.checkStep());
    EXPECT_EQ(card.status(), QStringLiteral("Доступна версия 0.28.0+190"));
    ASSERT_TRUE(card.offersSecondButton());
    EXPECT_EQ(card.secondLabel(), DesktopUpdatesCardModel::downloadLabel);

    // A format failure shows as it stands and keeps the release for another try.
    updates->refusal = QStringLiteral("Подпись обновления не подтверждена");
    test::runTask(card.checkStep());
    EXPECT_EQ(card.status(), QStringLiteral("Подпись обновления не подтверждена"));
    // A refused check must also end the busy state, or the card would stay locked after one
    // failure.
    EXPECT_FALSE(card.busy());
}

TEST_F(DesktopUpdatesCardModelTest, TheCardsButtonsWrapWhenItIsNarrow)
{
    open();
    updates->published = releaseOfBuild(190);
    test::runTask(model->checkStep());
    ASSERT_TRUE(model->offersSecondButton());
    // Kept because the move on the next line empties the fixture's pointer, while the label is
    // still needed below.
    DesktopUpdatesCardModel *shown = model.get();
    DesktopUpdatesCard card(std::move(model));
    card.resize(900, 400);
    card.show();
    // Layout happens in posted events; without this the buttons would not have their final
    // positions yet.
    QCoreApplication::processEvents();
    // Finds a visible button by its text at any depth in the card. A missing one gives null, which
    // the assertions below catch before a position is read.
    const auto button = [&](const QString &label) -> QPushButton * {
        for (QPushButton *found : card.findChildren<QPushButton *>())
            if (found->text() == label && found->isVisible())
                return found;
        return nullptr;
    };
    QPushButton *check = button(DesktopUpdatesCardModel::checkLabel);
    QPushButton *download = button(shown->secondLabel());
    ASSERT_NE(check, nullptr);
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(download->y(), check->y()) << "one line while there is room";

    // Room for the wider button and 40 pixels more, but not for both in one line. With hints of
    // 120 and 160 the card becomes 200 wide, while the two need 280.
    const int narrow = std::max(check->sizeHint().width(), download->sizeHint().width()) + 40;
    card.resize(narrow, 400);
    QCoreApplication::processEvents();
    // bottom() is the last pixel row of the first button, so a strictly greater y means that the
    // two do not overlap at all.
    EXPECT_GT(download->y(), check->geometry().bottom()) << "the second goes under the first";
    // The mapped point lies one pixel past the button's right edge, so a value equal to the card's
    // width still fits.
    EXPECT_LE(download->mapTo(&card, QPoint(download->width(), 0)).x(), card.width()) << "inside the card, whole";
}

TEST_F(DesktopUpdatesCardModelTest, TheDownloadCountsUpThenTheInstallWaitsForTheTurnAndHandsOver)
{
    DesktopUpdatesCardModel &card = open();
    updates->published = releaseOfBuild(190);
    test::runTask(card.checkStep());
    QStringList statuses;
    // Declared after what it fills and going before it: the fixture's tear-down may still notify.
    QObject watching;
    // The signal may come without a new text, so only a status that differs from the last one is
    // recorded. The list then reads as the sequence of lines a user sees.
    QObject::connect(&card, &DesktopUpdatesCardModel::changed, &watching, [&] {
        if (statuses.isEmpty() || statuses.last() != card.status())
            statuses.append(card.status());
    });

    // A turn running leaves the download possible.
    controller->busy = true;
    EXPECT_TRUE(card.turnBlocks());
    EXPECT_TRUE(card.secondEnabled());
    test::runTask(card.secondStep());
    // The first entry is the line left by the check: a change is notified while it still stands,
    // before the first progress figure.
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("Доступна версия 0.28.0+190"), QStringLiteral("Загрузка 0%"),
                                     QStringLiteral("Загрузка 50%"), QStringLiteral("Загрузка 100%"),
                                     QStringLiteral("Пакет проверен. Можно установить.")}));
    EXPECT_EQ(card.secondLabel(), DesktopUpdatesCardModel::installLabel);
    // The same button now installs, and unlike the download that has to wait while the turn is
    // running.
    EXPECT_FALSE(card.secondEnabled());

    controller->busy = false;
    // An uncertain turn blocks the install by itself, even with nothing busy.
    controller->uncertain = true;
    EXPECT_FALSE(card.secondEnabled());
    controller->uncertain = false;
    ASSERT_TRUE(card.secondEnabled());

    // Other failures show behind the card's prefix.
    updates->installFailure = QStringLiteral("Не удалось запустить отдельную службу обновления");
    test::runTask(card.secondStep());
    EXPECT_EQ(card.status(), QStringLiteral("Не удалось обновить: Не удалось запустить отдельную службу обновления"));
    // The label stays on install after the failure, so the package is kept and the next press
    // tries again without a second download.
    EXPECT_EQ(card.secondLabel(), DesktopUpdatesCardModel::installLabel);

    updates->installFailure.reset();
    test::runTask(card.secondStep());
    EXPECT_EQ(updates->installed, QStringLiteral("/cache/archive.zip"));
    EXPECT_EQ(card.status(), QStringLiteral("Обновление запущено отдельно. Дождётся завершения задания; приложение перезапустится."));
    // With the install handed over the button goes away, so the card cannot start it twice.
    EXPECT_FALSE(card.offersSecondButton());
}

TEST_F(DesktopUpdatesCardModelTest, AResultThatBlocksInstallsKeepsShowingAndAFinishedOneShowsOnce)
{
    DesktopUpdatesCardModel &card = open();
    // No handover files exist yet; a read that finds none leaves the line alone.
    clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(card.status(), QStringLiteral("Проверка обновлений не выполнялась"));

    const QString review = QStringLiteral("Установка требует проверки. Автоматический повтор не выполнен.");
    const QString nothingPublished = QStringLiteral("Для этой платформы пока нет опубликованного обновления.");
    handedOverWith("requires_review");
    clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(card.status(), review);
    test::runTask(card.checkStep());
    EXPECT_EQ(card.status(), nothingPublished);
    clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(card.status(), review) << "every read shows it again while it blocks installs";

    // Same folder as before but another state, and that is enough for the result to be shown.
    handedOverWith("rolled_back");
    clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(card.status(), QStringLiteral("Обновление не прошло проверку. Восстановлена предыдущая программа."));
    test::runTask(card.checkStep());
    clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(card.status(), nothingPublished) << "a finished handover does not cover a later check";

    // A later handover that ends the same way is news of its own.
    const QString notInstalled = QStringLiteral("Обновление не установлено. Прежняя программа сохранена.");
    handedOverWith("failed_original_retained", "install-2");
    clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(card.status(), notInstalled);
    test::runTask(card.checkStep());
    // Only the folder differs from the handover before, so a result is not recognised by its state
    // alone.
    handedOverWith("failed_original_retained", "install-3");
    clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(card.status(), notInstalled);
    // Puts the check's line back, so that the two reads below have something they could wrongly
    // replace.
    test::runTask(card.checkStep());

    // A state the card does not name, or an unreadable result, changes nothing.
    handedOverWith("something new");
    clock.advance(std::chrono::seconds(3));
    // Cut-off JSON in the file that active.json names at this point, since the call above made
    // install-1 the active one.
    test::writeText(data / "desktop-updates" / "install-1" / "result.json", "{");
    clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(card.status(), nothingPublished);
}

// A refresh while a step runs leaves the step's line, even for a result that shows at every read.
TEST_F(DesktopUpdatesCardModelTest, ARefreshWhileAStepRunsLeavesItsStatus)
{
    DesktopUpdatesCardModel &card = open();
    const QString review = QStringLiteral("Установка требует проверки. Автоматический повтор не выполнен.");
    handedOverWith("requires_review");
    clock.advance(std::chrono::seconds(3));
    ASSERT_EQ(card.status(), review);
    updates->published = releaseOfBuild(190);
    // Replaces the review line and brings up the download; the blocking result does not stop a
    // check.
    test::runTask(card.checkStep());

    QString halfway;
    // Called by the service in the middle of the download. Moving the clock here makes a read of
    // the result fall due while the step is still running.
    updates->halfway = [&] {
        clock.advance(std::chrono::seconds(3));
        halfway = card.status();
    };
    test::runTask(card.secondStep());
    EXPECT_EQ(halfway, QStringLiteral("Загрузка 50%"));
    EXPECT_EQ(card.status(), QStringLiteral("Пакет проверен. Можно установить."));
    clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(card.status(), review) << "read again once the step ended";
}

TEST_F(DesktopUpdatesCardModelTest, ARemoteControlsCardAsksForTheControlRole)
{
    // No service is passed, so the model makes its own and the role follows from the flag alone.
    const DesktopUpdatesCardModel remote(*controller, true, clock);
    EXPECT_EQ(remote.service().role(), QStringLiteral("control"));
    // The cache lies beside the profile folder, not in it; it is the folder that handedOverWith()
    // writes to.
    EXPECT_EQ(remote.service().cache(), test::qpath(data / "desktop-updates"));
    const DesktopUpdatesCardModel computer(*controller, false, clock);
    EXPECT_EQ(computer.service().role(), QStringLiteral("host"));
}

} // namespace
} // namespace brevanta
