/*
 * Checks how a store of granted folders saves its settings, accepts or refuses grants, and lists
 * folder contents in pages. Tests drive one fixture that owns a temporary profile, a documents
 * folder and a store over them; requests go in as Json, and results or failure messages are
 * compared exactly. Two C library functions are replaced for the whole test program, steered by
 * atomic pointers that a test sets just before a call and clears right after it. A final test
 * exercises the page collector alone, without a store or a file system.
 */
#include "app/resources/local_resource_store.h"

#include "app/common/crypto.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <atomic>
#include <string>
#include <string_view>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

namespace {

// Set while a test needs the folder of that name to be unreadable, which nothing else can make
// happen for the root user the tests may run as.
std::atomic<const char *> unreadableFolder{nullptr};

// Set while a test needs the folder of that name to resolve to its parent, as one swapped for a
// link between its checks would.
std::atomic<const char *> resolvedAway{nullptr};

} // namespace

// Defined in the test program under the C library's own name, so dynamically linked callers reach
// this one first. It must keep the library's exact signature and pass each path through unchanged
// unless the switch is set and matches.
extern "C" char *realpath(const char *path, char *resolved) noexcept
{
    using Call = char *(*)(const char *, char *);
    // RTLD_NEXT looks past this definition to the next one; a plain lookup could return this
    // function again and recurse without end. The static keeps the address, so the lookup runs
    // once.
    static const auto original = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, "realpath"));
    const char *away = resolvedAway;
    // The match is on the end of the path, because the temporary directory's name differs from run
    // to run. With "/docs/a" set, "<temp>/docs/a" becomes "<temp>/docs/a/..", which resolves to
    // "<temp>/docs".
    if (away && std::string_view(path).ends_with(away))
        return original((std::string(path) + "/..").c_str(), resolved);
    return original(path, resolved);
}

extern "C" DIR *opendir(const char *name)
{
    const char *unreadable = unreadableFolder;
    // Fails the way the system would for a folder without read permission: null with errno set.
    // The errno value matters, since the test expects the text for EACCES in the failure message.
    if (unreadable && std::string_view(name).ends_with(unreadable)) {
        errno = EACCES;
        return nullptr;
    }
    using Call = DIR *(*)(const char *);
    static const auto original = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, "opendir"));
    return original(name);
}

namespace brevanta::test {
namespace {

namespace fs = std::filesystem;

// Two refusals that must stay apart: the first is expected for system and hidden folders, the
// second for a folder that is the profile, contains it or lies inside it.
const QString separateFolder = QStringLiteral("Выберите отдельную папку документов");
const QString apartFromProfile = QStringLiteral("Выберите папку документов, отдельно от профиля приложения");

// Creates the file even for zero bytes, and replaces the content of an existing one. The temporary
// stream closes at the end of the statement, so the full size is on disk on return. The parent
// folder must already exist.
void touch(const fs::path &path, std::size_t bytes = 0)
{
    std::ofstream(path) << std::string(bytes, 'x');
}

// The system's own words for a path that is not there.
QString noSuchFile()
{
    return QString::fromLocal8Bit(std::strerror(ENOENT));
}

class LocalResourceStoreTest : public ::testing::Test
{
protected:
    // The body runs after the members are built, so the store is constructed while the profile
    // folder does not yet exist.
    LocalResourceStoreTest()
    {
        fs::create_directories(profile);
        fs::create_directories(docs);
    }

    Json settings() { return runTask(store.settings()); }
    void grant(const fs::path &path) { runTask(store.addRoot(qpath(path))); }
    // Yields the refusal as text, so that a test can compare it with the exact expected words.
    QString grantFailure(const fs::path &path)
    {
        return failureMessage([&] { grant(path); });
    }
    // Grants `docs` and returns its id.
    std::string grantDocs()
    {
        grant(docs);
        // Takes the last root, which is the one just granted as long as `docs` was not already in
        // the list; tests call this before any other grant.
        return settings()["roots"].back()["id"].get<std::string>();
    }
    Json list(Json value) { return runTask(store.browse(QStringLiteral("file.list"), std::move(value))); }
    QString listFailure(Json value)
    {
        return failureMessage([&] { list(std::move(value)); });
    }
    static std::vector<std::string> names(const Json &page)
    {
        std::vector<std::string> found;
        for (const Json &entry : page["entries"])
            found.push_back(entry["name"].get<std::string>());
        return found;
    }

    // Declaration order matters: the paths are derived from `temp` and the store from `profile`.
    // Destruction runs in reverse, so the store goes before the directory it works in.
    TempDir temp;
    fs::path profile = temp / "data/profile";
    fs::path docs = temp / "docs";
    LocalResourceStore store{qpath(profile), LocalResourceStore::scopeText(QStringLiteral("net1"), QStringLiteral("dev1"))};
};

TEST_F(LocalResourceStoreTest, RootIsNamedByTheScopeDigest)
{
    EXPECT_EQ(store.root(), qpath(profile) + "/device-resources/" + resourceHash("net1/dev1"));
    EXPECT_EQ(LocalResourceStore::scopeText(std::nullopt, QStringLiteral("dev1")), "null/dev1");
    // Building a store and asking for its root must leave the disk untouched.
    EXPECT_FALSE(fs::exists(profile / "device-resources"));
}

TEST_F(LocalResourceStoreTest, SettingsDefaultSaveAndUnknownKeysSurvive)
{
    // No settings file exists yet, so these values are the defaults.
    EXPECT_EQ(settings(), Json({{"voice_messages", false}, {"roots", Json::array()}}));
    Json changed = settings();
    changed["voice_messages"] = true;
    changed["later_key"] = Json{{"x", 1}};
    // With this mask a folder made with mode 0777 would end up as 0755, so finding 0700 below
    // shows that the store narrows the mode itself. The mask belongs to the whole process and is
    // put back right after the save.
    const mode_t umask = ::umask(022);
    runTask(store.save(changed));
    ::umask(umask);
    EXPECT_EQ(settings(), changed);
    // The root holds the journals of other devices' actions: private from the start.
    EXPECT_EQ(test::modeOf(profile / "device-resources"), 0700u);
    EXPECT_EQ(test::modeOf(store.root().toStdString()), 0700u);
    // A finished save leaves no sibling ".new" file behind.
    EXPECT_FALSE(fs::exists((store.config() + ".new").toStdString()));

    // Granting reads the file again and keeps what it does not know.
    grant(docs);
    EXPECT_EQ(settings()["later_key"], Json({{"x", 1}}));
    EXPECT_EQ(settings()["voice_messages"], true);
}

TEST_F(LocalResourceStoreTest, LinkedSettingsFileIsUnsafe)
{
    const std::string id = grantDocs();
    const fs::path config = store.config().toStdString();
    // The content stays valid and reachable under the same path; only its being a link has
    // changed, so that alone must cause the failures below.
    fs::rename(config, temp / "elsewhere.json");
    fs::create_symlink(temp / "elsewhere.json", config);
    EXPECT_EQ(failureMessage([&] { settings(); }), "unsafe_config");
    EXPECT_EQ(failureMessage([&] { runTask(store.browse("file.resources", Json::object())); }), "unsafe_config");
    EXPECT_EQ(listFailure({{"resource", id}}), "unsafe_config");
    // The folder is judged before the settings are read: `data` contains the profile and gets that
    // refusal, while `more` passes the folder checks and only then meets the linked file.
    EXPECT_EQ(grantFailure(temp / "data"), apartFromProfile);
    fs::create_directories(temp / "more");
    EXPECT_EQ(grantFailure(temp / "more"), "unsafe_config");
}

TEST_F(LocalResourceStoreTest, RefusedGrants)
{
    fs::create_directories(temp / ".docs");
    fs::create_directories(profile / "inside");
    // The link's own name is not hidden but its target's is, so the refusal shows that the
    // resolved path is what gets judged.
    fs::create_directory_symlink(temp / ".docs", temp / "visible");
    touch(temp / "notes.txt");
    const struct
    {
        fs::path path;
        QString failure;
    } cases[] = {
        {"/run", separateFolder},
        {"/", separateFolder},
        {temp / ".docs", separateFolder},
        {temp / "visible", separateFolder},
        {temp / "data", apartFromProfile},
        {profile, apartFromProfile},
        {profile / "inside", apartFromProfile},
        {temp / "notes.txt", "Это не папка: " + qpath(fs::canonical(temp / "notes.txt"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(grantFailure(c.path), c.failure);
    }
    // A missing path cannot be resolved, so the message carries it as given, unlike the file
    // above, which is named by its canonical path.
    EXPECT_EQ(grantFailure(temp / "missing"), "Не удалось открыть " + qpath(temp / "missing") + ": " + noSuchFile());
    // None of the refusals may have written a settings file.
    EXPECT_FALSE(fs::exists(store.config().toStdString()));
}

TEST_F(LocalResourceStoreTest, GrantStoresTheResolvedPathOnce)
{
    fs::create_directory_symlink(docs, temp / "link");
    // Both grants resolve to the same folder. The second must succeed without adding an entry.
    grant(temp / "link");
    grant(docs);
    const Json roots = settings()["roots"];
    ASSERT_EQ(roots.size(), 1u);
    // Compared with the canonical form because the temporary directory may itself be reached
    // through a link.
    EXPECT_EQ(roots[0]["path"], fs::canonical(docs).string());
    EXPECT_EQ(roots[0]["name"], "docs");
    EXPECT_EQ(roots[0]["id"].get<std::string>().size(), 24u);
    // Checks the order of the keys as iterated, which is not alphabetical: "path" comes before
    // "name".
    EXPECT_EQ(std::vector<std::string>({"id", "path", "name"}),
              ([&] {
                  std::vector<std::string> keys;
                  for (const auto &item : roots[0].items())
                      keys.push_back(item.key());
                  return keys;
              }()));
}

TEST_F(LocalResourceStoreTest, SixteenFoldersAtMostEvenForADuplicate)
{
    for (int index = 0; index < LocalResourceStore::maxRoots; ++index) {
        fs::create_directories(temp / ("folder" + std::to_string(index)));
        grant(temp / ("folder" + std::to_string(index)));
    }
    const Json before = settings();
    fs::create_directories(temp / "one-more");
    EXPECT_EQ(grantFailure(temp / "one-more"), "Разрешено до16 папок");
    // `folder0` is already granted, yet it gets the same refusal: the limit is checked before
    // duplicates are. Below the limit a repeated grant passes silently.
    EXPECT_EQ(grantFailure(temp / "folder0"), "Разрешено до16 папок");
    EXPECT_EQ(settings(), before);
}

TEST_F(LocalResourceStoreTest, ResourcesListIdsAndNamesOnly)
{
    const std::string id = grantDocs();
    // An unknown key is ignored here, whereas "file.list" refuses one. The answer leaves out the
    // stored path.
    const Json resources = runTask(store.browse("file.resources", Json{{"ignored", 1}}));
    EXPECT_EQ(resources, Json({{"roots", {{{"id", id}, {"name", "docs"}}}}, {"read_only", true}}));
    EXPECT_EQ(failureMessage([&] { runTask(store.browse("file.read", Json::object())); }), "unsupported_file_action");
}

// `count` characters outside the basic plane, two UTF-16 units each, as UTF-8.
std::string repeatedFace(int count)
{
    std::string text;
    // Each character takes four bytes in UTF-8, so 1,000 of them make 4,000 bytes and 2,000 UTF-16
    // units; a limit counted in either would give a different result.
    for (int at = 0; at < count; ++at)
        text += "\xF0\x9F\x99\x82";
    return text;
}

TEST_F(LocalResourceStoreTest, RefusedListRequests)
{
    const std::string id = grantDocs();
    fs::create_directories(docs / "a/b");
    touch(docs / "file.txt");
    fs::create_directory_symlink(docs / "a", docs / "linked");
    // The failure text shows which check stopped the request: "invalid_relative_path" comes from
    // the form of the path alone, "directory_link_denied" from what is found on disk. The path
    // with a NUL is built with length 3, since otherwise it would end at "a", a folder that
    // exists. A limit of 20.0 is refused although it equals 20, because it is not a JSON integer.
    const struct
    {
        Json value;
        QString failure;
    } cases[] = {
        {{{"resource", id}, {"extra", 1}}, "unsupported_file_action"},
        {nullptr, "unsupported_file_action"},
        {Json::array(), "unsupported_file_action"},
        {{{"resource", "unknown"}}, "local_root_not_granted"},
        {{{"path", "a"}}, "local_root_not_granted"},
        {{{"resource", id}, {"path", ".."}}, "invalid_relative_path"},
        {{{"resource", id}, {"path", "a/../a"}}, "invalid_relative_path"},
        {{{"resource", id}, {"path", "a/./b"}}, "invalid_relative_path"},
        {{{"resource", id}, {"path", ".x"}}, "invalid_relative_path"},
        {{{"resource", id}, {"path", "/a"}}, "invalid_relative_path"},
        {{{"resource", id}, {"path", "a:b"}}, "invalid_relative_path"},
        {{{"resource", id}, {"path", "a\\b"}}, "invalid_relative_path"},
        {{{"resource", id}, {"path", std::string("a\0b", 3)}}, "invalid_relative_path"},
        {{{"resource", id}, {"path", std::string(1001, 'a')}}, "invalid_relative_path"},
        // The 1,000 are characters: 1,000 of two UTF-16 units each pass the check, 1,001 do not.
        {{{"resource", id}, {"path", repeatedFace(1000)}}, "directory_link_denied"},
        {{{"resource", id}, {"path", repeatedFace(1001)}}, "invalid_relative_path"},
        {{{"resource", id}, {"path", 5}}, "invalid_relative_path"},
        {{{"resource", id}, {"path", "linked"}}, "directory_link_denied"},
        {{{"resource", id}, {"path", "file.txt"}}, "directory_link_denied"},
        {{{"resource", id}, {"path", "missing"}}, "directory_link_denied"},
        {{{"resource", id}, {"limit", 20.0}}, "invalid_page"},
        {{{"resource", id}, {"limit", 21}}, "invalid_page"},
        {{{"resource", id}, {"limit", 0}}, "invalid_page"},
        {{{"resource", id}, {"limit", "5"}}, "invalid_page"},
        {{{"resource", id}, {"after", 5}}, "invalid_page"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(listFailure(c.value), c.failure);
    }
}

TEST_F(LocalResourceStoreTest, DoubledAndTrailingSlashesListTheSameFolder)
{
    const std::string id = grantDocs();
    fs::create_directories(docs / "a/b/inner");
    touch(docs / "a/b/note.txt", 7);
    struct stat inner {};
    // A folder's own size depends on the file system, so the expected value is read from disk
    // instead of being written as a constant.
    ASSERT_EQ(::lstat((docs / "a/b/inner").c_str(), &inner), 0);
    const Json plain = list({{"resource", id}, {"path", "a/b"}});
    // A null `after` or `limit` counts as absent, and empty path segments are dropped.
    EXPECT_EQ(list({{"resource", id}, {"path", "a//b/"}, {"after", nullptr}, {"limit", nullptr}}), plain);
    EXPECT_EQ(plain, Json({{"entries",
                            {{{"name", "inner"}, {"directory", true}, {"size", inner.st_size}},
                             {{"name", "note.txt"}, {"directory", false}, {"size", 7}}}},
                           {"next", nullptr},
                           {"read_only", true}}));
}

TEST_F(LocalResourceStoreTest, PagesThroughFortyFiveEntries)
{
    const std::string id = grantDocs();
    for (int index = 0; index < 45; ++index) {
        char name[16];
        // Two digits with a leading zero make name order equal number order; without it "f10"
        // would sort before "f2".
        std::snprintf(name, sizeof name, "f%02d", index);
        touch(docs / name);
    }
    const Json first = list({{"resource", id}, {"limit", 20}});
    ASSERT_EQ(first["entries"].size(), 20u);
    EXPECT_EQ(names(first).front(), "f00");
    EXPECT_EQ(first["next"], "f19");
    // `next` is the last name already returned and `after` excludes it, so this page starts at
    // "f20". Leaving out `limit` gives 20, and the 45 files split into 20, 20 and 5.
    const Json second = list({{"resource", id}, {"after", first["next"]}});
    ASSERT_EQ(second["entries"].size(), 20u);
    EXPECT_EQ(names(second).front(), "f20");
    EXPECT_EQ(second["next"], "f39");
    const Json third = list({{"resource", id}, {"after", second["next"]}, {"limit", 20}});
    EXPECT_EQ(names(third), std::vector<std::string>({"f40", "f41", "f42", "f43", "f44"}));
    EXPECT_EQ(third["next"], nullptr);
}

TEST_F(LocalResourceStoreTest, ExactlyAFullPageHasNoNext)
{
    const std::string id = grantDocs();
    for (int index = 0; index < 20; ++index)
        touch(docs / ("n" + std::to_string(100 + index)));
    const Json page = list({{"resource", id}});
    EXPECT_EQ(page["entries"].size(), 20u);
    // `next` is set only when at least one more entry follows, so a client is not sent to fetch an
    // empty page.
    EXPECT_EQ(page["next"], nullptr);
}

TEST_F(LocalResourceStoreTest, HiddenLongAndLinkedEntriesNeverListedNorCounted)
{
    const std::string id = grantDocs();
    touch(docs / "a1");
    touch(docs / "a2");
    touch(docs / ".hidden");
    touch(docs / std::string(180, 'b'));
    // One character longer than the name above: 180 is still listed, 181 is not.
    touch(docs / ("c" + std::string(180, 'c')));
    // The "a0-" names sort before "a1", so if any of them were counted it would take a place on
    // the page of two and push out "a2".
    fs::create_symlink(docs / "a1", docs / "a0-link");
    fs::create_directory_symlink(temp.path(), docs / "a0-dirlink");
    fs::create_symlink(temp / "nothing", docs / "a0-dangling");
    ASSERT_EQ(::mkfifo((docs / "a0-fifo").c_str(), 0600), 0);
    const Json page = list({{"resource", id}, {"limit", 2}});
    EXPECT_EQ(names(page), std::vector<std::string>({"a1", "a2"}));
    // The 180-character name still follows, hence a `next`; the request after "a2" then returns
    // just that one.
    EXPECT_EQ(page["next"], "a2");
    EXPECT_EQ(names(list({{"resource", id}, {"after", "a2"}})), std::vector<std::string>({std::string(180, 'b')}));
}

TEST_F(LocalResourceStoreTest, AFolderOfMoreThanAHundredThousandEntriesIsRefused)
{
    const std::string id = grantDocs();
    for (int index = 0; index < LocalResourceStore::maxScanned; ++index)
        touch(docs / ("e" + std::to_string(index)));
    // Exactly the maximum still lists. The single entry added next tips it over, even though it
    // would never be shown.
    EXPECT_EQ(list({{"resource", id}})["entries"].size(), 20u);
    // Hidden entries are read, and so counted, like the others.
    touch(docs / ".hidden");
    EXPECT_EQ(listFailure({{"resource", id}}), "Каталог слишком большой; выберите более узкую папку");
}

TEST_F(LocalResourceStoreTest, MovedRoot)
{
    const std::string id = grantDocs();
    fs::rename(docs, temp / "moved");
    const QString stored = QString::fromStdString(settings()["roots"][0]["path"].get<std::string>());
    EXPECT_EQ(listFailure({{"resource", id}}), "Не удалось открыть " + stored + ": " + noSuchFile());
    // The stored path exists again but now resolves to `moved`. The grant holds for the resolved
    // path, so even the same content under a link is refused.
    fs::create_directory_symlink(temp / "moved", docs);
    EXPECT_EQ(listFailure({{"resource", id}}), "root_changed");
    // Naming the granted folders does not need them to be reachable, so the root is still offered.
    EXPECT_EQ(runTask(store.browse("file.resources", Json::object()))["roots"].size(), 1u);
}

TEST_F(LocalResourceStoreTest, AFolderTheUserMayNotReadIsNamedWithTheSystemsReason)
{
    const std::string id = grantDocs();
    const QString stored = QString::fromStdString(settings()["roots"][0]["path"].get<std::string>());
    // Set only after the grant, and cleared before the last listing, which must succeed to show
    // that the failure left nothing behind.
    unreadableFolder = "/docs";
    const QString failure = listFailure({{"resource", id}});
    unreadableFolder = nullptr;
    EXPECT_EQ(failure, "Не удалось прочитать папку " + stored + ": " + QString::fromLocal8Bit(std::strerror(EACCES)));
    EXPECT_TRUE(list({{"resource", id}})["entries"].empty());
}

TEST_F(LocalResourceStoreTest, AFolderThatResolvesElsewhereOnceCheckedIsNotListed)
{
    const std::string id = grantDocs();
    fs::create_directories(docs / "a");
    // The granted root ends in "/docs" and does not match, so it still resolves normally; only the
    // subfolder appears to lie elsewhere.
    resolvedAway = "/docs/a";
    const QString failure = listFailure({{"resource", id}, {"path", "a"}});
    resolvedAway = nullptr;
    EXPECT_EQ(failure, "directory_link_denied");
    EXPECT_TRUE(list({{"resource", id}, {"path", "a"}})["entries"].empty());
}

// The page keeps one entry beyond its limit, which is enough to know whether another page follows
// without holding the whole folder.
TEST(FolderPageTest, NeverHoldsMoreThanOneBeyondThePage)
{
    for (const qsizetype limit : {1, 20}) {
        FolderPage page(limit);
        // Descending order is the hardest case: each new entry sorts before those kept, so once
        // full the page must drop its largest every time.
        for (int index = 999; index >= 0; --index) {
            page.add({QString::number(index).rightJustified(4, u'0'), false, index});
            ASSERT_LE(qsizetype(page.kept().size()), limit + 1);
        }
        EXPECT_EQ(page.kept().front().name, "0000");
        EXPECT_EQ(page.result()["entries"].size(), std::size_t(limit));
        // `next` names the last entry returned, not the extra one: for a limit of 20 the page
        // holds "0000" to "0020", returns up to "0019" and gives that as `next`.
        EXPECT_EQ(page.result()["next"], QString::number(limit - 1).rightJustified(4, u'0').toStdString());
    }
}

} // namespace
} // namespace brevanta::test
