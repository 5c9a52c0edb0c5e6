/*
 * Shows the network page in a window over a relay double and checks that its refreshes leave the
 * person's view alone: the layout, a failure on show and the scroll position. The fixture signs
 * the devices in at the relay and gives the link the control's token; open() then builds the page
 * and starts counting refreshes from the model's busy flag. Time is a manual clock, so a test
 * waits for the first refresh, advances the clock by refreshPeriod and waits for the count to
 * rise. The link must outlive the page, which the destructor sees to.
 */
#include "app/studio/network_pages/network_devices_page.h"

#include "app/common/failures.h"
#include "app/design/appearance/appearance_app.h"
#include "app/design/kit/page_stack.h"
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/network/pairing_card_model.h"
#include "app/studio/network_pages/network_devices_panel.h"
#include "local_relay/relay_world.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/layout_settling.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/pending_work.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/app/widget_lookup.h"
#include "tests/support/temp_dir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace brevanta {
namespace {

// The remote control's page "Моя сеть", pushed in the control's window of 480 by 768 with the
// application's theme, over a relay that knows the control and four computers of its network.
class NetworkDevicesPageTest : public ::testing::Test
{
protected:
    NetworkDevicesPageTest()
    {
        relay.authority().trustInThisProcess();
        std::filesystem::create_directories(data / "control");
        // Makes pc-1 to pc-4; with the control itself the network has five devices, the number a
        // later test waits for.
        for (int computer = 1; computer <= 4; ++computer)
            world.signIn(QStringLiteral("pc-%1").arg(computer), QStringLiteral("Компьютер %1").arg(computer), true);
        // The token is the one the relay world returned for ctl-1, so the link's device id and its
        // sign-in belong together.
        link.setStateForTest({.token = world.signIn(QStringLiteral("ctl-1"), QStringLiteral("Пульт"), true),
                              .deviceId = QStringLiteral("ctl-1"),
                              .networkId = test::RelayWorld::network,
                              .signedIn = true,
                              .trusted = true});
    }

    ~NetworkDevicesPageTest() override
    {
        // The page refers to the link, so its window goes before the link is disposed of. Member
        // order alone would not do: members are destroyed only after this body has run.
        frame.reset();
        EXPECT_TRUE(test::disposeAndSettle(link));
    }

    NetworkDevicesPage &open()
    {
        // The page is pushed over an empty root widget, so a test can cover it with another page
        // and pop back to it.
        auto *stack = new PageStack(new QWidget);
        auto *page = new NetworkDevicesPage(link, clock);
        stack->push(page, NetworkDevicesPageModel::title);
        frame = std::make_unique<AppearanceApp>(nullptr, stack, std::nullopt, QStringLiteral("Орвендал Пульт"));
        frame->resize(480, 768);
        frame->show();
        QApplication::setActiveWindow(frame.get());
        // Connected once the page is shown. A refresh counts only if a change arrives while the
        // model is busy after this point.
        countRefreshes(*page);
        return *page;
    }

    // Counts the page's refreshes that ran to their end.
    void countRefreshes(NetworkDevicesPage &page)
    {
        QObject::connect(&page.model(), &NetworkDevicesPageModel::changed, &page, [this, &page] {
            // A busy spell counts once, at its end: changes seen as busy, busy, idle, idle raise
            // refreshed by one, because the exchange clears the flag at the first idle. It does
            // not ask what made the model busy.
            if (page.model().busy())
                m_busy = true;
            else if (std::exchange(m_busy, false))
                ++refreshed;
        });
    }

    // The order matters: the relay takes the clock, the world takes both, and the link takes the
    // controller and the relay's address. Destruction runs the other way round.
    test::TempDir data;
    test::ManualClock clock;
    test::RelayDouble relay{clock};
    test::RelayWorld world{relay, clock};
    test::ControllerHarness controller{test::qpath(data / "control"), clock};
    NetworkLink link{linkHostFor(controller), relay.baseUrl(), true, clock};
    std::unique_ptr<AppearanceApp> frame;
    int refreshed = 0;

private:
    bool m_busy = false;
};

TEST_F(NetworkDevicesPageTest, ARefreshMovesNothingOnThePage)
{
    NetworkDevicesPage &page = open();
    ASSERT_TRUE(test::waitUntil([&] { return refreshed == 1; }));
    QWidget *body = page.findChild<QScrollArea *>()->widget();
    // Where the panel stands, laid out at once, each time the page turns busy or idle.
    std::vector<std::pair<bool, int>> tops;
    QObject::connect(&page.model(), &NetworkDevicesPageModel::changed, &page, [&] {
        // Forces the layout inside the signal, so a shift that lasts only while the page is busy
        // is measured too; left to the event loop, it could be undone before anyone looked.
        body->layout()->activate();
        tops.emplace_back(page.model().busy(), page.panel()->y());
    });
    body->layout()->activate();
    const int idleTop = page.panel()->y();
    clock.advance(NetworkDevicesPageModel::refreshPeriod);
    ASSERT_TRUE(test::waitUntil([&] { return refreshed == 2; }));
    // Without a busy entry the loop below would compare idle positions only and prove nothing
    // about the refresh.
    ASSERT_TRUE(std::any_of(tops.begin(), tops.end(), [](const auto &top) { return top.first; })) << "it was busy";
    for (const auto &[busy, top] : tops)
        EXPECT_EQ(top, idleTop) << (busy ? "busy" : "idle");
}

QCoro::Task<> failedApproval()
{
    throw Failure(QStringLiteral("Устройство не подтверждено"));
    // Never reached, but it makes the function a coroutine, so the throw is kept in the task and
    // surfaces where the task is awaited, not at the call.
    co_return;
}

TEST_F(NetworkDevicesPageTest, ThePeriodicRefreshKeepsAPersonsFailureAndRunsOnlyWhileThePageIsShown)
{
    NetworkDevicesPage &page = open();
    ASSERT_TRUE(test::waitUntil([&] { return refreshed == 1; }));
    const QString failure = QStringLiteral("Устройство не подтверждено");
    test::runTask(page.model().run(failedApproval));
    ASSERT_EQ(page.model().failure(), failure);
    // Read after the failed action, whose own busy spell may have been counted as well.
    const int before = refreshed;
    clock.advance(NetworkDevicesPageModel::refreshPeriod);
    ASSERT_TRUE(test::waitUntil([&] { return refreshed == before + 1; }));
    EXPECT_EQ(page.model().failure(), failure) << "the tick's refresh keeps it";
    EXPECT_NE(test::shownNamed<QLabel>(*frame, failure), nullptr) << "on the page";

    // A page pushed over it hides it: no tick refreshes until it shows again.
    PageStack *stack = PageStack::of(&page);
    ASSERT_NE(stack, nullptr);
    stack->push(new QWidget, QStringLiteral("Другая страница"));
    // Lets the page handle being hidden before the timer is looked at.
    QApplication::processEvents();
    EXPECT_FALSE(page.model().ticking());
    clock.advance(NetworkDevicesPageModel::refreshPeriod);
    QApplication::processEvents();
    // The hidden page let a whole period pass without refreshing. With before at 1 the count goes
    // 2 after the first tick, 2 here, 3 when the page shows again and 4 at the next tick.
    EXPECT_EQ(refreshed, before + 1);
    stack->pop();
    ASSERT_TRUE(test::waitUntil([&] { return refreshed == before + 2; })) << "a refresh as it shows again";
    clock.advance(NetworkDevicesPageModel::refreshPeriod);
    ASSERT_TRUE(test::waitUntil([&] { return refreshed == before + 3; }));
    EXPECT_EQ(page.model().failure(), failure);

    // A refresh the person asks for starts afresh.
    test::runTask(page.model().refresh());
    EXPECT_TRUE(page.model().failure().isEmpty());
}

TEST_F(NetworkDevicesPageTest, ThePointerAndThePagesOwnRedrawsLeaveItWhereItWasScrolled)
{
    NetworkDevicesPage &page = open();
    ASSERT_TRUE(test::waitUntil([&] { return refreshed == 1 && page.panel()->model().knownDevices().size() == 5; }));
    QScrollArea *scroll = page.findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    QScrollBar *bar = scroll->verticalScrollBar();
    // Once laid out whole, the page shows at its end the pairing card's first button whole.
    QPushButton *paste = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        // Until the content has the height its width calls for, the layout is unfinished and the
        // scroll range can still change.
        if (scroll->widget()->height() != scroll->widget()->heightForWidth(scroll->widget()->width()))
            return false;
        // Set again at each attempt, because the maximum moves while the page is being laid out.
        bar->setValue(bar->maximum());
        paste = test::shownNamed<QPushButton>(page, PairingCardModel::pasteLabel);
        // A position above zero proves that the page really scrolls; on a page that fits whole,
        // staying put would mean nothing.
        return paste && bar->value() > 0
               && scroll->viewport()->rect().contains(QRect(paste->mapTo(scroll->viewport(), QPoint(0, 0)), paste->size()));
    }));
    const int end = bar->value();
    const QPoint pasteAt = paste->mapTo(scroll->viewport(), QPoint(0, 0));

    // What the pointer can reach there: each card and button in the page's view.
    std::vector<QPoint> spots;
    for (QWidget *part : scroll->widget()->findChildren<QWidget *>()) {
        const bool reached = qobject_cast<QAbstractButton *>(part) || part->property("variant") == QStringLiteral("card");
        const QRect shown(part->mapTo(scroll->viewport(), QPoint(0, 0)), part->size());
        // The centre being in view is enough, since that is where the pointer goes. The spots are
        // kept in window coordinates, as the moves are sent to the window.
        if (reached && part->isVisibleTo(scroll->widget()) && scroll->viewport()->rect().contains(shown.center()))
            spots.push_back(scroll->viewport()->mapTo(frame.get(), shown.center()));
    }
    // Four spots give both branches below at least two turns: 0 and 2 notify the link, 1 and 3 run
    // a refresh.
    ASSERT_GE(spots.size(), 4u);

    // The pointer goes over each, a few pixels at a time, while the page lives on: the link
    // changes, as a poll of the remote control brings, and the page refreshes every 15 s.
    for (std::size_t spot = 0; spot < spots.size(); ++spot) {
        SCOPED_TRACE(spot);
        // From a spot at (100, 200) the pointer goes to (105, 200) and then (105, 205).
        for (const QPoint step : {QPoint(0, 0), QPoint(5, 0), QPoint(5, 5)})
            QTest::mouseMove(frame->windowHandle(), spots[spot] + step);
        if (spot % 2 == 0) {
            link.notifyListeners();
        } else {
            const int before = refreshed;
            clock.advance(NetworkDevicesPageModel::refreshPeriod);
            ASSERT_TRUE(test::waitUntil([&] { return refreshed > before; }));
        }
        QApplication::processEvents();
        ASSERT_EQ(bar->value(), end);
    }
    // Looked up afresh, because a redraw may have replaced the button found earlier.
    paste = test::shownNamed<QPushButton>(page, PairingCardModel::pasteLabel);
    ASSERT_NE(paste, nullptr);
    EXPECT_EQ(paste->mapTo(scroll->viewport(), QPoint(0, 0)), pasteAt) << "«Вставить ссылку» is where the pointer left it";
}

TEST_F(NetworkDevicesPageTest, ThePageSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes)
{
    open();
    ASSERT_TRUE(test::waitUntil([&] { return refreshed == 1; }));
    // Text width decides where lines wrap, so the font is set before the widths are tried.
    frame->setFont(test::studioFont());
    EXPECT_TRUE(test::settlesAsAScreen(*frame));
}

} // namespace
} // namespace brevanta
