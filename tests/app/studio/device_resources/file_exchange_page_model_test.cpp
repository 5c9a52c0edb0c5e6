/*
 * Tests the file exchange page and its model against a fake relay, a clock the tests move by hand,
 * and shell scripts standing in for the file chooser and the folder opener. The relay's listing
 * becomes the model's items, the items become cards with task files left out, and the page draws
 * the cards as labels and buttons. A test signs in and fills `shared` before it builds the page,
 * because building it already starts the first listing. Delayed replies arrive only when the clock
 * is advanced, which lets a test act while a request is still under way.
 */
#include "app/studio/device_resources/file_exchange_page_model.h"

#include "app/studio/device_resources/file_exchange_page.h"

#include "app/common/crypto.h"
#include "app/common/programs.h"
#include "tests/app/network/link_fixture.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>

#include <filesystem>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

const std::string readyId(40, 'a');
const std::string deliveredId(40, 'b');
const std::string uploadingId(40, 'c');

// Signs the link in as device "dev1" of network "net1"; the one place these tests set its account.
void signIn(NetworkLink &link, bool trusted, const char *network = "net1")
{
    link.setStateForTest({.token = QStringLiteral("token-0123456789abcdef"),
                          .deviceId = QStringLiteral("dev1"),
                          .networkId = QString::fromLatin1(network),
                          .signedIn = true,
                          .trusted = trusted});
}

// Keys in `extra` replace the defaults, so passing {"size", 11} gives an item of 11 bytes instead
// of 2048.
Json listed(const std::string &id, const char *name, const char *state, Json extra = Json::object())
{
    Json item{{"id", id}, {"name", name}, {"size", 2048}, {"state", state}};
    item.update(extra);
    return item;
}

// The page on a computer's link whose relay lists `shared`; zenity and xdg-open are fakes that
// choose `chosen` (or cancel without one) and note what they open.
class FileExchangePageModelTest : public LinkTest
{
protected:
    FileExchangePageModelTest()
    {
        // `shared` and `listDelay` are read at each request, so a test can change them later and
        // only the listings that follow are affected.
        relay.route("GET", "/api/files/shared", [this](const RelayRequest &) {
            RelayReply reply = RelayReply::json({{"items", shared}});
            reply.delay = listDelay;
            return reply;
        });
        const auto zenity = data / "zenity";
        // The file `chosen` is the switch: without it the script exits with 1, as zenity does on
        // cancel; with it the script prints the path inside.
        writeText(zenity, "#!/bin/sh\n[ -f '" + (data / "chosen").string() + "' ] || exit 1\ncat '"
                              + (data / "chosen").string() + "'\n");
        const auto opener = data / "xdg-open";
        // Appends one line per call, so a test can tell both what was opened and how many times.
        writeText(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (data / "opened").string() + "'\n");
        // Freshly written files are not executable, and the overrides below could not be run
        // without this.
        for (const auto &script : {zenity, opener})
            std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        Programs::setOverride(QStringLiteral("zenity"), qpath(zenity));
        Programs::setOverride(QStringLiteral("xdg-open"), qpath(opener));
    }

    ~FileExchangePageModelTest() override
    {
        // The overrides are set through static functions and are not tied to this object, so
        // without clearing them later tests would run scripts from this fixture's folder.
        Programs::clearOverride(QStringLiteral("zenity"));
        Programs::clearOverride(QStringLiteral("xdg-open"));
    }

    // The page, once its first list arrived.
    std::unique_ptr<FileExchangePageModel> shownPage(bool accountReady = true)
    {
        auto page = std::make_unique<FileExchangePageModel>(link, QStringLiteral("dev1"), accountReady);
        // Works because the constructor has already begun a listing; otherwise the condition would
        // hold at once and the page would come back empty.
        EXPECT_TRUE(waitUntil([&] { return !page->refreshing(); }));
        return page;
    }

    // Ends with a newline, as zenity's own output does, so the model has to strip it from the
    // path.
    void choose(const QString &path) { writeText(data / "chosen", path.toStdString() + "\n"); }

    // Counts requests of every method on this path, so an upload's POST would be included too.
    qsizetype listings() const { return requestsTo("/api/files/shared").size(); }

    Json shared = Json::array();
    std::chrono::milliseconds listDelay{0};
};

TEST_F(FileExchangePageModelTest, AnUntrustedDeviceNeverListsAndCannotAdd)
{
    signIn(link, false);
    shared = Json::array({listed(readyId, "a.txt", "ready")});
    FileExchangePageModel page(link, QStringLiteral("dev1"), false);

    // Two full periods give the timer its chance, and the explicit refresh tries the other way in;
    // neither may send a request.
    clock.advance(FileExchangePageModel::refreshPeriod * 2);
    runTask(page.refresh());

    EXPECT_EQ(listings(), 0);
    EXPECT_TRUE(page.items().empty());
    EXPECT_FALSE(page.canAdd());
}

TEST_F(FileExchangePageModelTest, ShowsEachItemWithItsStateAndButtons)
{
    signIn(link, true);
    const std::string hex(32, 'e');
    // The fourth and fifth items are task files: a known prefix, 32 lower-case hex digits and
    // ".json". They must get no card. The sixth differs only in its upper-case digits and is kept,
    // so six items give four cards.
    shared = Json::array({
        listed(readyId, "отчёт.pdf", "ready", {{"can_delete", true}}),
        listed(deliveredId, "фото.jpg", "delivered", {{"saved_on_this_device", true}}),
        listed(uploadingId, "видео.mp4", "uploading"),
        listed(readyId, ("Фото-задание-" + hex + ".json").c_str(), "ready"),
        listed(readyId, ("Файл-задание-" + hex + ".json").c_str(), "ready"),
        listed(readyId, "Файл-задание-EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE.json", "ready"),
    });
    const auto page = shownPage();

    // Saving is offered for ready and delivered items but not for an unfinished upload. Opening
    // the folder follows "saved_on_this_device" and deleting follows "can_delete", and both are
    // off when the key is absent.
    const struct
    {
        QString name;
        QString state;
        bool save;
        bool open;
        bool remove;
    } expected[] = {
        {"отчёт.pdf", "Готов к получению", true, false, true},
        {"фото.jpg", "Получатель подтвердил сохранение", true, true, false},
        {"видео.mp4", "Загрузка не завершена", false, false, false},
        {"Файл-задание-EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE.json", "Готов к получению", true, false, false},
    };
    const std::vector<FileExchangePageModel::Card> cards = page->cards();
    // Stops before the loop on a mismatch, since `expected` is indexed by the card's position.
    ASSERT_EQ(cards.size(), std::size(expected));
    for (size_t i = 0; i < cards.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cards[i].name, expected[i].name);
        // The default size of 2048 bytes divided by 1024 gives 2.0.
        EXPECT_EQ(cards[i].detail, "2.0 КиБ · Доступен на всех устройствах сети");
        EXPECT_EQ(cards[i].state, expected[i].state);
        EXPECT_EQ(cards[i].canSave, expected[i].save);
        EXPECT_EQ(cards[i].canOpenFolder, expected[i].open);
        EXPECT_EQ(cards[i].canDelete, expected[i].remove);
    }
    // The index points into the unfiltered items: the last card is the fourth shown but the sixth
    // listed. Using the card's position instead would act on a different file.
    EXPECT_EQ(cards.back().index, 5);
    EXPECT_TRUE(page->canAdd());
}

TEST_F(FileExchangePageModelTest, RefreshesEveryFiveSecondsOneRequestAtATime)
{
    signIn(link, true);
    const auto page = shownPage();
    ASSERT_EQ(listings(), 1);

    // Set only after the first listing is done, so that the second one stays open for a second.
    listDelay = 1s;
    clock.advance(FileExchangePageModel::refreshPeriod);
    ASSERT_TRUE(waitUntil([&] { return listings() == 2; }));
    // Called while the timer's request is still unanswered; it has to return without sending
    // another.
    runTask(page->refresh());
    EXPECT_TRUE(page->refreshing());
    // Lets the delayed reply arrive. This is less than a refresh period, so no third listing comes
    // due.
    clock.advance(listDelay);
    ASSERT_TRUE(waitUntil([&] { return !page->refreshing(); }));

    EXPECT_EQ(listings(), 2);
}

TEST_F(FileExchangePageModelTest, ACancelledChoiceLeavesTheListAlone)
{
    signIn(link, true);
    shared = Json::array({listed(readyId, "a.txt", "ready")});
    const auto page = shownPage();

    // No choose() call came before, so the chooser script exits as if cancelled.
    runTask(page->add());

    EXPECT_EQ(page->message(), "Выбор отменён");
    EXPECT_EQ(page->items().size(), 1u);
    EXPECT_FALSE(page->busy());
}

TEST_F(FileExchangePageModelTest, AddsASharedFileShowingItsProgress)
{
    signIn(link, true);
    // Adding takes two requests: this one announces the file and returns an id, and the PUT then
    // carries the content.
    answer("POST", "/api/files/shared", RelayReply::json({{"id", readyId}, {"state", "pending"}}));
    answer("PUT", "/api/transfers/*/content", RelayReply::json(Json::object()));
    // Three MiB, which gives the round "3.0 МиБ" total expected in the progress lines.
    const QByteArray bytes(3 * 1024 * 1024, 'z');
    writeWithFolders(data / "Документы" / "план.pdf", bytes.toStdString());
    choose(qpath(data / "Документы" / "план.pdf"));
    const auto page = shownPage();
    QStringList lines;
    // The signal can fire several times with the same text, so a line is kept only when it differs
    // from the last. Signals outside the busy time are ignored.
    QObject::connect(page.get(), &FileExchangePageModel::changed, [&] {
        if (page->busy() && (lines.isEmpty() || lines.last() != page->progressText()))
            lines.append(page->progressText());
    });

    runTask(page->add());

    EXPECT_EQ(page->message(), "Файл добавлен в общий список вашей сети.");
    QList<RelayRequest> posted = requestsTo("/api/files/shared");
    // The listings are GET requests to the same path and have to be removed before counting.
    posted.removeIf([](const RelayRequest &request) { return request.method != u"POST"; });
    ASSERT_EQ(posted.size(), 1);
    // Only the file's own name is sent, without its folder, along with the size and hash of the
    // real content.
    EXPECT_EQ(posted[0].json(), Json({{"name", "план.pdf"}, {"size", bytes.size()}, {"sha256", sha256Hex(bytes).toStdString()}}));
    // Needs the prompt, a first amount and the final amount; lines[1] below relies on it.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.first(), "Выберите файл или место сохранения…");
    // How much has been sent at the first report is not fixed, so only the total is checked.
    EXPECT_TRUE(lines[1].endsWith(" из 3.0 МиБ")) << lines[1].toStdString();
    EXPECT_EQ(lines.last(), "3.0 МиБ из 3.0 МиБ");
    EXPECT_FALSE(page->busy());
}

TEST_F(FileExchangePageModelTest, SavesOpensAndDeletesAnItem)
{
    signIn(link, true);
    const QByteArray bytes = "saved bytes";
    // Size and hash describe the bytes the relay will really serve, so the download agrees with
    // its listing. The second item claims to be saved here, but its id is a relative path instead
    // of a plain name.
    shared = Json::array({listed(readyId, "a.txt", "delivered",
                                 {{"size", bytes.size()}, {"sha256", sha256Hex(bytes).toStdString()}, {"shared", true},
                                  {"saved_on_this_device", true}, {"can_delete", true}}),
                          listed("../../etc", "b.txt", "ready", {{"saved_on_this_device", true}})});
    answer("GET", "/api/transfers/*/content", RelayReply::raw(200, bytes, "application/octet-stream"));
    answer("POST", "/api/files/shared/*/receipt", RelayReply::json(Json::object()));
    answer("DELETE", "/api/transfers/*", RelayReply::json(Json::object()));
    const auto page = shownPage();
    // Each received file lies in a folder named after its transfer id.
    const QString folder = controller.directory + "/received_files/" + QString::fromStdString(readyId);

    runTask(page->save(0));
    EXPECT_EQ(page->message(), "Файл сохранён");
    EXPECT_EQ(readText((folder + "/a.txt").toStdString()), bytes.toStdString());

    runTask(page->openFolder(0));
    // A successful opening leaves no message, so the "Файл сохранён" of the step before must have
    // been cleared.
    EXPECT_EQ(page->message(), std::nullopt);
    // Both sides are resolved first, so two spellings of the same folder compare as equal.
    EXPECT_EQ(QDir(QString::fromStdString(readText(data / "opened")).trimmed()).canonicalPath(),
              QDir(folder).canonicalPath());

    // The id would lead out of the received files folder, so it counts as not found although the
    // item is marked as saved.
    runTask(page->openFolder(1));
    EXPECT_EQ(page->message(), "Локальная папка не найдена");
    // Still the single line from the first opening, so the opener was not started for the second
    // item.
    EXPECT_EQ(QString::fromStdString(readText(data / "opened")).count('\n'), 1);

    runTask(page->remove(0));
    EXPECT_EQ(page->message(), "Передача удалена с сервера. Сохранённые копии остаются на устройствах.");
    const QList<RelayRequest> deletions = requestsTo("/api/transfers/" + QString::fromStdString(readyId));
    ASSERT_EQ(deletions.size(), 1);
    EXPECT_EQ(deletions[0].method, "DELETE");
}

TEST_F(FileExchangePageModelTest, AScopeChangeDropsTheListOfTheOldOne)
{
    signIn(link, true);
    shared = Json::array({listed(readyId, "old.txt", "ready")});
    listDelay = 1s;
    // Built directly, because shownPage() would wait for a reply that comes only once the clock
    // moves.
    FileExchangePageModel page(link, QStringLiteral("dev1"), true);
    ASSERT_TRUE(waitUntil([&] { return listings() == 1; }));

    // The pending reply was composed when its request came in and still holds old.txt; only the
    // next listing sees this value.
    shared = Json::array({listed(deliveredId, "new.txt", "ready")});
    signIn(link, true, "net2");
    // Setting the state is followed by an explicit notification, which is what the page reacts to
    // by emptying its list.
    link.notifyListeners();
    EXPECT_TRUE(page.items().empty());
    // After the first second the old network's reply arrives. It must be dropped, and a second
    // listing starts for the new one.
    clock.advance(listDelay);
    ASSERT_TRUE(waitUntil([&] { return listings() == 2; }));
    EXPECT_TRUE(page.items().empty());
    // The new listing has its own delay of one second, so the clock has to move again before
    // new.txt can appear.
    clock.advance(listDelay);
    ASSERT_TRUE(waitUntil([&] { return !page.refreshing(); }));

    ASSERT_EQ(page.cards().size(), 1u);
    EXPECT_EQ(page.cards()[0].name, "new.txt");
}

// The texts of the visible buttons of `page` and whether each is enabled.
QStringList shownButtons(const QWidget &page)
{
    // Visibility is judged relative to the page, so the result does not depend on the page itself
    // being on screen. A disabled button gets a suffix, which lets one string comparison cover
    // text and state.
    QStringList shown;
    for (const QPushButton *button : page.findChildren<QPushButton *>()) {
        if (button->isVisibleTo(&page))
            shown.append(button->text() + (button->isEnabled() ? "" : " (выкл.)"));
    }
    return shown;
}

TEST_F(FileExchangePageModelTest, ThePageDrawsWhatItsModelSays)
{
    signIn(link, true);
    shared = Json::array({listed(readyId, "a.txt", "ready", {{"can_delete", true}}),
                          listed(uploadingId, "b.txt", "uploading", {{"saved_on_this_device", true}})});
    // The link is trusted but the account is not ready: the list still loads, while adding is
    // disabled and the sign-in hint appears.
    FileExchangePage page(link, QStringLiteral("dev1"), false);
    page.resize(800, 600);
    page.show();
    // Cards added to a shown page show from the event loop.
    ASSERT_TRUE(waitUntil([&] { return shownButtons(page).size() == 5; }));

    // Two buttons belong to the page, two to the ready file (save and delete) and one to the
    // unfinished upload, which can only open its folder.
    EXPECT_EQ(shownButtons(page), QStringList({"Добавить файл (выкл.)", "Обновить список", "Сохранить на этот компьютер",
                                               "Удалить с сервера", "Открыть папку на ПК"}));
    QStringList texts;
    for (const QLabel *label : page.findChildren<QLabel *>()) {
        if (label->isVisibleTo(&page))
            texts.append(label->text());
    }
    EXPECT_TRUE(texts.contains(FileExchangePageModel::signInHint));
    EXPECT_FALSE(texts.contains(FileExchangePageModel::emptyText));
    EXPECT_TRUE(texts.contains("Загрузка не завершена"));
}

// The texts a reader sees: the sign-in hint only without an account, the empty-list text only
// for a list that holds nothing at all, and hidden task files neither as cards nor as "empty".
TEST_F(FileExchangePageModelTest, TheEmptyListTextLooksAtTheListBeforeHiddenFilesAreLeftOut)
{
    // Both texts are written out here instead of taken from the model's constants, so a change of
    // wording fails this test.
    const QString hint = QStringLiteral("Для добавления файла войдите в аккаунт сети.");
    const QString empty = QStringLiteral("Передач пока нет. Выберите файл, чтобы отправить его на другое устройство.");
    const std::string hidden = "Файл-задание-" + std::string(32, 'a') + ".json";
    const std::string upperHex = "Фото-задание-" + std::string(32, 'A') + ".json";
    // An item that is listed but hidden must give neither a card nor the empty text. The last case
    // has upper-case digits, so it counts as an ordinary file and gets its card.
    const struct
    {
        const char *name;
        bool accountReady;
        Json items;
        bool hintShown;
        bool emptyShown;
        int cards;
    } cases[] = {
        {"nothing listed", true, Json::array(), false, true, 0},
        {"no account", false, Json::array(), true, true, 0},
        {"only a hidden task file", true, Json::array({listed(readyId, hidden.c_str(), "ready")}), false, false, 0},
        {"upper-case digits are no task file", true, Json::array({listed(readyId, upperHex.c_str(), "ready")}), false,
         false, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        signIn(link, true);
        shared = c.items;
        // The relay's record of requests carries over from case to case, so each case waits for
        // the count to grow past its own start.
        const qsizetype before = listings();
        FileExchangePage page(link, QStringLiteral("dev1"), c.accountReady);
        page.resize(800, 600);
        page.show();
        const auto cards = [&] { return shownButtons(page).count(QStringLiteral("Сохранить на этот компьютер")); };
        // Zero cards is already true before the first reply, so the new listing and the finished
        // refresh have to be awaited as well.
        ASSERT_TRUE(waitUntil([&] { return listings() > before && !page.model()->refreshing() && cards() == c.cards; }));
        // In the cases without cards no button signals that drawing is done, so pending events are
        // run before the labels are read.
        QCoreApplication::processEvents();
        QStringList texts;
        for (const QLabel *label : page.findChildren<QLabel *>()) {
            if (label->isVisibleTo(&page))
                texts.append(label->text());
        }
        EXPECT_EQ(texts.contains(hint), c.hintShown);
        EXPECT_EQ(texts.contains(empty), c.emptyShown);
    }
}

} // namespace
} // namespace brevanta::test
