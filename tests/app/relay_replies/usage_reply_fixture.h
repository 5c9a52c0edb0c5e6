#pragma once

#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "app/usage/usage_accounting.h"
#include "app/usage/usage_store.h"
#include "tests/app/usage/usage_fixture.h"
#include "tests/support/app/scripted_agent.h"
#include "tests/support/app/wait_until.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <chrono>
#include <memory>

namespace brevanta::test {

// Usage accounting of computer dev1 on the fixture's link, each case with its own store of two
// rows the relay has not yet acknowledged in their second revision, synced once.
class UsageReplyTest : public RelayReplyTest
{
protected:
    UsageReplyTest() { runTask(agent.start(QString(), QString())); }

    ~UsageReplyTest() override
    {
        agent.close();
        (void)waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
    }

    // Syncs a fresh accounting once and hands it to `look` before it is given back.
    void syncOnce(const std::function<void(UsageAccounting &usage)> &look)
    {
        const std::filesystem::path directory = data / ("usage-" + std::to_string(++m_cases));
        std::filesystem::create_directories(directory);
        const std::string scope = (relay.baseUrl().toString() + QStringLiteral("|net1")).toStdString();
        storeUsageRows(qpath(directory / usageStoreName), {storedUsageRow(scope, 1, "completed", 2, 1),
                                                           storedUsageRow(scope, 2, "completed", 2, 1)});
        auto *view = new FakeUsageLink(clock, agent);
        view->state = UsageLinkState{false, relay.baseUrl().toString(), QStringLiteral("net1"), QStringLiteral("dev1"), true, true};
        view->directory = qpath(directory);
        view->relay = &link;
        const QObject owner;
        UsageAccounting &usage = UsageAccounting::acquire(owner, [view] { return std::unique_ptr<UsageLink>(view); });
        runTask(usage.initialized());
        // A tick the accounting started on its own is waited for; the forced one then runs.
        ASSERT_TRUE(waitUntil([&usage] { return !usage.ticking(); }));
        runTask(usage.sync());
        ASSERT_TRUE(waitUntil([&usage] { return !usage.ticking(); }));
        look(usage);
        usage.release();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The relay's acknowledged revision of row `number`.
    static std::int64_t acked(const UsageAccounting &usage, int number)
    {
        for (const QString &key : usage.rowKeys()) {
            const Json *row = usage.row(key);
            if (row && row->value("request_id", Json()) == sha256Hex(QByteArray::number(number)).toStdString())
                return row->value("_ack", Json(0)).get<std::int64_t>();
        }
        ADD_FAILURE() << "row " << number << " is gone";
        return 0;
    }

    ScriptedAgent agent;

private:
    int m_cases = 0;
};

} // namespace brevanta::test
