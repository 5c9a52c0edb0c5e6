#pragma once

#include "app/common/json.h"
#include "local_relay/relay_access.h"
#include "local_relay/relay_double.h"

#include <QString>

#include <map>
#include <optional>

namespace brevanta::local_relay {

// The relay's pairing mailbox on a relay double: a control posts its pair request under the
// invitation id, the computer lists the unanswered ones and posts its response, and the
// control reads the result. Routes a test adds later replace these. Given the sign-ins' `access`,
// a pairing belongs to the account of its target and only a device of that account submits,
// lists, reads or answers it; without, it answers anyone, as a double of one account.
class RelayPairings
{
public:
    explicit RelayPairings(RelayDouble &relay, std::optional<RelayAccess> access = std::nullopt);

    struct Pairing
    {
        QString target;
        QString peer;
        Json packet;
        std::optional<Json> response;
        QString account;
    };

    const std::map<QString, Pairing> &pairings() const { return m_pairings; }

private:
    RelayReply submit(const RelayRequest &request);
    RelayReply result(const RelayRequest &request) const;
    RelayReply pending(const RelayRequest &request) const;
    RelayReply respond(const RelayRequest &request);
    // The account the caller signed in to; empty without access.
    QString account(const RelayRequest &request) const;
    // The pairing of the request's id in the caller's account, or none.
    const Pairing *pairing(const RelayRequest &request) const;

    std::optional<RelayAccess> m_access;
    std::map<QString, Pairing> m_pairings;
};

} // namespace brevanta::local_relay
