#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"
#include "local_relay/relay_exchange.h"
#include "tests/support/app/local_relay_names.h"

#include <QString>

#include <functional>

namespace brevanta::local_relay {
class RelayDouble;
}

namespace brevanta::test {

// The relay's owner-recovery paths for device "dev1" of network "net1": begin issues a fresh
// context for the request, bound to `deviceKey`; finish confirms the request's self-membership
// unless `finishReply` answers instead; result answers `resultReply`.
class RelayOwnerRecovery
{
public:
    RelayOwnerRecovery(RelayDouble &relay, Clock &clock);

    // The installation key the contexts name.
    QString deviceKey;
    // Reshapes each context before it goes out.
    std::function<void(Json &)> shapeContext;
    std::function<RelayReply(const RelayRequest &)> finishReply;
    Json resultReply = Json::object();

    // The context begin issues for `requestId` now.
    Json context(const QString &requestId) const;
    // A confirmed recovery of dev1 in net1 for `requestId`.
    static Json confirmation(const Json &requestId);

private:
    RelayDouble &m_relay;
    Clock &m_clock;
};

} // namespace brevanta::test
