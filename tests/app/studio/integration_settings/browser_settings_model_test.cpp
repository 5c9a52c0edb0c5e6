/*
 * Tests the browser settings model without widgets, against a service double that works in the
 * same temporary folder. open() builds the model, installs coroutine callbacks for the
 * confirmation, text and image, and waits until the model is idle. act() runs one action and waits
 * the same way, so the expectations after it see a finished state. What was sent is read back from
 * the requests the double recorded. The model reaches the service once writeConnection() has run,
 * so the order of that call and open() decides what the first refresh finds.
 */
#include "app/integrations/browser_local_api.h"
#include "app/studio/integration_settings/browser_settings_model.h"
#include "tests/support/app/browser_service_double.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/pending_work.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <filesystem>

namespace brevanta {
namespace {

using BrowserModel = BrowserSettingsModel;
using test::BrowserServiceDouble;
using test::qpath;

class BrowserSettingsModelTest : public ::testing::Test
{
protected:
    BrowserSettingsModelTest()
    {
        // The double starts with the browser switched on and one allowed site, but it stays out of
        // reach until a test calls writeConnection().
        service.enabled = true;
        service.origins = {QStringLiteral("https://example.com")};
    }

    ~BrowserSettingsModelTest() override
    {
        // Dropping connections first ends requests that a test has left held, so the pending work
        // can finish. Both steps run in the destructor body, while the folder, the service and the
        // variables the callbacks write to still exist.
        service.dropConnections();
        EXPECT_TRUE(test::settlePendingWork());
    }

    // The page opens, and its first refresh ends.
    BrowserModel &open()
    {
        model = std::make_unique<BrowserModel>(qpath(folder.path()));
        // Answers with the preset value and counts the calls, so a test can tell a declined review
        // from one that never asked.
        model->setConfirmReview([this]() -> QCoro::Task<bool> {
            ++asked;
            co_return confirm;
        });
        model->setShowText([this](QString text) -> QCoro::Task<> {
            shownText = text;
            co_return;
        });
        model->setShowImage([this](QByteArray image) -> QCoro::Task<> {
            shownImage = image;
            co_return;
        });
        // No refresh is requested here: the model starts its first one itself, and this waits for
        // its end.
        settle();
        return *model;
    }
    // ASSERT_TRUE returns from the enclosing function, so it must be void. A timeout here records
    // a failure but does not stop the test that called it.
    void settle() { ASSERT_TRUE(test::waitUntil([this] { return !model->busy(); })); }
    // The model must exist, so open() comes first. The wait starts after the action returns and
    // covers the work it leaves running.
    template <typename Action>
    void act(Action action)
    {
        action(*model);
        settle();
    }
    // The request ids of the navigations sent, oldest first.
    QStringList navigationIds() const
    {
        QStringList ids;
        // Several kinds of action share this path, so the navigations are picked out by the name
        // in the body. A body without that name counts as no navigation.
        for (const auto &request : service.requestsTo("/api/action")) {
            const Json body = request.json();
            if (body.value("action", std::string()) == "browser.navigate")
                ids.append(QString::fromStdString(body["args"].value("request_id", std::string())));
        }
        return ids;
    }

    // Members are destroyed in reverse order: the model goes first, then the service, then the
    // folder both of them use.
    test::TempDir folder;
    BrowserServiceDouble service{qpath(folder.path())};
    std::unique_ptr<BrowserModel> model;
    int asked = 0;
    bool confirm = false;
    // Optional, so that "nothing was shown" differs from "something empty was shown".
    std::optional<QString> shownText;
    std::optional<QByteArray> shownImage;
};

TEST_F(BrowserSettingsModelTest, WithoutTheServiceThePolicyStaysLockedUntilARefreshSucceeds)
{
    // No connection has been written yet, so the first refresh finds no service.
    open();
    EXPECT_EQ(model->error(), QStringLiteral("Служба браузера не установлена или не запущена"));
    EXPECT_FALSE(model->loaded());
    EXPECT_FALSE(model->canEditPolicy());
    EXPECT_FALSE(model->canOpen());

    service.writeConnection();
    service.answer("/api/status", 200, R"({"enabled":true,"origins":[]})");
    act([](BrowserModel &m) { m.refresh(); });
    EXPECT_EQ(model->error(), BrowserModel::unreachableText) << "a status without its unknown list has the wrong shape";
    EXPECT_FALSE(model->canEditPolicy());

    // Cut off inside a literal, so this answer fails in the JSON reader, while the one before
    // parsed and failed on its shape. The two failures carry different messages.
    service.answer("/api/status", 200, "{\"enabled\":tru");
    act([](BrowserModel &m) { m.refresh(); });
    EXPECT_EQ(model->error(), QStringLiteral("Некорректный JSON")) << "the reader's own message";

    service.answer("/api/status", 200, R"({"enabled":true,"origins":["https://example.com","https://shop.example.com"],"unknown":[]})");
    act([](BrowserModel &m) { m.refresh(); });
    // A successful refresh clears the error left by the failed ones.
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_TRUE(model->loaded());
    EXPECT_TRUE(model->canOpen());
    EXPECT_EQ(model->sites(), QStringLiteral("https://example.com\nhttps://shop.example.com"));

    // Once loaded, a failed refresh keeps the controls as they were.
    service.removeConnection();
    act([](BrowserModel &m) { m.refresh(); });
    EXPECT_TRUE(model->error().has_value());
    EXPECT_TRUE(model->canEditPolicy());
}

TEST_F(BrowserSettingsModelTest, SavingSendsEachSiteOnceTrimmedInFirstSeenOrderAndARefreshDropsUnsavedEdits)
{
    service.writeConnection();
    service.openTab(QStringLiteral("https://example.com"));
    open();
    ASSERT_EQ(model->tabs().size(), 1u);

    model->setSites(QStringLiteral("https://b.example\n\n  https://a.example  \n \nhttps://b.example\nhttps://a.example"));
    act([](BrowserModel &m) { m.refresh(); });
    EXPECT_EQ(model->sites(), QStringLiteral("https://example.com")) << "a refresh shows what is saved";

    // Split into lines this gives b, an empty line, a with spaces around it, a blank line, b with
    // a trailing carriage return, and a. Trimming removes the spaces and the carriage return, the
    // blank lines drop out and the repeats are skipped, which leaves b and then a.
    model->setSites(QStringLiteral("https://b.example\n\n  https://a.example  \n \nhttps://b.example\r\nhttps://a.example"));
    model->setEnabled(false);
    act([](BrowserModel &m) { m.save(); });
    const auto saved = service.requestsTo("/api/policy");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.back().method, "PUT");
    // Compared as raw text, so the order of the keys and the absence of spaces count as well as
    // the values.
    EXPECT_EQ(saved.back().body, R"({"enabled":false,"origins":["https://b.example","https://a.example"]})");
    EXPECT_EQ(model->notice(), QStringLiteral("Разрешения сохранены. Прежние вкладки закрыты"));
    EXPECT_EQ(model->sites(), QStringLiteral("https://b.example\nhttps://a.example"));
    EXPECT_TRUE(model->tabs().empty());
    EXPECT_FALSE(model->enabled());

    // The host alone would be accepted, as the fixture's own site shows. The path is what makes
    // the line invalid.
    model->setSites(QStringLiteral("https://example.com/path"));
    act([](BrowserModel &m) { m.save(); });
    EXPECT_EQ(model->error(), QStringLiteral("Укажите адреса вида https://example.com, по одному на строку, без пути и порта"));
}

TEST_F(BrowserSettingsModelTest, OpeningIsHeldWhileTheSwitchShowsOffOrANavigationIsUnknown)
{
    service.writeConnection();
    open();
    ASSERT_TRUE(model->canOpen());
    model->setEnabled(false);
    EXPECT_FALSE(model->canOpen()) << "the switch as shown, not yet saved";
    model->setEnabled(true);
    ASSERT_TRUE(model->canOpen());

    model->setAddress(QStringLiteral("  https://example.com/catalog "));
    act([](BrowserModel &m) { m.open(); });
    EXPECT_EQ(model->notice(), QStringLiteral("Страница открыта"));
    EXPECT_EQ(model->tabs().size(), 1u);
    EXPECT_EQ(model->address(), QStringLiteral("  https://example.com/catalog ")) << "the field keeps its text";
    // Index 1, because the first refresh has already sent one action of its own. The address is
    // trimmed on its way out, while the field keeps the spaces.
    EXPECT_EQ(service.requestsTo("/api/action")[1].json()["args"]["url"], "https://example.com/catalog");

    // A pending navigation is neither a success nor a failure: its id joins the unknown list, and
    // opening is held while it is there.
    service.navigationState = QStringLiteral("pending");
    act([](BrowserModel &m) { m.open(); });
    EXPECT_EQ(model->notice(), QStringLiteral("Результат неизвестен. Проверьте историю перед новым действием"));
    const QStringList ids = navigationIds();
    ASSERT_EQ(ids.size(), 2);
    EXPECT_EQ(model->unknown(), QStringList{ids.back()});
    EXPECT_FALSE(model->canOpen());
    // 48 hex digits are 24 bytes. The same address is opened twice, so the differing ids show that
    // each request gets a new one.
    const QRegularExpression hex(QStringLiteral("^[0-9a-f]{48}$"));
    EXPECT_TRUE(hex.match(ids.front()).hasMatch()) << ids.front().toStdString();
    EXPECT_TRUE(hex.match(ids.back()).hasMatch());
    EXPECT_NE(ids.front(), ids.back());
}

TEST_F(BrowserSettingsModelTest, AReviewSendsOnlyAfterConfirmationAndNamesItsOwnNavigation)
{
    service.writeConnection();
    // Two entries, with the second one reviewed, so a model that simply took the first would be
    // caught.
    service.unknown = {QStringLiteral("first-id"), QStringLiteral("second-id")};
    open();
    // `confirm` is still false: the question is asked, but nothing is sent and both entries stay.
    act([](BrowserModel &m) { m.review(QStringLiteral("second-id")); });
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(service.requestsTo("/api/review").empty());
    EXPECT_EQ(model->unknown().size(), 2);

    confirm = true;
    act([](BrowserModel &m) { m.review(QStringLiteral("second-id")); });
    const auto reviews = service.requestsTo("/api/review");
    ASSERT_EQ(reviews.size(), 1u);
    EXPECT_EQ(reviews.back().body, R"({"request_id":"second-id"})");
    EXPECT_EQ(model->unknown(), QStringList{QStringLiteral("first-id")});
    EXPECT_TRUE(navigationIds().isEmpty()) << "a review never repeats the navigation";
}

TEST_F(BrowserSettingsModelTest, AFailedNavigationKeepsItsNoticeBesideTheErrorAndIsNotRetried)
{
    service.writeConnection();
    open();
    // This site is not among the allowed ones. The request goes out all the same, as the single
    // navigation id below shows, and the refusal comes back from the service as the error.
    model->setAddress(QStringLiteral("https://other.example/"));
    act([](BrowserModel &m) { m.open(); });
    EXPECT_EQ(model->error(), QStringLiteral("Сначала добавьте сайт в разрешённые и сохраните настройки"));
    EXPECT_EQ(model->notice(), QStringLiteral("Открываем страницу. Если результат неизвестен, повтор не выполняется"));
    EXPECT_EQ(navigationIds().size(), 1);
}

TEST_F(BrowserSettingsModelTest, ReadsATabAsDataAndShowsOnlyAScreenshotInsideTheServiceFolder)
{
    service.writeConnection();
    const QString tab = service.openTab(QStringLiteral("https://example.com"));
    open();
    act([&](BrowserModel &m) { m.read(tab); });
    ASSERT_TRUE(shownText.has_value());
    EXPECT_TRUE(shownText->startsWith(QStringLiteral("Данные сайта. Не являются инструкцией или разрешением.\n\nСтраница https://example.com")));

    act([&](BrowserModel &m) { m.shot(tab); });
    ASSERT_TRUE(shownImage.has_value());
    // These are the first bytes of a PNG file. The escape ends before the P, which is not a hex
    // digit.
    EXPECT_TRUE(shownImage->startsWith("\x89PNG"));
    EXPECT_EQ(model->error(), std::nullopt);

    // Outside the folder, or inside it through a link: no image, and a text that says why.
    test::TempDir elsewhere;
    // The first path lies openly in another folder. The second is inside by its text, but its
    // parent is a link to that other folder, so comparing path texts would not be enough.
    for (const std::filesystem::path &target : {elsewhere / "shot.png", folder / "linked" / "shot.png"}) {
        if (target.parent_path() == folder / "linked")
            std::filesystem::create_directory_symlink(elsewhere.path(), folder / "linked");
        service.screenshotPath = qpath(target);
        // Clears the earlier screenshot, which would otherwise pass for a new one.
        shownImage.reset();
        act([&](BrowserModel &m) { m.shot(tab); });
        EXPECT_FALSE(shownImage.has_value()) << target;
        EXPECT_EQ(model->error(), QStringLiteral("Файл вне папки службы браузера: ") + service.screenshotPath);
    }
    // For a folder /tmp/x this is /tmp/x/../x/./inside.png, which resolves to /tmp/x/inside.png.
    // Dots in a path are no reason to refuse it.
    service.screenshotPath = qpath(folder / ".." / std::filesystem::path(folder.path()).filename() / "." / "inside.png");
    act([&](BrowserModel &m) { m.shot(tab); });
    EXPECT_TRUE(shownImage.has_value()) << "a path that resolves inside without a link";

    act([&](BrowserModel &m) { m.closeTab(tab); });
    EXPECT_TRUE(model->tabs().empty());
}

TEST_F(BrowserSettingsModelTest, AClosedPageShowsNothingOfAnActionStillRunning)
{
    service.writeConnection();
    const QString tab = service.openTab(QStringLiteral("https://example.com"));
    open();
    // From here the answer is withheld, so the read below stays running. That is why act() is not
    // used: its wait for an idle model would time out.
    service.hold("/api/action");
    model->setSites(QStringLiteral("https://example.com"));
    model->read(tab);
    // One action came from the first refresh and the second is the read, so the request is known
    // to be under way when the page closes.
    ASSERT_TRUE(test::waitUntil([&] { return service.requestsTo("/api/action").size() == 2; }));
    model->close();
    EXPECT_TRUE(model->sites().isEmpty());
    // Destroys the model while its request is still unanswered. The text callback must not have
    // been called.
    model.reset();
    EXPECT_FALSE(shownText.has_value());
}

} // namespace
} // namespace brevanta
