/*
 * Walks the resource browser through granted folders, pages, late replies and a refusal, using
 * real requests to the link's own device. Each request passes through held(), which performs it
 * and then waits on a gate, while a counter records how many were made. Gates are normally
 * completed from the start; a test swaps in an incomplete one to act while a reply is pending.
 * Titles, row names and the back stack are then compared with the folder tree the fixture wrote.
 */
#include "app/studio/device_resources/resource_browser_model.h"

#include "app/common/completion.h"
#include "app/network/link_resources.h"
#include "tests/app/network/link_fixture.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"

#include <filesystem>
#include <memory>

namespace brevanta::test {
namespace {

namespace fs = std::filesystem;

QStringList names(const ResourceBrowserModel &browser)
{
    QStringList shown;
    for (const ResourceBrowserModel::Row &row : browser.rows())
        shown << row.name;
    return shown;
}

// Gives -1 when the name is not shown; openNamed() turns that into a test failure.
int rowOf(const ResourceBrowserModel &browser, const QString &name)
{
    return int(names(browser).indexOf(name));
}

// The browser aimed at this computer's own id, which serves the folders granted in its own store
// from a temp folder; every request can be held before its reply comes back.
class ResourceBrowserModelTest : public LinkTest
{
protected:
    ResourceBrowserModelTest()
    {
        link.setStateForTest(
            {.deviceId = QStringLiteral("dev1"), .networkId = QStringLiteral("net1"), .signedIn = true, .trusted = true});
        fs::create_directories(docs / "a" / "b");
        writeText(docs / "top.txt", "top");
        writeText(docs / "a" / "file.txt", "12345");
        fs::create_directories(many);
        // Padding to two digits gives f00 to f69, so name order equals number order. Seventy files
        // make three pages of 20 and a last one of 10.
        for (int number = 0; number < 70; ++number)
            writeText(many / QStringLiteral("f%1").arg(number, 2, 10, QLatin1Char('0')).toStdString(), "x");
        runTask(resources().local().addRoot(qpath(docs)));
        runTask(resources().local().addRoot(qpath(many)));
    }

    DeviceResources resources() { return deviceResources(link); }

    std::unique_ptr<ResourceBrowserModel> browser()
    {
        // The callback captures the fixture, which must therefore outlive the browser. It reads
        // gate at the time of each request, so replacing the member affects later requests but not
        // those already waiting. The first refresh also counts as a request.
        auto made = std::make_unique<ResourceBrowserModel>(
            [this](QString target, QString action, Json value) {
                ++requests;
                return held(resources().request(std::move(target), std::move(action), std::move(value)), gate);
            },
            QStringLiteral("dev1"), QStringLiteral("Мой компьютер"));
        runTask(made->refresh());
        return made;
    }

    // The request finishes before the gate is awaited, so what is delayed is a reply that is
    // already made. Both arguments are taken by value and live in the coroutine frame, which keeps
    // the gate alive after the member is replaced.
    static QCoro::Task<Json> held(QCoro::Task<Json> request, std::shared_ptr<Completion> gate)
    {
        Json reply = co_await std::move(request);
        co_await *gate;
        co_return reply;
    }

    void openNamed(ResourceBrowserModel &browser, const QString &name)
    {
        const int row = rowOf(browser, name);
        // A fatal assertion returns from this helper alone; the calling test goes on.
        ASSERT_GE(row, 0) << name.toStdString();
        runTask(browser.open(row));
    }

    TempDir folders;
    fs::path docs = folders / "docs";
    fs::path many = folders / "many";
    int requests = 0;
    // The default gate is already completed, so requests pass straight through unless a test
    // installs another.
    std::shared_ptr<Completion> gate = [] {
        auto open = std::make_shared<Completion>();
        open->complete();
        return open;
    }();
};

TEST_F(ResourceBrowserModelTest, WalksIntoFoldersAndBackUpToTheRoots)
{
    const auto browser = this->browser();
    EXPECT_EQ(browser->title(), "Разрешённые папки");
    EXPECT_EQ(names(*browser), QStringList({"docs", "many"}));
    EXPECT_FALSE(browser->canGoUp());
    EXPECT_FALSE(browser->showsPaging());
    // Root rows carry no subtitle, unlike the rows inside a folder, which show a folder label or a
    // size.
    for (const ResourceBrowserModel::Row &row : browser->rows()) {
        EXPECT_TRUE(row.folder && row.opens);
        EXPECT_FALSE(row.subtitle);
    }

    openNamed(*browser, "docs");
    EXPECT_EQ(browser->title(), "docs/");
    openNamed(*browser, "a");
    EXPECT_EQ(browser->title(), "docs/a");
    EXPECT_EQ(names(*browser), QStringList({"b", "file.txt"}));
    const std::vector<ResourceBrowserModel::Row> rows = browser->rows();
    EXPECT_EQ(rows[0].subtitle, "Папка");
    EXPECT_EQ(rows[1].subtitle, "5 байт");
    EXPECT_FALSE(rows[1].opens);
    // A file row opens nothing and asks for nothing.
    const int asked = requests;
    runTask(browser->open(1));
    EXPECT_EQ(requests, asked);
    EXPECT_EQ(browser->title(), "docs/a");

    openNamed(*browser, "b");
    EXPECT_EQ(browser->title(), "docs/a/b");
    // An empty folder hides the list but is no failure, so there must be no message either.
    EXPECT_TRUE(browser->entries().empty());
    EXPECT_FALSE(browser->showsList());
    EXPECT_FALSE(browser->message());

    runTask(browser->up());
    EXPECT_EQ(browser->title(), "docs/a");
    runTask(browser->up());
    EXPECT_EQ(browser->title(), "docs/");
    EXPECT_EQ(names(*browser), QStringList({"a", "top.txt"}));
    runTask(browser->up());
    EXPECT_EQ(browser->title(), "Разрешённые папки");
    EXPECT_EQ(names(*browser), QStringList({"docs", "many"}));
}

TEST_F(ResourceBrowserModelTest, PagesForwardAndBackByTheCursorStack)
{
    const auto browser = this->browser();
    openNamed(*browser, "many");
    EXPECT_EQ(browser->entries().size(), 20u);
    EXPECT_FALSE(browser->canGoBack());
    // Three steps lead from f00 through f20 and f40 to f60, the short last page, where no further
    // cursor is offered.
    for (int page = 0; page < 3; ++page) {
        ASSERT_TRUE(browser->canGoNext());
        runTask(browser->next());
    }
    EXPECT_EQ(names(*browser).first(), "f60");
    EXPECT_EQ(browser->entries().size(), 10u);
    EXPECT_FALSE(browser->canGoNext());
    runTask(browser->back());
    EXPECT_EQ(names(*browser).first(), "f40");
    EXPECT_EQ(names(*browser).last(), "f59");
    // Three steps forward and one back leave two entries on the stack, which matches the third
    // page, f40 to f59.
    EXPECT_EQ(browser->backStack().size(), 2u);
    EXPECT_TRUE(browser->canGoNext());

    // Refresh keeps the stack; going up empties it.
    runTask(browser->refresh());
    EXPECT_EQ(names(*browser).first(), "f00");
    EXPECT_EQ(browser->backStack().size(), 2u);
    runTask(browser->up());
    EXPECT_TRUE(browser->backStack().empty());
}

TEST_F(ResourceBrowserModelTest, AReplyForAFolderLeftMeanwhileIsNotShown)
{
    const auto browser = this->browser();
    openNamed(*browser, "docs");
    gate = std::make_shared<Completion>();
    // The task is kept but not awaited, since it cannot finish until its gate completes. It is the
    // third request, after the initial refresh and the opening of docs.
    QCoro::Task<> opening = browser->open(rowOf(*browser, "a"));
    ASSERT_TRUE(waitUntil([&] { return requests == 3; }));
    EXPECT_TRUE(browser->busy());
    EXPECT_FALSE(browser->canGoUp());
    // The up press that was already on its way.
    runTask(browser->up());
    EXPECT_EQ(browser->title(), "docs/");

    std::vector<QStringList> shown;
    QObject::connect(browser.get(), &ResourceBrowserModel::changed, [&] { shown.push_back(names(*browser)); });
    const std::shared_ptr<Completion> held = gate;
    // The completed gate goes in before the old one is released, so a request started from here on
    // is not held. The third request still waits on the gate it captured.
    gate = std::make_shared<Completion>();
    gate->complete();
    held->complete();
    ASSERT_TRUE(waitUntil([&] { return !browser->busy() && requests == 4; }));
    EXPECT_EQ(browser->title(), "docs/");
    EXPECT_EQ(names(*browser), QStringList({"a", "top.txt"}));
    EXPECT_FALSE(shown.empty());
    // Every intermediate state announced by changed is checked, not just the last one, so even a
    // brief display of the contents of a would fail.
    for (const QStringList &names : shown)
        EXPECT_NE(names, QStringList({"b", "file.txt"}));
}

TEST_F(ResourceBrowserModelTest, AFailureShowsItsTextAndKeepsTheEntries)
{
    const auto browser = this->browser();
    openNamed(*browser, "docs");
    Json settings = runTask(resources().local().settings());
    // The grant is withdrawn in the store while the browser stands inside docs. The next request
    // is refused, and the rows already read must survive beside the message.
    settings["roots"] = Json::array();
    runTask(resources().local().save(settings));

    runTask(browser->refresh());
    EXPECT_EQ(browser->message(), "Папка не открыта для сети. Разрешите её на самом компьютере.");
    EXPECT_EQ(names(*browser), QStringList({"a", "top.txt"}));
    EXPECT_FALSE(browser->busy());
}

} // namespace
} // namespace brevanta::test
