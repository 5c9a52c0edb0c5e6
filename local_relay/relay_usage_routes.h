#pragma once

#include "app/common/json.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brevanta::local_relay {

class RelayDouble;

// The relay's usage ledger: GET "/api/usage/access" answers the view permission and the
// account tracking set here; POST "/api/usage/ingest" keeps every body and each request's latest
// row while the relay records, and acknowledges each row at its revision (or the one a test sets) with the record a
// test gave for it; GET "/api/usage/receipt/<request id>" answers that record (404 without one);
// GET "/api/usage/report" answers `report` and keeps its query. Replies wait `delay` on the
// double's clock.
class RelayUsageLedger
{
public:
    explicit RelayUsageLedger(RelayDouble &relay);

    bool canView = true;
    Json aiAccountTracking = 0;
    // Every later ingest fails with this status (409: the relay holds other versions).
    std::optional<int> refuseIngest;
    std::chrono::milliseconds delay{0};
    // Acknowledged revisions and relay records, by request id.
    std::map<std::string, std::int64_t> acks;
    std::map<std::string, Json> records;
    Json report = Json::object();

    // The ingest bodies received while recording, oldest first.
    const std::vector<Json> &ingests() const { return m_ingests; }
    // The latest row received for each request id while recording.
    const std::map<std::string, Json> &rows() const { return m_rows; }
    // The request ids asked for receipts, and the report queries, in order, while recording.
    const QStringList &receipts() const { return m_receipts; }
    const QStringList &reportQueries() const { return m_reportQueries; }

private:
    std::vector<Json> m_ingests;
    std::map<std::string, Json> m_rows;
    QStringList m_receipts;
    QStringList m_reportQueries;
};

} // namespace brevanta::local_relay
