#pragma once

#include "app/host/kelvaro_controller.h"
#include "app/host/link_host_adapter.h"
#include "app/network/auto_host_runtime.h"
#include "app/network/network_link.h"
#include "app/network/remembered_http.h"
#include "app/network/remembered_session.h"
#include "app/trust/device_vault.h"
#include "tests/app/network/remembered_relay.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/pairing_poll.h"
#include "tests/support/app/pending_work.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/app/run_task.h"
#include "tests/support/files.h"

#include <QDateTime>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace brevanta::test {

// A computer's profile "studio" beside a real provisioned keystead that signs remembered
// challenges for the relay double, whose remembered endpoints RememberedRelay answers. The
// manual clock starts at the real time, which the broker checks challenges against.
class RememberedFixture : public ::testing::Test
{
protected:
    RememberedFixture()
    {
        relay.authority().trustInThisProcess();
        const std::filesystem::path origin = broker.security() / "session-origin.json";
        writeText(origin, R"({"audience":")" + base.toStdString() + R"("})");
        std::filesystem::permissions(origin, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        broker.serve();
    }

    // Ends the relay work of `link`, a bridge attempt it left opening or awaiting "ready" included.
    void endLinkWork(NetworkLink &link) { EXPECT_TRUE(disposeAndSettle(link)); }

    RememberedHttp http() { return rememberedHttp(relay.baseUrl(), clock); }
    Json state() { return runTask(vault.state()); }
    void saveState(const Json &map) { runTask(vault.save(map)); }

    // The remembered endpoints asked since the last call, by their last segments ("login/begin").
    QStringList endpointsAsked()
    {
        QStringList asked;
        const QString root = QStringLiteral("/kelvaro/api/auth/remembered/");
        const QList<RelayRequest> &requests = relay.requests();
        for (; m_seen < requests.size(); ++m_seen) {
            if (requests[m_seen].path.startsWith(root))
                asked.append(requests[m_seen].path.mid(root.size()));
        }
        return asked;
    }

    ManualClock clock{QDateTime::currentMSecsSinceEpoch()};
    RelayDouble relay{clock};
    RememberedRelay remote{relay, clock};
    const QString base = relay.baseUrl().toString();
    ProvisionedBroker broker;
    const QString profile = broker.profile("studio");
    DeviceVault vault{profile, base, true, clock};

private:
    qsizetype m_seen = 0;
};

// A computer's link on the profile of RememberedFixture, beside its real broker.
class RememberedLinkFixture : public RememberedFixture
{
protected:
    void TearDown() override
    {
        if (!link.disposed() && link.autoHost().running())
            runTask(link.autoHost().tick());
        settlePairingPoll(link);
        endLinkWork(link);
    }

    // How many times the relay was asked for `path`.
    int asked(const QString &path) const
    {
        int count = 0;
        for (const RelayRequest &request : relay.requests())
            count += request.path == QStringLiteral("/kelvaro") + path;
        return count;
    }

    test::ControllerHarness controller{profile, clock};
    NetworkLink link{linkHostFor(controller), relay.baseUrl(), false, clock};
};

} // namespace brevanta::test
