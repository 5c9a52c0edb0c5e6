/*
 * Checks how the controller creates, opens, selects and lists projects, and which folders it
 * agrees to touch. Managed projects live in the controller's own data directory, while folder
 * projects must lie inside an added root. Adding a root refreshes the candidate folders, opening a
 * folder selects it and fills the file list, and roots are saved to environment.json for the next
 * load. The tests work on real folders and links under a temp directory and set controller fields
 * directly to reach states such as busy. Refusals are compared by their exact text.
 */
#include "app/common/json.h"
#include "app/host/kelvaro_controller.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/files.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::qpath;
using test::runTask;

// One text covers several refusals: a folder outside the roots, one that is or holds an excluded
// folder, and one whose path is no longer canonical.
const QString unavailable = QStringLiteral("Папка недоступна или больше не разрешена на компьютере");

// Takes its list by value, so the caller's list keeps its order and can be compared with the
// sorted copy.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Keeps the controller's own order, so comparisons with it also check the sorting of the
// candidates.
QStringList candidateDirectories(const test::ControllerHarness &controller)
{
    QStringList directories;
    for (const Json &entry : controller.directoryProjects)
        directories.append(QString::fromStdString(entry.at("directory").get<std::string>()));
    return directories;
}

// Fixture with an empty folder to use as a root and a loaded controller whose data lies beside
// that root, not in it. No root is added yet; tests that open folders must call addProjectRoot()
// first.
class Projects : public testing::Test
{
protected:
    Projects()
    {
        fs::create_directories(root);
        controller = std::make_unique<test::ControllerHarness>(qpath(base / "data" / "studio"), clock);
        runTask(controller->load(true, false));
    }

    // A folder under the temp directory, made with its parents, as its canonical path.
    fs::path folder(const fs::path &relative) const
    {
        // The folder must exist before fs::canonical() is called, as that throws for a missing
        // path.
        fs::create_directories(base / relative);
        return fs::canonical(base / relative);
    }

    // Gives the failure's text, or an empty string when the task completes.
    QString failureOf(QCoro::Task<> task) { return test::failureMessage([&] { runTask(std::move(task)); }); }

    // Declared before the controller, which is built with it and destroyed first.
    test::ManualClock clock;
    test::TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    const fs::path root = base / "root";
    std::unique_ptr<test::ControllerHarness> controller;
};

TEST_F(Projects, NameLengthCountsUtf16UnitsAfterTrimming)
{
    // Ids are the controller's time in microseconds, one more for each made within the same one.
    qint64 stamp = clock.wallMs() * 1000;
    const QString tooLong = QStringLiteral("Название: от 1 до 80 символов");
    const QString smile = QStringLiteral("😀");
    const struct
    {
        // An emoji outside the basic plane takes two UTF-16 units: 40 of them make 80 and pass, 41
        // make 82, and 79 letters with one emoji make 81. The padded name has 83 units as given
        // but 80 once trimmed.
        const char *name;
        QString given;
        bool accepted;
    } cases[] = {
        {"80 letters", QString(80, QLatin1Char('a')), true},
        {"81 letters", QString(81, QLatin1Char('a')), false},
        {"80 letters among spaces", QStringLiteral("  ") + QString(80, QChar(0x0436)) + QStringLiteral("\t"), true},
        {"40 emoji", QString(smile).repeated(40), true},
        {"41 emoji", QString(smile).repeated(41), false},
        {"79 letters and an emoji", QString(79, QLatin1Char('a')) + smile, false},
        {"spaces only", QStringLiteral("   "), false},
        {"empty", QString(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = controller->projects.size();
        const QString failure = failureOf(controller->createProject(c.given, QStringLiteral("cafe")));
        EXPECT_EQ(failure, c.accepted ? QString() : tooLong);
        // Stops the test on a mismatch, since the checks below read the project just made.
        ASSERT_EQ(controller->projects.size(), before + (c.accepted ? 1 : 0));
        if (!c.accepted)
            continue;
        const KelvaroProject *made = controller->project();
        ASSERT_TRUE(made);
        EXPECT_EQ(made->name, c.given.trimmed());
        EXPECT_EQ(made->exampleName, QStringLiteral("cafe"));
        // The stamp moves on only for accepted names, so refused ones use up no id: the three
        // accepted names get stamp, stamp + 1 and stamp + 2.
        EXPECT_EQ(made->id, QStringLiteral("project-%1").arg(stamp++));
        // A managed project has no directory of its own in the record; projectDirectory() still
        // gives a folder that exists on disk.
        EXPECT_FALSE(made->directory);
        EXPECT_TRUE(fs::is_directory(controller->projectDirectory().toStdString()));
    }
}

TEST_F(Projects, ChangesOfSelectionAndRootsWaitForTheWorkInProgress)
{
    runTask(controller->addProjectRoot(qpath(root)));
    const fs::path site = folder("root/site");
    runTask(controller->openDirectory(qpath(site)));
    const QString id = controller->projects.front().id;
    // Lists the folder as a candidate before the controller is made busy.
    runTask(controller->refreshDirectoryProjects());

    const struct
    {
        const char *name;
        // A function and not a task, because each operation runs once per state and needs a fresh
        // task every time.
        std::function<QCoro::Task<>()> operation;
        QString text;
    } operations[] = {
        {"createProject", [&] { return controller->createProject(QStringLiteral("Новый")); },
         QStringLiteral("Сначала остановите текущую задачу")},
        {"openDirectory", [&] { return controller->openDirectory(qpath(site)); }, QStringLiteral("Дождитесь завершения задачи")},
        {"addProjectRoot", [&] { return controller->addProjectRoot(qpath(root)); }, QStringLiteral("Дождитесь завершения задачи")},
        {"selectProject", [&] { return controller->selectProject(id); }, QStringLiteral("Дождитесь завершения текущей задачи")},
        {"selectRemoteProject", [&] { return controller->selectRemoteProject(id); }, QStringLiteral("Компьютер занят")},
    };
    // Each entry turns one sign of work on or off. The loop clears it before the next, so every
    // state is shown to refuse by itself: 3 states times 5 operations give 15 refusals.
    const std::function<void(bool)> states[] = {
        [&](bool on) { controller->busy = on; },
        [&](bool on) { controller->switchingProject = on; },
        [&](bool on) { controller->powerTestId = on ? std::optional<QString>(QStringLiteral("sleep-1")) : std::nullopt; },
    };
    for (const auto &state : states) {
        state(true);
        for (const auto &operation : operations) {
            SCOPED_TRACE(operation.name);
            // Only a StateRefusal is caught, so a failure of another type leaves the test body and
            // fails the test.
            try {
                runTask(operation.operation());
                ADD_FAILURE() << "not refused";
            } catch (const StateRefusal &refusal) {
                EXPECT_EQ(refusal.message(), operation.text);
            }
        }
        // Listing never refuses.
        runTask(controller->refreshFiles());
        runTask(controller->refreshDirectoryProjects());
        state(false);
    }
    // Still just the folder opened at the start: no refused createProject() left a record behind.
    EXPECT_EQ(controller->projects.size(), 1u);
}

TEST_F(Projects, OneFolderIsOneProjectHoweverItIsReached)
{
    runTask(controller->addProjectRoot(qpath(root)));
    const fs::path site = folder("root/site");
    fs::create_directory_symlink(site, base / "shortcut");
    runTask(controller->openDirectory(qpath(site)));
    // Changes the stored name, so that reopening the folder can be seen to reuse the record and
    // not rebuild it from the folder's name.
    controller->projects.front().name = QStringLiteral("Переименован");
    runTask(controller->openDirectory(qpath(base / "shortcut")));
    // A trailing slash is a third spelling of the same path, after the plain one and the link.
    runTask(controller->openDirectory(qpath(site) + QStringLiteral("/")));

    ASSERT_EQ(controller->projects.size(), 1u);
    const KelvaroProject &project = controller->projects.front();
    // The id follows from the canonical path, which is why all three spellings meet in one record.
    EXPECT_EQ(project.id, KelvaroController::directoryId(qpath(site)));
    EXPECT_EQ(project.directory, qpath(site));
    EXPECT_EQ(project.name, QStringLiteral("Переименован"));
    EXPECT_EQ(controller->selectedId, project.id);
}

TEST_F(Projects, AFolderProjectMustStayCanonicalAndInsideARoot)
{
    runTask(controller->addProjectRoot(qpath(root)));
    const fs::path site = folder("root/site");
    const fs::path other = folder("root/other");
    // The order of opening sets the positions used below: other is at the front, site at the back
    // and selected.
    runTask(controller->openDirectory(qpath(other)));
    runTask(controller->openDirectory(qpath(site)));
    const QString siteId = controller->projects.back().id;
    const QString otherId = controller->projects.front().id;

    // Outside every root.
    EXPECT_EQ(failureOf(controller->openDirectory(qpath(folder("elsewhere")))), unavailable);

    // The folder replaced by a symbolic link to a folder with the same content.
    fs::rename(site, base / "moved");
    // The path still exists and leads to the same content, but it now resolves to base/moved,
    // which is neither its own text nor inside the root.
    fs::create_directory_symlink(base / "moved", site);
    EXPECT_EQ(failureOf(controller->refreshFiles()), unavailable);
    // Leaving the broken project works; only going back to it is refused, and the selection then
    // stays on the other one.
    EXPECT_EQ(failureOf(controller->selectProject(otherId)), QString());
    EXPECT_EQ(failureOf(controller->selectProject(siteId)), unavailable);
    EXPECT_EQ(controller->selectedId, otherId);

    // The root given up.
    controller->projectRoots.clear();
    EXPECT_EQ(failureOf(controller->refreshFiles()), unavailable);
    // With the roots still empty, the text changes once the folder is gone, so a missing folder is
    // reported ahead of a forbidden one.
    fs::remove_all(other);
    EXPECT_EQ(failureOf(controller->refreshFiles()), QStringLiteral("Папка проекта недоступна"));
    EXPECT_EQ(failureOf(controller->selectProject(QStringLiteral("project-1"))), QStringLiteral("Проект не найден"));
}

TEST_F(Projects, RootsAreCanonicalUniqueAndNeverTheFilesystemRoot)
{
    fs::create_directory_symlink(root, base / "root-link");
    // Added through a link first, then by its real path: both resolve to the same folder and leave
    // one entry.
    runTask(controller->addProjectRoot(qpath(base / "root-link")));
    runTask(controller->addProjectRoot(qpath(root)));
    EXPECT_EQ(controller->projectRoots, QStringList({qpath(root)}));
    EXPECT_EQ(failureOf(controller->addProjectRoot(QStringLiteral("/"))), QStringLiteral("Эту папку нельзя подключить"));
    EXPECT_EQ(failureOf(controller->addProjectRoot(qpath(base / "missing"))), QStringLiteral("Укажите существующую папку"));
    // An existing path is not enough; a plain file is refused with the same text as a missing one.
    test::writeText(base / "file", "x");
    EXPECT_EQ(failureOf(controller->addProjectRoot(qpath(base / "file"))), QStringLiteral("Укажите существующую папку"));

    // Saved with the controller.
    test::ControllerHarness reloaded(controller->directory);
    runTask(reloaded.load(true, false));
    EXPECT_EQ(reloaded.projectRoots, QStringList({qpath(root)}));
}

TEST_F(Projects, ExcludedFoldersAreLeftOutEverywhere)
{
    const fs::path secret = folder("root/work/secret");
    const fs::path work = folder("root/work");
    // Shares the text "work" with its neighbour but is a different folder, so a plain prefix
    // comparison would exclude it wrongly.
    const fs::path workshop = folder("root/workshop");
    const fs::path site = folder("root/site");
    controller->excludedFolders = {qpath(secret)};

    EXPECT_EQ(failureOf(controller->addProjectRoot(qpath(secret))), QStringLiteral("Эту папку нельзя подключить"));
    // The same folder spelled with a trailing dot must not slip past the comparison.
    EXPECT_EQ(failureOf(controller->addProjectRoot(qpath(secret / "."))), QStringLiteral("Эту папку нельзя подключить"));
    runTask(controller->addProjectRoot(qpath(root)));
    // The root and work are left out because they contain the excluded folder, yet the root can
    // still be added and gives its other subfolders.
    EXPECT_EQ(candidateDirectories(*controller), QStringList({qpath(site), qpath(workshop)}));
    EXPECT_EQ(failureOf(controller->openDirectory(qpath(work))), unavailable);
    EXPECT_EQ(failureOf(controller->openDirectory(qpath(secret))), unavailable);
    // A folder counts as excluded when an excluded one lies beneath it, not just when it is the
    // excluded folder itself.
    EXPECT_TRUE(controller->excluded(qpath(root)));
    EXPECT_FALSE(controller->excluded(qpath(workshop)));
}

TEST_F(Projects, OneRootGivesAboutEightyCandidates)
{
    for (int index = 0; index < 200; ++index)
        fs::create_directory(root / ("d" + std::to_string(index)));
    // Taken in the order the file system gives, unsorted, because the cut falls in that order. The
    // folder must not change between this pass and the controller's own.
    QStringList listed;
    for (const fs::directory_entry &entry : fs::directory_iterator(root))
        listed.append(qpath(entry.path()));

    runTask(controller->addProjectRoot(qpath(root)));

    // The root itself takes one place, so 1 + 79 = 80 candidates remain of the 201 folders.
    // Sorting comes after the cut.
    const QStringList expected = sorted(QStringList{qpath(root)} + listed.first(79));
    EXPECT_EQ(candidateDirectories(*controller), expected);
    // The root sorts ahead of its subfolders, as its path is a prefix of theirs.
    const Json &first = controller->directoryProjects.front();
    EXPECT_EQ(first, Json({{"id", KelvaroController::directoryId(qpath(root))}, {"name", "root"}, {"directory", qpath(root)},
                           {"external", true}}));
}

TEST_F(Projects, CandidatesFollowLinksOnlyInsideTheRoots)
{
    const fs::path second = folder("second");
    // Reached twice, as a child of the second root and through the link in the first, but listed
    // once by its resolved path.
    const fs::path shared = folder("second/shared");
    const fs::path outside = folder("outside");
    const fs::path plain = folder("root/plain");
    // This folder and the next three are left out of the candidates by name, and notes.txt because
    // it is not a folder.
    folder("root/.hidden");
    folder("root/node_modules");
    folder("root/releases");
    folder("root/orvendal_snapshot");
    test::writeText(root / "notes.txt", "x");
    fs::create_directory_symlink(shared, root / "to-shared");
    fs::create_directory_symlink(outside, root / "to-outside");

    runTask(controller->addProjectRoot(qpath(root)));
    runTask(controller->addProjectRoot(qpath(second)));
    EXPECT_EQ(candidateDirectories(*controller), sorted({qpath(root), qpath(plain), qpath(second), qpath(shared)}));

    // A root whose text is no longer its canonical form is skipped; the others stay.
    controller->projectRoots.prepend(qpath(base / "missing"));
    runTask(controller->refreshDirectoryProjects());
    // The same four as before: root, plain, second and shared.
    EXPECT_EQ(candidateDirectories(*controller).size(), 4);
}

TEST_F(Projects, FilesListedThreeLevelsDownWithoutHiddenOrBuildFolders)
{
    runTask(controller->addProjectRoot(qpath(root)));
    const fs::path site = folder("root/site");
    // Three folders deep is the limit: a/b/c/deep.txt is listed and a/b/c/d/too-deep.txt is not.
    // Build and hidden names are dropped at the top as well as further down, and a hidden file
    // such as .env is dropped too.
    for (const char *path : {"a/b/c/deep.txt", "a/b/c/d/too-deep.txt", "a/.git/config", "a/node_modules/m.js", "build/out.o",
                             ".env", "a/build/x", "a/b/Z.txt", "index.html"}) {
        fs::create_directories((site / path).parent_path());
        test::writeText(site / path, "x");
    }
    runTask(controller->openDirectory(qpath(site)));
    // Sorted by character code, so the capital Z comes before the small c.
    EXPECT_EQ(controller->files, QStringList({"a/b/Z.txt", "a/b/c/deep.txt", "index.html"}));
}

TEST_F(Projects, AllFilesOfOneFolderAreListed)
{
    runTask(controller->addProjectRoot(qpath(root)));
    const fs::path site = folder("root/site");
    // Far more than the 120 paths at which descending stops, to show that a single folder is not
    // cut in the middle.
    for (int index = 0; index < 300; ++index)
        test::writeText(site / ("f" + std::to_string(index) + ".txt"), "x");
    runTask(controller->openDirectory(qpath(site)));
    EXPECT_EQ(controller->files.size(), 300);
    EXPECT_EQ(controller->files, sorted(controller->files));
}

TEST_F(Projects, TheFileListStopsDescendingPastOneHundredTwentyPaths)
{
    runTask(controller->addProjectRoot(qpath(root)));
    const fs::path site = folder("root/site");
    for (const char *sub : {"one", "two"}) {
        // Each folder alone passes the limit of 120. Whichever is read first gives 121 paths and
        // the other is not entered, so the total is 121 and not 242.
        for (int index = 0; index < 121; ++index) {
            fs::create_directories(site / sub);
            test::writeText(site / sub / ("f" + std::to_string(index)), "x");
        }
    }
    runTask(controller->openDirectory(qpath(site)));
    EXPECT_EQ(controller->files.size(), 121);
}

TEST_F(Projects, LinksInsideAProjectCountOnlyWhenTheyStayInside)
{
    runTask(controller->addProjectRoot(qpath(root)));
    const fs::path site = folder("root/site");
    const fs::path assets = folder("root/site/assets");
    test::writeText(assets / "logo.svg", "x");
    test::writeText(base / "private.txt", "x");
    // Links that stay inside are listed under their own paths, not their targets', so the one logo
    // appears three times.
    fs::create_symlink(assets / "logo.svg", site / "logo-link.svg");
    fs::create_directory_symlink(assets, site / "assets-link");
    fs::create_symlink(base / "private.txt", site / "private-link.txt");
    // Leads to a folder above the project; following it would bring in the whole temp directory,
    // this project included.
    fs::create_directory_symlink(base, site / "home-link");
    // The target does not exist, and the link must be skipped without failing the listing.
    fs::create_symlink(site / "gone", site / "dangling");

    runTask(controller->openDirectory(qpath(site)));
    EXPECT_EQ(controller->files,
              QStringList({"assets-link/logo.svg", "assets/logo.svg", "logo-link.svg"}));
}

TEST_F(Projects, SelectingTheLoadedProjectAgainChangesNothing)
{
    runTask(controller->createProject(QStringLiteral("Первый")));
    const QString id = *controller->selectedId;
    const fs::path environment = fs::path(controller->directory.toStdString()) / "environment.json";
    // Removed so that its return shows a save: still missing means the selection did nothing,
    // present means a real switch took place.
    fs::remove(environment);
    // The selected project counts as loaded only while this matches its own thread id.
    controller->loadedThreadId = controller->project()->threadId;
    controller->detail = QStringLiteral("замечание");

    runTask(controller->selectProject(id));
    EXPECT_FALSE(fs::exists(environment));
    EXPECT_EQ(controller->detail, QStringLiteral("замечание"));

    // With another thread loaded, the same project is switched to afresh.
    controller->loadedThreadId = QStringLiteral("other-thread");
    // Something for the switch to clear, along with the detail set above.
    controller->workItems.push_back(Json::object());
    runTask(controller->selectProject(id));
    EXPECT_TRUE(fs::exists(environment));
    EXPECT_FALSE(controller->loadedThreadId);
    EXPECT_TRUE(controller->workItems.empty());
    EXPECT_FALSE(controller->detail);
}

TEST_F(Projects, AFailedSwitchKeepsThePreviousSelection)
{
    runTask(controller->createProject(QStringLiteral("Первый")));
    const QString first = *controller->selectedId;
    runTask(controller->createProject(QStringLiteral("Второй")));
    const QString second = *controller->selectedId;
    // The managed folder of the first project cannot be made again: a file stands there.
    fs::remove_all(controller->directory.toStdString() + "/projects/" + first.toStdString());
    test::writeText(controller->directory.toStdString() + "/projects/" + first.toStdString(), "x");
    // Set to see that the failed switch drops the loaded thread even though the selection goes
    // back to the second project.
    controller->loadedThreadId = QStringLiteral("t");

    EXPECT_FALSE(failureOf(controller->selectProject(first)).isEmpty());
    EXPECT_EQ(controller->selectedId, second);
    EXPECT_FALSE(controller->loadedThreadId);
    // Left set, this flag would make later selections and new projects be refused.
    EXPECT_FALSE(controller->switchingProject);
}

TEST_F(Projects, ARemoteControlSelectsAProjectOrOpensACandidate)
{
    runTask(controller->addProjectRoot(qpath(root)));
    const fs::path site = folder("root/site");
    // The site was made after its root was added, so it becomes a candidate only with this
    // refresh.
    runTask(controller->refreshDirectoryProjects());
    runTask(controller->createProject(QStringLiteral("Мой")));
    const QString managed = *controller->selectedId;

    // The id names no project yet, only a candidate folder, so this call opens it as a project.
    runTask(controller->selectRemoteProject(KelvaroController::directoryId(qpath(site))));
    EXPECT_EQ(controller->project()->directory, qpath(site));
    runTask(controller->selectRemoteProject(managed));
    EXPECT_EQ(controller->selectedId, managed);
    // An id that matches neither a project nor a candidate is refused.
    EXPECT_EQ(failureOf(controller->selectRemoteProject(QStringLiteral("folder-2f6e6f"))), QStringLiteral("Папка больше не доступна"));
}

// Makes no controller itself, because these tests must set the environment variable and prepare
// files before one is built and loaded.
class ProjectsAtLoad : public testing::Test
{
protected:
    std::unique_ptr<test::ControllerHarness> make() const
    {
        return std::make_unique<test::ControllerHarness>(qpath(base / "data" / "studio"));
    }

    // The roots environment.json holds.
    Json savedRoots() const
    {
        // Reads the file and not the controller, so it shows what was saved even after a load that
        // failed.
        return Json::parse(test::readText(base / "data" / "studio" / "environment.json")).at("projectRoots");
    }

    test::TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    test::ScopedEnvironment environment;
};

TEST_F(ProjectsAtLoad, RootsFromTheEnvironmentJoinAtLoad)
{
    fs::create_directories(base / "a" / "site");
    fs::create_directories(base / "b");
    // Entries are split at colons; the empty ones are dropped and the trailing space is trimmed,
    // leaving two roots.
    environment.set("KELVARO_PROJECT_ROOTS", ":" + (base / "a").string() + "::" + (base / "b").string() + " ");

    // A power transition found open does not keep the roots out.
    fs::create_directories(base / "data" / "studio");
    test::writeText(base / "data" / "studio" / "power-transition.json", "not a journal");
    auto controller = make();
    // Set from the file already when the controller is built. In this state a direct
    // addProjectRoot() is refused, so loading must take the roots in without that refusal.
    ASSERT_TRUE(controller->powerTestId);
    runTask(controller->load(true, false));
    EXPECT_EQ(controller->projectRoots, QStringList({qpath(base / "a"), qpath(base / "b")}));
    EXPECT_EQ(savedRoots(), Json::array({(base / "a").string(), (base / "b").string()})) << "saved as they are added";
    EXPECT_EQ(candidateDirectories(*controller), QStringList({qpath(base / "a"), qpath(base / "a" / "site"), qpath(base / "b")}));

    // The control mode, on a profile of its own, loads no project folders.
    auto control = std::make_unique<test::ControllerHarness>(qpath(base / "data" / "control"));
    // The variable is still set here, so the empty lists come from the first argument being false.
    runTask(control->load(false, false));
    EXPECT_TRUE(control->projectRoots.isEmpty());
    EXPECT_TRUE(control->directoryProjects.empty());
}

TEST_F(ProjectsAtLoad, AMissingRootFailsTheLoadAfterTheRootsBeforeItAreSaved)
{
    fs::create_directories(base / "a");
    // The order matters: the good root comes first and is saved before the missing one stops the
    // load.
    environment.set("KELVARO_PROJECT_ROOTS", (base / "a").string() + ":" + (base / "missing").string());
    auto controller = make();
    EXPECT_EQ(test::failureMessage([&] { runTask(controller->load(true, false)); }), QStringLiteral("Укажите существующую папку"));
    EXPECT_EQ(savedRoots(), Json::array({(base / "a").string()}));
}

TEST_F(ProjectsAtLoad, AFolderGoneSinceTheLastRunOnlySetsTheDetail)
{
    fs::create_directories(base / "a" / "site");
    test::writeText(base / "a" / "site" / "index.html", "x");
    environment.set("KELVARO_PROJECT_ROOTS", (base / "a").string());
    {
        auto controller = make();
        runTask(controller->load(true, false));
        runTask(controller->openDirectory(qpath(base / "a" / "site")));
        EXPECT_EQ(controller->files, QStringList({"index.html"}));
    }
    fs::remove_all(base / "a" / "site");
    auto controller = make();
    runTask(controller->load(true, false));
    // The load itself completes, since the root still exists; the lost project folder is reported
    // only here and leaves the file list empty.
    EXPECT_EQ(controller->detail, QStringLiteral("Неверные данные: Папка проекта недоступна"));
    EXPECT_TRUE(controller->files.isEmpty());
}

} // namespace
} // namespace brevanta
