/*
 * Exercises the login card's model over a relay double and checks both what it shows and the JSON
 * it sends. A test sets the relay's answers and the link's state first, then calls card(), which
 * builds the model and waits for its first change, and only then runs begin() or passwordChange().
 * The two callbacks given to the model play the password dialogs: they answer from the fixture's
 * fields and record that they were asked, so a test can tell a cancelled dialog from an empty
 * password. Requests are read back from the relay by path.
 */
#include "app/studio/network_pages/identity_login_card_model.h"

#include "app/network/identity_login.h"
#include "tests/app/network/link_fixture.h"
#include "tests/support/app/link_state.h"
#include "tests/support/app/wait_until.h"

#include <QSignalSpy>

#include <memory>
#include <optional>

namespace brevanta {
namespace {

using test::RelayReply;
using test::RelayRequest;
using test::runTask;

// A card on a computer's link whose relay offers the methods a test names; every flow the card
// opens is refused, so a test sees what the card sent and what it shows for a failure.
class IdentityLoginCardModelTest : public test::LinkTest
{
protected:
    IdentityLoginCardModelTest()
    {
        answer("POST", "/api/auth/flows", RelayReply::json(Json{{"detail", "Вход недоступен"}}, 400));
        // An account with neither field; a test that cares about the linked methods answers this
        // path again.
        answer("GET", "/api/auth/account", RelayReply::json(Json::object()));
    }

    // Belongs before card(), which waits only for the change that the first read of the methods
    // brings.
    void offer(const Json &methods) { answer("GET", "/api/auth/methods", RelayReply::json(methods)); }

    // The card, once its first read of the methods came back.
    IdentityLoginCardModel &card()
    {
        model = std::make_unique<IdentityLoginCardModel>(
            link,
            [this]() -> QCoro::Task<std::optional<QString>> {
                ++linkAsked;
                // A copy: co_return of a member would move it out.
                co_return std::optional<QString>(linkPassword);
            },
            [this](bool askCurrent) -> QCoro::Task<std::optional<PasswordChangeAnswer>> {
                // Recorded before the answer is returned, so a test sees which form of the dialog
                // was wanted even if it is cancelled.
                asksCurrent = askCurrent;
                co_return std::optional<PasswordChangeAnswer>(passwordAnswer);
            });
        // The spy is attached after the constructor has run, so this works because the first
        // change comes later, from the event loop; one emitted inside the constructor would be
        // missed.
        QSignalSpy read(model.get(), &IdentityLoginCardModel::changed);
        EXPECT_TRUE(test::waitUntil([&] { return read.count() > 0; }));
        return *model;
    }

    // Call it before card(), so that the card is built over a link already signed in.
    void signIn(bool stepUp)
    {
        test::LinkState state{.signedIn = true, .deviceId = QStringLiteral("dev1")};
        if (stepUp) {
            state.stepUpToken = QStringLiteral("step-up-token");
            // The expiry is in seconds with a fraction, while the clock gives milliseconds: a wall
            // time of 1000000 ms gives 1000.0 + 300.5 = 1300.5, a token still valid for about five
            // minutes.
            state.stepUpExpires = double(clock.wallMs()) / 1000.0 + 300.5;
        }
        test::setLinkState(link, state);
    }

    int linkAsked = 0;
    // No value is a cancelled dialog; an empty string is a person who confirmed with the field
    // empty.
    std::optional<QString> linkPassword;
    // Stays without a value until the password dialog is asked for, so comparing it with false
    // also proves that the dialog was opened.
    std::optional<bool> asksCurrent;
    std::optional<PasswordChangeAnswer> passwordAnswer;
    // Declared last and so destroyed first, while the fields its callbacks write to through this
    // are still alive.
    std::unique_ptr<IdentityLoginCardModel> model;
};

TEST_F(IdentityLoginCardModelTest, UnreadableMethodsOfferNoMethodAndNoNote)
{
    answer("GET", "/api/auth/methods", RelayReply::json(Json{{"detail", "down"}}, 503));
    IdentityLoginCardModel &shown = card();
    EXPECT_FALSE(shown.offersGoogle());
    EXPECT_FALSE(shown.offersPasskey());
    // Methods that could not be read are not the same as Google being off: the note appears only
    // in the next test, where the relay says so.
    EXPECT_FALSE(shown.showsGoogleNote());
    EXPECT_EQ(shown.heading(), QStringLiteral("Быстрый вход"));
    EXPECT_TRUE(shown.cancelEnabled());
    EXPECT_FALSE(shown.flowBusy());
}

TEST_F(IdentityLoginCardModelTest, SignedOutWithOnlyAPasskeyOffersItAndTheGoogleNote)
{
    offer(Json{{"google", false}, {"passkey", true}});
    IdentityLoginCardModel &shown = card();
    EXPECT_FALSE(shown.offersGoogle());
    ASSERT_TRUE(shown.offersPasskey());
    EXPECT_EQ(shown.passkeyLabel(), QStringLiteral("Войти по ключу доступа"));
    EXPECT_TRUE(shown.showsGoogleNote());
    // Signed out, there is no account whose methods could be listed, so the line has no value at
    // all.
    EXPECT_FALSE(shown.methodsLine());

    // A sign-in asks for no password and opens a login flow; its failure shows the one text.
    runTask(shown.begin(QStringLiteral("passkey")));
    EXPECT_EQ(linkAsked, 0);
    const QList<RelayRequest> flows = requestsTo(QStringLiteral("/api/auth/flows"));
    ASSERT_EQ(flows.size(), 1);
    EXPECT_EQ(flows[0].json().at("purpose"), "login");
    EXPECT_FALSE(flows[0].json().contains("password"));
    EXPECT_EQ(shown.message(), IdentityLoginCardModel::failureText);
}

TEST_F(IdentityLoginCardModelTest, LinkingWithoutAStepUpAsksForThePasswordFirst)
{
    offer(Json{{"google", true}, {"passkey", true}});
    signIn(false);
    IdentityLoginCardModel &shown = card();
    EXPECT_EQ(shown.heading(), QStringLiteral("Способы входа в ORVENDAL"));
    EXPECT_EQ(shown.googleLabel(), QStringLiteral("Привязать Google"));

    runTask(shown.begin(QStringLiteral("google")));
    // linkPassword has no value yet, which the card takes as a cancelled dialog.
    EXPECT_EQ(linkAsked, 1);
    EXPECT_TRUE(requestsTo(QStringLiteral("/api/auth/flows")).isEmpty()) << "a cancelled dialog starts nothing";

    // Now the optional holds a value, an empty string, so the same call goes on to the relay.
    linkPassword = QString();
    runTask(shown.begin(QStringLiteral("google")));
    const QList<RelayRequest> flows = requestsTo(QStringLiteral("/api/auth/flows"));
    // One request after two calls of begin(): the cancelled one left none behind.
    ASSERT_EQ(flows.size(), 1);
    EXPECT_EQ(flows[0].json().at("purpose"), "link");
    EXPECT_EQ(flows[0].json().at("password"), "") << "an empty field is sent as typed";
}

TEST_F(IdentityLoginCardModelTest, AValidStepUpLinksAtOnceAndProvesThePasswordChange)
{
    offer(Json{{"google", true}, {"passkey", true}});
    signIn(true);
    answer("POST", "/api/auth/password", RelayReply::json(Json{{"changed", true}}));
    IdentityLoginCardModel &shown = card();
    EXPECT_EQ(shown.passkeyLabel(), QStringLiteral("Добавить ключ доступа"));

    runTask(shown.begin(QStringLiteral("passkey")));
    EXPECT_EQ(linkAsked, 0);
    const QList<RelayRequest> flows = requestsTo(QStringLiteral("/api/auth/flows"));
    ASSERT_EQ(flows.size(), 1);
    EXPECT_EQ(flows[0].json().at("step_up"), "step-up-token");

    // The first field, the current password, stays empty because the dialog does not ask for it
    // here.
    passwordAnswer = PasswordChangeAnswer{QString(), QStringLiteral("новый-пароль"), QStringLiteral("новый-пароль")};
    runTask(shown.passwordChange());
    EXPECT_EQ(asksCurrent, false) << "no \"Текущий пароль\" field with a valid step-up";
    const QList<RelayRequest> changes = requestsTo(QStringLiteral("/api/auth/password"));
    ASSERT_EQ(changes.size(), 1);
    // The whole body is compared, so a current_password sent beside the token would fail too.
    EXPECT_EQ(changes[0].json(), (Json{{"new_password", "новый-пароль"}, {"step_up", "step-up-token"}}));
    EXPECT_EQ(shown.status(), IdentityLoginCardModel::changedText);
    EXPECT_FALSE(shown.message());
}

TEST_F(IdentityLoginCardModelTest, WithoutAStepUpThePasswordChangeSendsTheCurrentPassword)
{
    offer(Json{{"google", true}});
    signIn(false);
    answer("POST", "/api/auth/password", RelayReply::json(Json{{"changed", true}}));
    IdentityLoginCardModel &shown = card();
    // The spaces around the old password must arrive untouched, since trimming them would send a
    // different password. The new one has ten characters, the shortest length these tests see
    // accepted.
    passwordAnswer = PasswordChangeAnswer{QStringLiteral(" старый "), QStringLiteral("0123456789"), QStringLiteral("0123456789")};
    runTask(shown.passwordChange());
    EXPECT_EQ(asksCurrent, true);
    const QList<RelayRequest> changes = requestsTo(QStringLiteral("/api/auth/password"));
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0].json(), (Json{{"new_password", "0123456789"}, {"current_password", " старый "}}));
}

TEST_F(IdentityLoginCardModelTest, AShortOrMismatchedNewPasswordNeverReachesTheRelay)
{
    offer(Json{{"google", true}});
    signIn(false);
    IdentityLoginCardModel &shown = card();
    // The first pair matches but has nine characters, one too few; the second has ten but differs
    // in the last digit. Both give the same text.
    for (const PasswordChangeAnswer &typed : {PasswordChangeAnswer{"old", "123456789", "123456789"},
                                              PasswordChangeAnswer{"old", "0123456789", "0123456788"}}) {
        passwordAnswer = typed;
        runTask(shown.passwordChange());
        EXPECT_EQ(shown.message(), IdentityLoginCardModel::mismatchText);
    }
    EXPECT_TRUE(requestsTo(QStringLiteral("/api/auth/password")).isEmpty());
}

TEST_F(IdentityLoginCardModelTest, ARefusedOrUnconfirmedPasswordChangeShowsTheOneFailureText)
{
    offer(Json{{"google", true}});
    signIn(false);
    IdentityLoginCardModel &shown = card();
    passwordAnswer = PasswordChangeAnswer{"old", "0123456789", "0123456789"};
    // A refusal with its own detail, and a reply that arrives but does not confirm the change,
    // must look the same to the person.
    for (const RelayReply &reply : {RelayReply::json(Json{{"detail", "Неверный пароль"}}, 403),
                                    RelayReply::json(Json{{"changed", false}})}) {
        answer("POST", "/api/auth/password", reply);
        runTask(shown.passwordChange());
        EXPECT_EQ(shown.message(), IdentityLoginCardModel::failureText);
        EXPECT_FALSE(shown.status());
    }
}

TEST_F(IdentityLoginCardModelTest, ABlockedAccountChangeDisablesLinkingButNotReconfirming)
{
    offer(Json{{"google", true}, {"passkey", true}});
    signIn(true);
    IdentityLoginCardModel &shown = card();
    EXPECT_TRUE(shown.linkingEnabled());
    bool blocked = true;
    // The guard reads the local flag by reference and is registered under this test's address.
    link.registerAccountGuard(this, [&blocked] { return blocked; });
    EXPECT_FALSE(shown.linkingEnabled());
    EXPECT_FALSE(shown.flowBusy()) << "the re-confirmation buttons follow only the flow";
    // The link outlives the test's body, so the guard has to go before the flag it refers to does.
    link.unregisterAccountGuard(this);
}

struct PasskeyCount
{
    const char *name;
    // No value leaves the key out of the account; Json(nullptr) sends the key with null, a
    // separate case.
    std::optional<Json> count;
};

class PasskeyCountTest : public IdentityLoginCardModelTest, public ::testing::WithParamInterface<PasskeyCount>
{
};

TEST_P(PasskeyCountTest, TheMethodsLineCountsAMissingOrUnreadablePasskeyCountAsZero)
{
    Json account{{"google_linked", true}};
    if (GetParam().count)
        account["passkey_count"] = *GetParam().count;
    offer(Json{{"google", true}});
    // Replaces the empty account from the fixture's constructor.
    answer("GET", "/api/auth/account", RelayReply::json(account));
    signIn(false);
    IdentityLoginCardModel &shown = card();
    // card() returns at the first change, which may come before the account is read, so the line
    // needs a wait of its own.
    EXPECT_TRUE(test::waitUntil([&] { return shown.methodsLine().has_value(); }));
    EXPECT_EQ(shown.methodsLine(), QStringLiteral("Google: привязан · Ключей доступа: 0"));
}

// The text "2" is not parsed as a number, and neither -1 nor 0.5 is a count, so all five cases
// show 0. The names become parts of test names, where GoogleTest accepts no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Counts, PasskeyCountTest,
                         ::testing::Values(PasskeyCount{"Missing", std::nullopt}, PasskeyCount{"Null", Json(nullptr)},
                                           PasskeyCount{"Text", Json("2")}, PasskeyCount{"Negative", Json(-1)},
                                           PasskeyCount{"Fraction", Json(0.5)}),
                         [](const ::testing::TestParamInfo<PasskeyCount> &info) { return std::string(info.param.name); });

} // namespace
} // namespace brevanta
