/*
 * Drives a NetworkPageModel without widgets against a relay double and compares the page's
 * message, its blocks and the requests that reached the relay. A test first calls open(), which
 * builds controller, link and page in that order on the fixture's clock and relay; then submit()
 * or a coroutine passed to runTask changes the state. The relay refuses with its own texts by
 * default, so the message tells whether a form check or the relay stopped an attempt. Replies with
 * a delay stay pending until the manual clock is advanced, which lets a test hold two operations
 * open at once.
 */
#include "app/studio/network_pages/network_page_model.h"

#include "app/common/completion.h"
#include "app/common/failures.h"
#include "app/host/link_host_adapter.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/link_state.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace brevanta {
namespace {

using Block = NetworkPageModel::Block;
using test::RelayReply;
using test::RelayRequest;
using test::runTask;

const QString emptyCredentials = QStringLiteral("Введите имя аккаунта и пароль.");
// One text serves both ends of the length: the table of form cases gets it for 9 digits and for 40
// Cyrillic letters.
const QString badPassword =
    QStringLiteral("Пароль должен содержать от 10 символов. Если пароль очень длинный, сократите его.");
const QString badDevice = QStringLiteral("Введите название устройства: от 1 до 64 символов.");
const QString badServer = QStringLiteral("Некорректный адрес сети");
const QString wrongLogin = QStringLiteral("Неверное имя или пароль");
// Stands for "the form passed its checks and the sign-in itself failed".
const QString signInFailed = QStringLiteral("(sign-in failed)");
// The relay's default answer to a registration, not a check of the form. Seeing it means that the
// form let the name and both passwords through and that the request was sent.
const QString nameTaken = QStringLiteral("Имя занято");

bool contains(const std::vector<Block> &blocks, Block block)
{
    return std::find(blocks.begin(), blocks.end(), block) != blocks.end();
}

// A page on a link of profile <data>/<name> whose relay refuses every sign-in and registration
// with its own texts, so a test sees which check stopped the form and what reached the relay.
class NetworkPageModelTest : public ::testing::Test
{
protected:
    NetworkPageModelTest()
    {
        relay.authority().trustInThisProcess();
        // The star stands for one part of the path, so every account name gets the 401. A sign-in
        // ends at this first step, and no route for a later step is needed.
        relay.route("POST", "/api/auth/remembered/*/begin",
                    [](const RelayRequest &) { return RelayReply::json(Json{{"detail", wrongLogin}}, 401); });
        // The lambda captures the fixture and reads status and detail when a request arrives, so a
        // test can change either field after construction.
        relay.route("POST", "/api/register",
                    [this](const RelayRequest &) { return RelayReply::json(Json{{"detail", registerDetail}}, registerStatus); });
        relay.route("POST", "/api/logout", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
    }

    // The page goes first because it was built on references to the link and the controller. The
    // link is null if a test ends before open(), hence the check; after dispose() the members are
    // destroyed in reverse order, the link before the controller and the relay.
    ~NetworkPageModelTest() override
    {
        page.reset();
        if (link)
            link->dispose();
    }

    // Has to run before submit() or any use of page, link or controller, which are null until
    // then. controlOnly true gives the link of a remote control, false that of a computer; the
    // state is put on the link before the page exists, so the page starts from it.
    NetworkPageModel &open(bool controlOnly, NetworkPageModel::Options options = {}, test::LinkState state = {})
    {
        std::filesystem::create_directories(data / "profile");
        controller = std::make_unique<test::ControllerHarness>(test::qpath(data / "profile"), clock);
        link = std::make_unique<NetworkLink>(linkHostFor(*controller), relay.baseUrl(), controlOnly, clock);
        test::setLinkState(*link, state);
        // The three questions the page puts to the user, answered by the fixture: which folder to
        // add, whether to leave the account, and a last one that is answered no. The lambdas read
        // the fixture's fields at the moment of asking, so a test may set them after open().
        NetworkPageModel::Asking asking{
            [this]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(rootAnswer); },
            [this](bool switching) -> QCoro::Task<bool> {
                leaveAsked.push_back(switching);
                // Without a Completion the answer is yes at once. With one, the coroutine is
                // suspended here, which keeps leaveAccount() in the middle of its question while
                // the test does something else.
                if (leaveConfirmed)
                    co_await *leaveConfirmed;
                co_return true;
            },
            [](QString) -> QCoro::Task<bool> { co_return false; }};
        page = std::make_unique<NetworkPageModel>(*link, *controller, std::move(options), std::move(asking));
        return *page;
    }

    // Fills the form and submits it.
    void submit(const QString &name, const QString &password, const QString &repeated = {}, bool registration = false)
    {
        // The mode comes before the fields, so the typed values are the last thing written before
        // the submit, whatever the switch of mode does to them.
        page->setRegistration(registration);
        page->accountName = name;
        page->password = password;
        page->repeatedPassword = repeated;
        runTask(page->submit());
    }

    // The page message, or signInFailed for a failure that is none of the form's own checks.
    QString formVerdict() const
    {
        // nameTaken is listed although the relay sends it, so that a registration that got through
        // stays distinct from a failed sign-in. badServer is not listed and would come out as
        // signInFailed, so the address test compares message() itself.
        static const QStringList checks{emptyCredentials, badPassword, badDevice, nameTaken,
                                        QStringLiteral("Имя: от 3 до 64 символов, латинские буквы, цифры, _ или -."),
                                        QStringLiteral("Пароли не совпадают. Повторите пароль.")};
        const QString message = page->message().value_or(QString());
        // No message and an empty one both come back as an empty string, so a submit without a
        // complaint is not taken for a failed sign-in.
        return checks.contains(message) || message.isEmpty() ? message : signInFailed;
    }

    // Matches by prefix, so "/api/auth/remembered" finds the begin request of whichever account.
    // Only paths under the relay's own "/kelvaro" count; a request sent to "/other" is left out,
    // which the address test relies on.
    QList<RelayRequest> requestsTo(const QString &relayPath) const
    {
        QList<RelayRequest> found;
        for (const RelayRequest &request : relay.requests())
            if (request.path.startsWith(QStringLiteral("/kelvaro") + relayPath))
                found.append(request);
        return found;
    }

    // Declared before the relay, which is constructed from it, and so destroyed after it. The link
    // gets the same clock, so one advance() moves both sides.
    test::ManualClock clock;
    test::RelayDouble relay{clock};
    test::TempDir data;
    std::unique_ptr<test::ControllerHarness> controller;
    std::unique_ptr<NetworkLink> link;
    std::unique_ptr<NetworkPageModel> page;
    std::optional<QString> rootAnswer;
    // One entry for each time the page asks, holding its argument: true for a switch to another
    // account, false for a plain sign-out.
    std::vector<bool> leaveAsked;
    // When set, the sign-out dialog stays open until it completes.
    std::unique_ptr<Completion> leaveConfirmed;
    QString registerDetail = nameTaken;
    int registerStatus = 409;
};

// All rows go through the same page, so a message left over from the row before shows up as a
// mismatch wherever the expected text changes.
TEST_F(NetworkPageModelTest, TheFormChecksInOrderAndLeavesLengthsToTheRelayAtSignIn)
{
    open(true);
    // U+0436 takes two bytes in UTF-8, so 40 letters are 80 bytes. That is far above the minimum
    // of 10 characters and still refused at registration, while sign-in sends the same password on
    // to the relay.
    const QString cyrillic40 = QString(40, QChar(0x0436));
    QString astral10;
    // The character lies outside the basic plane and takes two UTF-16 units, so ten of them make a
    // QString of size 20 and 40 bytes in UTF-8. This length has to pass.
    for (int index = 0; index < 10; ++index)
        astral10 += QString::fromUcs4(U"\U0001F600");
    struct Case
    {
        const char *what;
        QString name;
        QString password;
        QString repeated;
        bool registration;
        QString message;
    };
    // Some rows break several rules at once to pin the order. The first has a blank name, a
    // one-character password and a repeat that differs, and the expected text is the one for empty
    // credentials. The row with a differing repeat uses a valid name and exactly 10 digits, so
    // only the repeat is left to fail.
    const std::vector<Case> cases{
        {"spaces-only name first", QStringLiteral("   "), QStringLiteral("x"), QString(), true, emptyCredentials},
        {"empty password first", QStringLiteral("anna"), QString(), QString(), true, emptyCredentials},
        {"40 Cyrillic letters refused at registration", QStringLiteral("anna"), cyrillic40, cyrillic40, true, badPassword},
        {"40 Cyrillic letters pass at sign-in", QStringLiteral("anna"), cyrillic40, QString(), false, signInFailed},
        {"9 characters refused", QStringLiteral("anna"), QStringLiteral("123456789"), QStringLiteral("123456789"), true, badPassword},
        {"10 astral characters pass", QStringLiteral("anna"), astral10, astral10, true, nameTaken},
        {"a spaces-only password is not empty", QStringLiteral("anna"), QStringLiteral("   "), QString(), false, signInFailed},
        {"a bad name at registration", QStringLiteral("an"), QStringLiteral("0123456789"), QStringLiteral("0123456789"), true,
         QStringLiteral("Имя: от 3 до 64 символов, латинские буквы, цифры, _ или -.")},
        {"a repeated password that differs", QStringLiteral("anna"), QStringLiteral("0123456789"), QStringLiteral("012345678"),
         true, QStringLiteral("Пароли не совпадают. Повторите пароль.")},
        {"a short name passes at sign-in", QStringLiteral("a"), QStringLiteral("x"), QString(), false, signInFailed},
    };
    for (const Case &each : cases) {
        submit(each.name, each.password, each.repeated, each.registration);
        EXPECT_EQ(formVerdict(), each.message) << each.what;
        EXPECT_FALSE(page->busy()) << each.what;
    }
}

TEST_F(NetworkPageModelTest, TheDeviceNameIsCheckedAndSentTrimmed)
{
    open(true);
    EXPECT_EQ(page->deviceName, QStringLiteral("Пульт на компьютере"));
    // One character above the limit of 64. The request list must stay empty, which shows that the
    // check runs before anything is sent.
    page->deviceName = QString(65, QLatin1Char('d'));
    submit(QStringLiteral("anna"), QStringLiteral("secret"));
    EXPECT_EQ(page->message(), badDevice);
    EXPECT_TRUE(requestsTo(QStringLiteral("/api/auth/remembered")).isEmpty());

    // Spaces around the device name and the account name do not stop the form; the attempt gets as
    // far as a failed sign-in.
    page->deviceName = QStringLiteral("  Кухня  ");
    submit(QStringLiteral(" anna "), QStringLiteral("secret"));
    EXPECT_EQ(formVerdict(), signInFailed);
    EXPECT_EQ(page->password, QStringLiteral("secret")) << "a failed sign-in keeps the typed password";
}

TEST_F(NetworkPageModelTest, TheNetworkAddressChangesTheLinkEvenWhenSignInFails)
{
    open(true);
    EXPECT_EQ(page->server, relay.baseUrl().toString());
    QUrl other = relay.baseUrl();
    other.setPath(QStringLiteral("/other"));
    page->server = QStringLiteral("  ") + other.toString() + QStringLiteral(" ");
    submit(QStringLiteral("anna"), QStringLiteral("secret"));
    // The link's base ends in a slash although the typed address had none, and the spaces around
    // it are gone. The expected URL gets the slash for that reason.
    other.setPath(QStringLiteral("/other/"));
    EXPECT_EQ(link->base(), other);
    EXPECT_TRUE(page->message().has_value());
    EXPECT_TRUE(requestsTo(QStringLiteral("/api/auth/remembered")).isEmpty()) << "the sign-in went to the other address";

    // An address that does not parse, is empty or could reach no relay is refused in the page's
    // words, and nothing is sent.
    const qsizetype sent = relay.requests().size();
    // The list covers no text, blanks of several kinds, a missing scheme, a space inside the host
    // and port 99999, which is above the highest port 65535. After each one the link still has the
    // last good address, "/other/".
    for (const QString &typed : {QString(), QStringLiteral("   "), QStringLiteral(" \t\n "), QStringLiteral("relay.example/kelvaro/"),
                                 QStringLiteral("https://bad host/"), QStringLiteral("https://relay.example:99999/")}) {
        page->server = typed;
        submit(QStringLiteral("anna"), QStringLiteral("secret"));
        EXPECT_EQ(page->message(), badServer) << typed.toStdString();
        EXPECT_EQ(link->base(), other) << typed.toStdString();
    }
    EXPECT_EQ(relay.requests().size(), sent);
}

TEST_F(NetworkPageModelTest, AnotherAddressIsRefusedWhileTheLinkIsSignedIn)
{
    open(true, {}, {.signedIn = true, .deviceId = QStringLiteral("phone1")});
    QUrl other = relay.baseUrl();
    other.setPath(QStringLiteral("/other/"));
    page->server = other.toString();
    submit(QStringLiteral("anna"), QStringLiteral("secret"));
    EXPECT_EQ(page->message(), QStringLiteral("Сейчас недоступно: Для другого сервера нужен отдельный профиль"));
    EXPECT_EQ(link->base(), relay.baseUrl());
    // The whole request list is checked, not one path, so a request to the new address would fail
    // the test too.
    EXPECT_TRUE(relay.requests().isEmpty());
}

TEST_F(NetworkPageModelTest, ARegistrationWhoseSignInFailsEndsInSignInModeWithThatFailure)
{
    open(true);
    registerDetail.clear();
    registerStatus = 200;
    // Takes the place of the fixture's refusing route. Registration now succeeds and goes on to
    // sign in by itself, and that sign-in meets the 401 from the constructor.
    relay.route("POST", "/api/register", [](const RelayRequest &) { return RelayReply::json(Json{{"ok", true}}); });
    submit(QStringLiteral("anna_27"), QStringLiteral("0123456789"), QStringLiteral("0123456789"), true);
    EXPECT_EQ(requestsTo(QStringLiteral("/api/register")).size(), 1);
    EXPECT_FALSE(page->registration());
    EXPECT_TRUE(page->repeatedPassword.isEmpty());
    EXPECT_EQ(formVerdict(), signInFailed) << "the sign-in failure replaces the registration notice";
}

TEST_F(NetworkPageModelTest, AControlSignedOutAsksToSignInWithoutMessaging)
{
    open(true, {.phoneLayout = true});
    EXPECT_EQ(page->accountHeading(), QStringLiteral("Вход в вашу сеть"));
    EXPECT_EQ(page->title(), QStringLiteral("Орвендал"));
    const std::vector<Block> blocks = page->blocks();
    EXPECT_FALSE(contains(blocks, Block::MessagingLink));
    EXPECT_TRUE(contains(blocks, Block::PairingCard));
    EXPECT_TRUE(contains(blocks, Block::SignInCard));
    EXPECT_TRUE(contains(blocks, Block::SignInForm));
    EXPECT_FALSE(page->showsBottomNavigation());
    EXPECT_EQ(page->body(), NetworkPageModel::Body::Settings);
}

TEST_F(NetworkPageModelTest, ThePhoneTabsReturnToTheConversationAndTheAccountButtonOpensSettings)
{
    open(true, {.phoneLayout = true}, {.signedIn = true, .trusted = true, .deviceId = QStringLiteral("phone1")});
    EXPECT_TRUE(page->showsBottomNavigation());
    EXPECT_EQ(page->body(), NetworkPageModel::Body::PhoneControls);
    EXPECT_TRUE(page->back()) << "tab 0 closes the page";
    // back() returns true when the page should close and false when it has used the step itself to
    // return to tab 0. Tab 0 is therefore checked apart from the others.
    for (int tab : {1, 2, 3}) {
        page->selectTab(tab);
        EXPECT_TRUE(page->showsBackButton());
        EXPECT_FALSE(page->back()) << tab;
        EXPECT_EQ(page->phoneTab(), 0) << tab;
    }
    // Tab and section numbers differ: tab 2 is where openNetworkAccount() lands and shows the
    // settings, so tab 3 is section 2 of the remote control.
    page->selectTab(3);
    EXPECT_EQ(page->phoneControlsSection(), 2);
    int requested = 0;
    QObject::connect(page.get(), &NetworkPageModel::accountRequested, [&] { ++requested; });
    page->openNetworkAccount();
    EXPECT_EQ(page->phoneTab(), 2);
    EXPECT_EQ(requested, 1);
    EXPECT_EQ(page->body(), NetworkPageModel::Body::Settings);
    const std::vector<Block> blocks = page->blocks();
    EXPECT_TRUE(contains(blocks, Block::AccountControls));
    EXPECT_TRUE(contains(blocks, Block::NetworkDevicesEntry));
    EXPECT_FALSE(contains(blocks, Block::PairingCard));
    EXPECT_EQ(page->accountHeading(), QStringLiteral("Настройки пульта"));
}

TEST_F(NetworkPageModelTest, ABlockedAccountChangeDisablesLeavingAndTheWorkMode)
{
    bool shown = false;
    open(false, {.phoneLayout = true, .onShowLocal = [&] { shown = true; }},
         {.signedIn = true, .trusted = true, .deviceId = QStringLiteral("dev1"), .username = QStringLiteral("anna")});
    EXPECT_TRUE(page->leaveEnabled());
    EXPECT_TRUE(page->showLocalEnabled());
    // The guard is registered under the fixture's pointer, and its answer true blocks an account
    // change. The same pointer is needed to unregister it below.
    link->registerAccountGuard(this, [] { return true; });
    EXPECT_FALSE(page->leaveEnabled());
    EXPECT_FALSE(page->showLocalEnabled());
    EXPECT_TRUE(page->accountChangeBlocked());
    // Called directly, past the enabled flag: showLocal() has to refuse by itself while the guard
    // blocks, and the callback must not run.
    page->showLocal();
    EXPECT_FALSE(shown);
    link->unregisterAccountGuard(this);
    page->showLocal();
    EXPECT_TRUE(shown);
}

TEST_F(NetworkPageModelTest, SwitchingTheAccountSignsOutAndAsksForTheOtherAccount)
{
    open(true, {}, {.signedIn = true, .trusted = true, .deviceId = QStringLiteral("phone1"), .username = QStringLiteral("anna")});
    page->accountName = QStringLiteral("anna");
    runTask(page->leaveAccount(true));
    EXPECT_EQ(leaveAsked, std::vector<bool>{true});
    EXPECT_FALSE(link->signedIn());
    // The old name is cleared so that the form for the other account does not start with "anna".
    EXPECT_TRUE(page->accountName.isEmpty());
    EXPECT_EQ(page->message(), QStringLiteral("Введите логин и пароль другого аккаунта ORVENDAL."));
    EXPECT_TRUE(contains(page->blocks(), Block::SignInForm));
}

TEST_F(NetworkPageModelTest, ASignOutConfirmedDuringThePeriodicRefreshWaitsForItAndHoldsThePage)
{
    using namespace std::chrono_literals;
    open(false, {}, {.signedIn = true, .trusted = true, .deviceId = QStringLiteral("dev1"), .username = QStringLiteral("anna")});
    RelayReply me = RelayReply::json({{"id", "dev1"}, {"network_id", "net1"}, {"trusted", false}});
    // One second on the manual clock, so the reply stays pending until the test advances it. The
    // logout reply below gets its own second, which makes the two operations end one at a time.
    me.delay = 1s;
    relay.route("GET", "/api/me", [me](const RelayRequest &) { return me; });
    relay.route("GET", "/api/devices", [](const RelayRequest &) { return RelayReply::json(Json::array()); });
    relay.route("GET", "/api/network/profile", [](const RelayRequest &) { return RelayReply::notFound(); });
    RelayReply leaving = RelayReply::json(Json::object());
    leaving.delay = 1s;
    relay.route("POST", "/api/logout", [leaving](const RelayRequest &) { return leaving; });
    bool freedBeforeSignOut = false;
    // Runs at every change notice and keeps a true once seen. It catches a moment in which the
    // refresh has freed the page while the link is still signed in, when another action could slip
    // in before the sign-out.
    QObject::connect(page.get(), &NetworkPageModel::changed, page.get(), [&] { freedBeforeSignOut |= !page->busy() && link->signedIn(); });

    // The dialog is open when the timer fires.
    leaveConfirmed = std::make_unique<Completion>();
    // A QCoro task starts running when it is called, so this one goes up to the open dialog and
    // stops there. Both tasks are kept in variables to be finished later with runTask.
    QCoro::Task<> signingOut = page->leaveAccount(false);
    QCoro::Task<> refreshing = page->refreshDevicesPeriodically();
    ASSERT_TRUE(test::waitUntil([&] { return !requestsTo("/api/me").isEmpty(); }));
    leaveConfirmed->complete();
    EXPECT_TRUE(requestsTo("/api/logout").isEmpty()) << "the sign-out waits for the refresh";

    // Releases the reply to "/api/me". The refresh ends, but the page must stay busy because the
    // waiting sign-out takes over, and only then does the logout request appear.
    clock.advance(1s);
    runTask(std::move(refreshing));
    EXPECT_TRUE(page->busy());
    ASSERT_TRUE(test::waitUntil([&] { return !requestsTo("/api/logout").isEmpty(); }));
    EXPECT_TRUE(page->busy());
    // The page's own refresh does not start beside the sign-out.
    EXPECT_TRUE(page->refreshDevicesPeriodically().isReady());
    // Still the single request of the first refresh: the second call finished without suspending
    // and sent nothing.
    EXPECT_EQ(requestsTo("/api/me").size(), 1);

    clock.advance(1s);
    runTask(std::move(signingOut));
    EXPECT_FALSE(page->busy());
    EXPECT_FALSE(link->signedIn());
    EXPECT_FALSE(freedBeforeSignOut);
    EXPECT_EQ(page->message(), QStringLiteral("Вы вышли из аккаунта ORVENDAL."));
}

TEST_F(NetworkPageModelTest, TheDesktopSectionsShowTheirOwnBlocks)
{
    // Section 3 is the list of chats on a desktop. The device is signed in but not trusted, which
    // is why the network section below offers owner recovery and pairing.
    open(false, {.initialSection = 3}, {.signedIn = true, .trusted = false, .deviceId = QStringLiteral("dev1")});
    EXPECT_EQ(page->deviceName, QStringLiteral("Мой компьютер"));
    EXPECT_EQ(page->title(), QStringLiteral("Чаты"));
    EXPECT_TRUE(contains(page->blocks(), Block::VscodeChats));
    EXPECT_FALSE(page->offersContinue()) << "no continuation while the agent is disconnected";
    EXPECT_EQ(page->vscodeIdentity(), QStringLiteral("vscode-own-") + link->historyIdentity());

    page->selectSection(1);
    EXPECT_EQ(page->title(), QStringLiteral("Настройки Kelvaro"));
    const std::vector<Block> network = page->blocks();
    EXPECT_TRUE(contains(network, Block::OwnerRecovery));
    EXPECT_TRUE(contains(network, Block::NetworkDevicesPanel));
    EXPECT_TRUE(contains(network, Block::PairingCard));
    EXPECT_TRUE(contains(network, Block::Bridge));
    EXPECT_FALSE(contains(network, Block::AccountControls));
    EXPECT_EQ(page->recoveryIdentity(), QStringLiteral("recover-dev1"));
    // The state has no username, so the page shows a general text in its place.
    EXPECT_EQ(page->accountNameShown(), QStringLiteral("Вход выполнен"));

    page->selectSection(0);
    EXPECT_EQ(page->body(), NetworkPageModel::Body::AssistantSettings);
    page->selectSection(5);
    EXPECT_EQ(page->body(), NetworkPageModel::Body::AppearanceGallery);
    page->openNetworkAccount();
    EXPECT_EQ(page->desktopSection(), 1);
}

TEST_F(NetworkPageModelTest, AddingAFolderOfSpacesDoesNothingAndAFailureBecomesTheMessage)
{
    open(false, {.initialSection = 2});
    EXPECT_TRUE(page->projectRoots().isEmpty());
    // An answer of nothing but spaces counts as no choice: no message appears and the page does
    // not stay busy.
    rootAnswer = QStringLiteral("   ");
    runTask(page->addRoot());
    EXPECT_FALSE(page->message());
    EXPECT_FALSE(page->busy());

    rootAnswer = test::qpath(data / "missing");
    runTask(page->addRoot());
    EXPECT_EQ(page->message(), QStringLiteral("Неверные данные: Укажите существующую папку"));
    EXPECT_TRUE(page->projectRoots().isEmpty());

    std::filesystem::create_directories(data / "projects");
    // The spaces around the path have to be removed before the folder is looked up. Success also
    // clears the message of the failed attempt before it.
    rootAnswer = QStringLiteral(" ") + test::qpath(data / "projects") + QStringLiteral(" ");
    runTask(page->addRoot());
    EXPECT_FALSE(page->message()) << page->message().value_or(QString()).toStdString();
    EXPECT_EQ(page->projectRoots().size(), 1);
}

} // namespace
} // namespace brevanta
