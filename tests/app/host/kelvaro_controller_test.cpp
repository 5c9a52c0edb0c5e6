/*
 * Loads, changes and saves a controller over a temporary profile directory, then compares its
 * public state with environment.json and the backup, damaged and temporary files beside it. A
 * typical test plants a file, gets a controller from loaded(), edits its state, saves and reads
 * the disk back. The directory is what two controllers of one test share, so a second loaded()
 * behaves like a restart. Two further tests cover the merged list of remote projects and the
 * silence after disposal.
 */
#include "app/host/kelvaro_controller.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::qpath;
using test::readText;
using test::writeText;

// Compared as a whole with the controller's detail, so a change of wording there has to be
// repeated here.
const QString loadNotice = QStringLiteral(
    "Не удалось прочитать историю среды. Исходный файл оставлен; доступна копия environment.backup.json.");

class KelvaroControllerTest : public testing::Test
{
protected:
    fs::path environment() const { return dir / "environment.json"; }

    // Loading happens inside the call, so a test must write environment.json before it. Each call
    // builds a new controller on the same directory, and nothing but the disk carries state from
    // one to the next.
    std::unique_ptr<test::ControllerHarness> loaded()
    {
        auto controller = std::make_unique<test::ControllerHarness>(qpath(dir.path()));
        test::runTask(controller->load(true, true));
        return controller;
    }

    // Belongs to the fixture and so outlives the controllers that a test body holds.
    test::TempDir dir;
};

// One environment.json and the state expected after loading it. With notice false the detail must
// be empty, not just different from loadNotice.
struct EnvironmentCase
{
    const char *name;
    std::string content;
    QStringList projectIds;
    // nullopt when no project could be loaded, since there is then nothing to select.
    std::optional<QString> selected;
    bool notice;
};

// Projects are read in order and reading stops at the first damaged one; what came before it stays
// usable. In "bad second id" project a survives, B_1 is refused, and the selection falls back to
// a.
TEST_F(KelvaroControllerTest, LoadsWhatTheEnvironmentHoldsUpToTheFirstDamage)
{
    // The smallest project that loads: an id and a name, with the other fields left out.
    const auto project = [](const char *id) { return std::string(R"({"id":")") + id + R"(","name":"N"})"; };
    // A selectedId that names no loaded project is not damage: "missing selected project" falls
    // back to the first one without a notice. An empty directory is damage, so "empty folder"
    // loses the selected b and ends on a.
    const EnvironmentCase cases[] = {
        {"two projects, second selected", R"({"schema":2,"selectedId":"b","projects":[)" + project("a") + "," + project("b") + "]}",
         {"a", "b"}, "b", false},
        {"schema 1", R"({"schema":1,"projects":[)" + project("a") + "]}", {"a"}, "a", false},
        {"schema 3", R"({"schema":3,"projects":[)" + project("a") + "]}", {}, std::nullopt, true},
        {"bad second id", R"({"schema":2,"selectedId":"x","projects":[)" + project("a") + "," + project("B_1") + "]}", {"a"},
         "a", true},
        {"missing selected project", R"({"schema":2,"selectedId":"gone","projects":[)" + project("a") + "]}", {"a"}, "a", false},
        {"name not text", R"({"schema":2,"projects":[{"id":"a","name":5}]})", {}, std::nullopt, true},
        {"empty folder", R"({"schema":2,"selectedId":"b","projects":[)" + project("a") + R"(,{"id":"b","name":"N","directory":""}]})",
         {"a"}, "a", true},
        {"messages not a list", R"({"schema":2,"projects":[{"id":"a","name":"N","messages":{}}]})", {}, std::nullopt, true},
        {"message not an object", R"({"schema":2,"projects":[{"id":"a","name":"N","messages":[1]}]})", {}, std::nullopt, true},
        {"projects missing", R"({"schema":2})", {}, std::nullopt, true},
        {"not JSON", "{\"schema\":", {}, std::nullopt, true},
        {"empty", R"({"schema":2,"projects":[]})", {}, std::nullopt, false},
    };
    for (const EnvironmentCase &c : cases) {
        SCOPED_TRACE(c.name);
        writeText(environment(), c.content);
        auto controller = loaded();
        QStringList ids;
        for (const KelvaroProject &entry : controller->projects)
            ids.append(entry.id);
        EXPECT_EQ(ids, c.projectIds);
        EXPECT_EQ(controller->selectedId, c.selected);
        // The optional is spelled out because a plain QString and nullopt have no common type for
        // the conditional.
        EXPECT_EQ(controller->detail, c.notice ? std::optional<QString>(loadNotice) : std::nullopt);
        // Loading must leave the file byte for byte as it was, damaged or not.
        EXPECT_EQ(readText(environment()), c.content);
    }
}

// Optional fields may be null, absent or, for previewPort, of the wrong type without costing the
// project: b has the port as text and still loads with its message.
TEST_F(KelvaroControllerTest, ReadsOptionalFieldsRootsAndModel)
{
    writeText(environment(), R"({"schema":2,"projectRoots":["/a","/b"],"selectedId":null,"model":"gpt","projects":[)"
                             R"({"id":"a","name":"A","threadId":"t","title":null,"previewPort":8080,"directory":"/a/x"},)"
                             R"({"id":"b","name":"B","previewPort":"8080","messages":[{"role":"user","text":"hi"}]}]})");
    auto controller = loaded();

    EXPECT_EQ(controller->projectRoots, QStringList({"/a", "/b"}));
    EXPECT_EQ(controller->model, QStringLiteral("gpt"));
    ASSERT_EQ(controller->projects.size(), 2u);
    const KelvaroProject &a = controller->projects[0];
    EXPECT_EQ(a.threadId, QStringLiteral("t"));
    EXPECT_FALSE(a.title);
    EXPECT_EQ(a.previewPort, 8080);
    EXPECT_EQ(a.directory, QStringLiteral("/a/x"));
    EXPECT_FALSE(controller->projects[1].previewPort);
    EXPECT_EQ(controller->projects[1].messages.size(), 1u);
    // A null selectedId selects the first project, just as an unknown one does.
    EXPECT_EQ(controller->selectedId, QStringLiteral("a"));
    // The selected project's own directory wins over a folder inside the profile.
    EXPECT_EQ(controller->projectDirectory(), QStringLiteral("/a/x"));
}

// Roots follow the same rule as projects: "/a" was read before the number 5 and is kept, and the
// notice still appears.
TEST_F(KelvaroControllerTest, KeepsRootsReadBeforeADamagedOne)
{
    writeText(environment(), R"({"schema":2,"projectRoots":["/a",5],"projects":[]})");
    auto controller = loaded();
    EXPECT_EQ(controller->projectRoots, QStringList({"/a"}));
    EXPECT_EQ(controller->detail, loadNotice);
}

// Of 150 messages, numbered 0 to 149, the newest 100 are written, so the first one saved is number
// 50.
TEST_F(KelvaroControllerTest, SavesTheWholeStateInItsKeyOrderWithTheNewestHundredMessages)
{
    auto controller = loaded();
    KelvaroProject project{QStringLiteral("project-1"), QStringLiteral("Моя Kelvaro")};
    project.model = QStringLiteral("gpt");
    for (int index = 0; index < 150; ++index)
        project.messages.push_back({{"role", "user"}, {"text", std::to_string(index)}});
    controller->projects.push_back(project);
    controller->selectedId = project.id;
    controller->projectRoots = {QStringLiteral("/home/u")};

    test::runTask(controller->save());

    const std::string text = readText(environment());
    // Compared as raw text because the order of keys is part of what is checked. The null model is
    // that of the whole environment; "gpt" was set on the project.
    const std::string head = R"({"schema":2,"projectRoots":["/home/u"],"selectedId":"project-1","model":null,"projects":[)";
    EXPECT_EQ(text.substr(0, head.size()), head);
    const Json saved = Json::parse(text);
    const Json &entry = saved["projects"][0];
    std::vector<std::string> keys;
    for (const auto &item : entry.items())
        keys.push_back(item.key());
    // This order is not alphabetical, so the check also depends on Json keeping keys in the order
    // of insertion.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "threadId", "title", "model", "effort", "directory", "previewPort",
                                              "exampleName", "messages"}));
    EXPECT_EQ(entry["messages"].size(), 100u);
    EXPECT_EQ(entry["messages"][0]["text"], "50");
    // The limit applies to what is written; the conversation in memory keeps its 150 messages.
    EXPECT_EQ(controller->projects[0].messages.size(), 150u);

    // Round trip: a fresh controller must turn the saved entry back into the same JSON.
    auto reloaded = loaded();
    ASSERT_EQ(reloaded->projects.size(), 1u);
    EXPECT_EQ(reloaded->projects[0].toJson(), entry);
    EXPECT_EQ(reloaded->selectedId, project.id);
}

// Each save moves the previous content to the backup, so after "three" the backup holds "two". A
// clean load leaves no damaged copy, and no temporary file stays behind.
TEST_F(KelvaroControllerTest, WritesSavesInOrderKeepingThePreviousVersionAsBackup)
{
    auto controller = loaded();
    for (const char *name : {"one", "two", "three"}) {
        controller->model = QString::fromLatin1(name);
        test::runTask(controller->save());
    }
    EXPECT_EQ(Json::parse(readText(environment()))["model"], "three");
    EXPECT_EQ(Json::parse(readText(dir / "environment.backup.json"))["model"], "two");
    EXPECT_FALSE(fs::exists(dir / "environment.damaged.json"));
    EXPECT_FALSE(fs::exists(dir / "environment.json.tmp"));
}

// The first save after a partial load keeps the original both as damaged and as backup. The second
// save replaces the backup with the first save's output but must not touch the damaged copy, which
// would otherwise lose the user's data.
TEST_F(KelvaroControllerTest, KeepsTheOriginalOfAPartialLoadOnceAsDamaged)
{
    const std::string original = R"({"schema":3,"projects":[{"id":"a","name":"A"}]})";
    writeText(environment(), original);
    auto controller = loaded();

    test::runTask(controller->save());
    EXPECT_EQ(readText(dir / "environment.damaged.json"), original);
    EXPECT_EQ(readText(dir / "environment.backup.json"), original);

    test::runTask(controller->save());
    EXPECT_EQ(readText(dir / "environment.damaged.json"), original);
    EXPECT_NE(readText(dir / "environment.backup.json"), original);
}

// Text that does not parse goes to the damaged copy alone; it is no version worth restoring, so no
// backup appears.
TEST_F(KelvaroControllerTest, SetsAsideAnEnvironmentThatIsNotJson)
{
    writeText(environment(), "not json");
    auto controller = loaded();
    test::runTask(controller->save());
    EXPECT_EQ(readText(dir / "environment.damaged.json"), "not json");
    EXPECT_FALSE(fs::exists(dir / "environment.backup.json"));
}

TEST_F(KelvaroControllerTest, ReportsAFailedSaveAndKeepsThePreviousFile)
{
    writeText(environment(), R"({"schema":2,"projects":[]})");
    auto controller = loaded();
    // A directory under the temporary file's name makes writing that file fail, while
    // environment.json itself stays writable.
    fs::create_directory(dir / "environment.json.tmp");
    int changed = 0;
    QObject::connect(controller.get(), &KelvaroController::changed, [&changed] { ++changed; });

    test::runTask(controller->save());

    ASSERT_TRUE(controller->detail);
    EXPECT_TRUE(controller->detail->startsWith(QStringLiteral("История не сохранена: "))) << controller->detail->toStdString();
    // The failure is announced once, so listeners can show the new detail.
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(readText(environment()), R"({"schema":2,"projects":[]})");

    // One failed save must not block later ones: with the obstacle gone the next save goes
    // through.
    fs::remove(dir / "environment.json.tmp");
    controller->model = QStringLiteral("later");
    test::runTask(controller->save());
    EXPECT_EQ(Json::parse(readText(environment()))["model"], "later");
}

// Three sources are merged by id, the controller's own projects first. folder-2f61 is listed from
// those and not repeated from directoryProjects; the chat of project-1 is dropped for the same
// reason, and vscode-2 because it cannot be continued.
TEST_F(KelvaroControllerTest, ListsRemoteProjectsOnce)
{
    auto controller = loaded();
    KelvaroProject managed{QStringLiteral("project-1"), QStringLiteral("Первый")};
    managed.threadId = QStringLiteral("thread-1");
    KelvaroProject folder{QStringLiteral("folder-2f61"), QStringLiteral("a")};
    folder.directory = QStringLiteral("/a");
    controller->projects = {managed, folder};
    controller->directoryProjects = {
        Json{{"id", "folder-2f61"}, {"name", "a"}, {"directory", "/a"}, {"external", true}},
        Json{{"id", "folder-2f62"}, {"name", "b"}, {"directory", "/b"}, {"external", true}},
    };
    controller->vscodeChats = {
        Json{{"can_continue", true}, {"project_id", "vscode-1"}, {"name", "Чат"}, {"directory", "/c"}},
        Json{{"can_continue", false}, {"project_id", "vscode-2"}, {"name", "Занят"}, {"directory", "/d"}},
        Json{{"can_continue", true}, {"project_id", "project-1"}, {"name", "Уже проект"}, {"directory", "/e"}},
    };

    // A project without a directory gets projects/<id> under the profile and counts as not
    // external. The thread_id key appears, even as null, just for the controller's own projects.
    const JsonArray expected{
        Json{{"id", "project-1"}, {"name", "Первый"}, {"thread_id", "thread-1"},
             {"directory", (qpath(dir.path()) + "/projects/project-1").toStdString()}, {"external", false}},
        Json{{"id", "folder-2f61"}, {"name", "a"}, {"thread_id", nullptr}, {"directory", "/a"}, {"external", true}},
        Json{{"id", "folder-2f62"}, {"name", "b"}, {"directory", "/b"}, {"external", true}},
        Json{{"id", "vscode-1"}, {"name", "VS Code · Чат"}, {"directory", "/c"}, {"external", true}},
    };
    EXPECT_EQ(controller->remoteProjects(), expected);
}

// The count of 1 comes from the call before dispose(), so neither disposal nor a later
// notifyListeners() may reach a listener.
TEST_F(KelvaroControllerTest, NotifiesNobodyOnceDisposed)
{
    auto controller = loaded();
    int heard = 0;
    QObject::connect(controller.get(), &KelvaroController::changed, [&heard] { ++heard; });
    controller->notifyListeners();
    const int generation = controller->connectionGeneration;

    controller->dispose();
    controller->notifyListeners();

    EXPECT_EQ(heard, 1);
    EXPECT_TRUE(controller->disposed);
    EXPECT_FALSE(controller->connectionWanted);
    EXPECT_GT(controller->connectionGeneration, generation);
}

// The parent "data" is missing too, so the whole path has to be created. A profile without
// environment.json is an empty start, not damage, hence no detail.
TEST_F(KelvaroControllerTest, CreatesAMissingProfileDirectoryOnLoad)
{
    test::ControllerHarness controller(qpath(dir / "data" / "studio"));
    test::runTask(controller.load(false, false));
    EXPECT_TRUE(fs::is_directory(dir / "data" / "studio"));
    EXPECT_TRUE(controller.projects.empty());
    EXPECT_FALSE(controller.detail);
}

} // namespace
} // namespace brevanta
