/*
 * Runs a relay double, a computer's link and its usage accounting in this process, and opens the
 * usage page over them without a press. The entry button sits in a title row on a page stack; once
 * the accounting says viewing is allowed, a handler opens the page a single time. Two scenes go
 * further after the report arrives: one scrolls to the table, the other withdraws permission and
 * signs in as another device.
 */
#include "usage_showcase.h"

#include "app/common/clock.h"
#include "app/design/kit/page_stack.h"
#include "app/design/kit/styled_widgets.h"
#include "app/host/link_host_adapter.h"
#include "app/host/usage_link_adapter.h"
#include "app/network/network_link.h"
#include "app/studio/usage_page/usage_entry_button.h"
#include "app/studio/usage_page/usage_page.h"
#include "app/studio/usage_page/usage_page_model.h"
#include "app/usage/usage_accounting.h"
#include "local_relay/relay_double.h"
#include "local_relay/relay_usage_routes.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/link_state.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/usage_report_sample.h"
#include "world_holder.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace brevanta {

namespace {

// What lives as long as the showcase: the relay with its usage ledger, a studio computer's
// controller and link, and the link's usage accounting.
struct UsageWorld
{
    // Members are built in declaration order, whatever the order written here: the relay and the
    // controller must stay declared above the link, which takes both.
    explicit UsageWorld(const QString &profile) : controller(profile), link(linkHostFor(controller), relay.baseUrl(), false)
    {
        relay.authority().trustInThisProcess();
        ledger.report = test::cannedUsageReport(50, 50);
        link.setStateForTest({.token = QStringLiteral("showcase-token")});
        signIn(QStringLiteral("host-1"));
        usage = &acquireUsage(link, controller);
    }

    // Runs before the members are destroyed, so the accounting is released while the link and the
    // controller still exist.
    ~UsageWorld() { usage->release(); }

    void signIn(const QString &device)
    {
        test::setLinkState(link, {.signedIn = true, .trusted = true, .deviceId = device, .username = QStringLiteral("anna_27")});
    }

    test::RelayDouble relay;
    test::RelayUsageLedger ledger{relay};
    test::ControllerHarness controller;
    NetworkLink link;
    UsageAccounting *usage = nullptr;
};

} // namespace

QWidget *usageShowcase(const QString &scene, const QString &dataDirectory)
{
    const QString profile = dataDirectory + QStringLiteral("/showcase-profile");
    QDir().mkpath(profile);
    auto owned = std::make_shared<UsageWorld>(profile);
    UsageWorld *world = owned.get();

    auto *home = new QWidget;
    auto *column = new QVBoxLayout(home);
    auto *titleRow = new QHBoxLayout;
    titleRow->addWidget(styledParagraph(QStringLiteral("Сборка релиза"), "heading"), 1);
    auto *button = new UsageEntryButton(*world->usage);
    titleRow->addWidget(button);
    column->addLayout(titleRow);
    column->addStretch();
    auto *stack = new PageStack(home);

    // The button shows once the relay allows; a person would press it then.
    const bool deny = scene == QLatin1String("usage-denied");
    const bool table = scene == QLatin1String("usage-table");
    auto opened = std::make_shared<bool>(false);
    QObject::connect(world->usage, &UsageAccounting::changed, button, [world, button, opened, deny, table] {
        // The flag is set before the page opens, so a further change signal, even one sent during
        // the opening, cannot open it twice.
        if (*opened || !world->usage->canView())
            return;
        *opened = true;
        button->open();
        auto *page = button->window()->findChild<UsagePage *>();
        if (!page)
            return;
        if (table) {
            // Scrolled down to the table of requests once the report is shown.
            QObject::connect(page->model(), &UsagePageModel::changed, page, [page] {
                if (!page->model()->report())
                    return;
                // The short delay leaves time for layout, so that the table has its position; with
                // the page as context, the timer does nothing once the page is gone.
                QTimer::singleShot(300, page, [page] {
                    auto *area = page->findChild<QScrollArea *>();
                    auto *items = page->findChild<QTableWidget *>(QStringLiteral("usage-items"));
                    // Leaves 120 pixels above the table: at y 900 the bar goes to 780, while at y
                    // 80 the result is -40, which the bar clamps to its minimum.
                    if (area && items && area->widget())
                        area->verticalScrollBar()->setValue(items->mapTo(area->widget(), QPoint(0, 0)).y() - 120);
                });
            });
        }
        if (!deny)
            return;
        QObject::connect(page->model(), &UsagePageModel::changed, page, [world, page] {
            if (!page->model()->report() || !world->ledger.canView)
                return;
            // Cleared before signing in again: if that sends more changes while the old report is
            // still there, the check above stops a second round.
            world->ledger.canView = false;
            world->signIn(QStringLiteral("host-2"));
        });
    });
    // The handlers keep only a raw pointer, so ownership of the world moves to the holder.
    return new WorldHolder(std::move(owned), stack);
}

} // namespace brevanta
