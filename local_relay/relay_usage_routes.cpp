/*
 * Registers the usage handlers in the constructor, where they share the ledger's public fields as
 * settings and its private lists as a log of what came in. The fields are read while a request is
 * answered, so a changed value counts from the next request on. Whether the relay records decides
 * what is logged and does not alter the answers. The handlers capture `this`, so the ledger has to
 * stay in place for as long as the relay may call them.
 */
#include "local_relay/relay_usage_routes.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "local_relay/relay_access.h"
#include "local_relay/relay_double.h"

#include <algorithm>

namespace brevanta::local_relay {

RelayUsageLedger::RelayUsageLedger(RelayDouble &relay)
{
    const auto delayed = [this](RelayReply reply) {
        reply.delay = delay;
        return reply;
    };
    relay.route(QStringLiteral("GET"), QStringLiteral("/api/usage/access"), [this, delayed](const RelayRequest &) {
        return delayed(RelayReply::json({{"can_view", canView}, {"ai_account_tracking", aiAccountTracking}}));
    });
    relay.route(QStringLiteral("POST"), QStringLiteral("/api/usage/ingest"), [this, delayed, &relay](const RelayRequest &request) {
        const Json body = request.object();
        const Json rows = body.value("requests", Json::array());
        if (!rows.is_array() || !std::all_of(rows.begin(), rows.end(), [](const Json &row) { return row.is_object(); }))
            throw ValidationFailure(QStringLiteral("Поле «requests» должно быть списком записей расхода"));
        // A relay left running answers each row from the request alone and keeps none of it.
        const bool keeping = relay.recording();
        // The body is logged before the refusal below, so a refused ingest shows in ingests(),
        // while its rows do not reach m_rows.
        if (keeping)
            m_ingests.push_back(body);
        if (refuseIngest)
            return delayed(RelayReply::json({{"detail", "conflict"}}, *refuseIngest));
        Json answered = Json::array();
        for (const Json &row : rows) {
            const std::string id = jsonMemberAs<std::string>(row, "request_id").value_or(std::string());
            if (keeping)
                m_rows[id] = row;
            const auto acked = acks.find(id);
            // With acks["a"] = 7, a row of request "a" at revision 3 is acknowledged at 7. Without
            // that entry the answer is 3, and null when the row has no revision.
            Json ack{{"request_id", id}, {"revision", acked != acks.end() ? Json(acked->second) : row.value("revision", Json())}};
            if (const auto record = records.find(id); record != records.end())
                ack["record"] = record->second;
            answered.push_back(ack);
        }
        return delayed(RelayReply::json({{"acks", answered}}));
    });
    relay.route(QStringLiteral("GET"), QStringLiteral("/api/usage/receipt/*"), [this, delayed, &relay](const RelayRequest &request) {
        const QString id = request.captures.at(0);
        if (relay.recording())
            m_receipts.push_back(id);
        const auto record = records.find(id.toStdString());
        return delayed(record == records.end() ? relayRefusal(404, QStringLiteral("Запись расхода не найдена")) : RelayReply::json({{"record", record->second}}));
    });
    relay.route(QStringLiteral("GET"), QStringLiteral("/api/usage/report"), [this, delayed, &relay](const RelayRequest &request) {
        if (relay.recording())
            m_reportQueries.push_back(request.query);
        return delayed(RelayReply::json(report));
    });
}

} // namespace brevanta::local_relay
