/*
 * Builds the recovery card on a signed-in link, lets it talk to a scripted relay, and checks which
 * widgets are visible and enabled. The fixture sets the link's state and the status route before a
 * card exists, because a card asks for its status at once. The lookup helpers return only widgets
 * visible within the card, so a null result means absent or hidden. The relay's reply ends the
 * model's busy state, and the tests wait for that before they look at the settled card.
 */
#include "app/studio/network_pages/owner_recovery_card.h"

#include "tests/app/network/link_fixture.h"
#include "tests/support/app/wait_until.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

const QString checkFailed = QStringLiteral("Не удалось проверить восстановление. Сохранённый вход не удалён.");

// The card of a signed-in computer "d1" of "n1" that its network does not trust, on a relay that
// fails the status check.
class OwnerRecoveryCardWidgetTest : public LinkTest
{
protected:
    // The failing route is the default. A test that needs another answer registers the same route
    // again before it builds its card.
    OwnerRecoveryCardWidgetTest()
    {
        link.setStateForTest({.token = QStringLiteral("token-0123456789abcdef"),
                              .deviceId = QStringLiteral("d1"),
                              .networkId = QStringLiteral("n1"),
                              .signedIn = true});
        relay.route("GET", "/api/auth/owner-recovery/status",
                    [](const RelayRequest &) { return RelayReply::json({{"detail", "boom"}}, 500); });
    }

    // isVisibleTo asks about visibility relative to the card, so a bar that is hidden explicitly
    // is skipped even though it still exists as a child.
    static QProgressBar *shownBar(const QWidget &card)
    {
        for (QProgressBar *bar : card.findChildren<QProgressBar *>())
            if (bar->isVisibleTo(&card))
                return bar;
        return nullptr;
    }

    static QPushButton *button(const QWidget &card, const QString &text)
    {
        for (QPushButton *button : card.findChildren<QPushButton *>())
            if (button->text() == text && button->isVisibleTo(&card))
                return button;
        return nullptr;
    }

    // Labels are searched before buttons, so a text found on both gives the label.
    static QWidget *shown(const QWidget &card, const QString &text)
    {
        for (QLabel *label : card.findChildren<QLabel *>())
            if (label->text() == text && label->isVisibleTo(&card))
                return label;
        for (QPushButton *button : card.findChildren<QPushButton *>())
            if (button->text() == text && button->isVisibleTo(&card))
                return button;
        return nullptr;
    }
};

TEST_F(OwnerRecoveryCardWidgetTest, AThinBarRunsWhileBusyAndTheMessageStandsUnderTheButtons)
{
    OwnerRecoveryCard card(link);
    card.resize(480, 400);
    card.show();
    // This has to come before any wait, since the reply that ends the busy state can arrive as
    // soon as events run.
    ASSERT_TRUE(card.model().busy()) << "the status check runs at once";
    const QProgressBar *bar = shownBar(card);
    ASSERT_NE(bar, nullptr);
    EXPECT_LE(bar->maximumHeight(), 4);

    ASSERT_TRUE(waitUntil([&] { return !card.model().busy(); }));
    // Lets pending events, layout requests among them, run before positions are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(shownBar(card), nullptr);
    const QWidget *message = shown(card, checkFailed);
    const QWidget *check = shown(card, OwnerRecoveryCardModel::checkLabel);
    ASSERT_NE(message, nullptr);
    ASSERT_NE(check, nullptr);
    // Both points are mapped into the card because the widgets may have different parents. A
    // button at y 100 with height 40 ends at 140, so the message must start at 140 or lower down.
    EXPECT_GE(message->mapTo(&card, QPoint(0, 0)).y(), check->mapTo(&card, QPoint(0, check->height())).y());
}

TEST_F(OwnerRecoveryCardWidgetTest, BothButtonsAreDisabledWhileACheckRuns)
{
    // The device and network repeat the link's own "d1" and "n1", and the eligible answer is what
    // brings up the recover button.
    RelayReply eligible = RelayReply::json({{"device", "d1"}, {"network", "n1"}, {"scope", "self-directory-membership"},
                                            {"inherits_native_grants", false}, {"eligible", true}, {"reason", ""}});
    eligible.delay = 1s;
    relay.route("GET", "/api/auth/owner-recovery/status", [eligible](const RelayRequest &) { return eligible; });
    OwnerRecoveryCard card(link);
    card.resize(480, 400);
    card.show();
    const auto statusAsked = [this](qsizetype times) {
        return waitUntil([this, times] { return requestsTo("/api/auth/owner-recovery/status").size() == times; });
    };
    // The request must reach the relay before the clock moves. Otherwise the second would pass
    // before the reply's delay began, and the card would stay busy.
    ASSERT_TRUE(statusAsked(1));
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return !card.model().busy(); }));
    // A missing button is recorded as a failure here, so a later EXPECT_FALSE cannot pass merely
    // because the button is gone.
    const auto enabled = [&card](const QString &label) {
        const QPushButton *shownButton = button(card, label);
        EXPECT_NE(shownButton, nullptr) << label.toStdString();
        return shownButton && shownButton->isEnabled();
    };
    ASSERT_TRUE(enabled(OwnerRecoveryCardModel::recoverLabel));
    ASSERT_TRUE(enabled(OwnerRecoveryCardModel::checkLabel));

    button(card, OwnerRecoveryCardModel::checkLabel)->click();
    ASSERT_TRUE(card.model().busy());
    EXPECT_FALSE(enabled(OwnerRecoveryCardModel::recoverLabel));
    EXPECT_FALSE(enabled(OwnerRecoveryCardModel::checkLabel));

    // The count includes the first check, so 2 means that the click sent one more.
    ASSERT_TRUE(statusAsked(2));
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return !card.model().busy(); }));
    EXPECT_TRUE(enabled(OwnerRecoveryCardModel::recoverLabel));
    EXPECT_TRUE(enabled(OwnerRecoveryCardModel::checkLabel));
}

} // namespace
} // namespace brevanta::test
