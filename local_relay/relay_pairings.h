#pragma once

#include "app/common/json.h"
#include "local_relay/relay_double.h"

#include <QString>

#include <map>
#include <optional>

namespace brevanta::test {

// The relay's pairing mailbox on a relay double: a control posts its pair request under the
// invitation id, the computer lists the unanswered ones and posts its response, and the
// control reads the result. Routes a test adds later replace these.
class RelayPairings
{
public:
    explicit RelayPairings(RelayDouble &relay);

    struct Pairing
    {
        QString target;
        QString peer;
        Json packet;
        std::optional<Json> response;
    };

    const std::map<QString, Pairing> &pairings() const { return m_pairings; }

private:
    RelayReply submit(const RelayRequest &request);
    RelayReply result(const RelayRequest &request) const;
    RelayReply pending() const;
    RelayReply respond(const RelayRequest &request);

    std::map<QString, Pairing> m_pairings;
};

} // namespace brevanta::test
