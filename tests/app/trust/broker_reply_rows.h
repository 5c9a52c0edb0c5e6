#pragma once

#include "app/common/json.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace brevanta::test {

// One op the application sends its broker, with the reply keystead gives when it allows it.
struct BrokerReplyRow
{
    std::string op;
    Json valid;
};

inline Json brokerSignedRecord()
{
    return Json{{"body", "eyJ2ZXJzaW9uIjoxfQ=="}, {"signature", std::string(86, 'A') + "=="}};
}

inline Json brokerDesktopIntent()
{
    return Json{{"version", 1},         {"kind", "desktop-command"}, {"network", "net1"}, {"sender", "ctl"},
                {"target", "dev1"},     {"id", "resource-frame-000001"}, {"action", "file.resources"},
                {"value", "{}"},        {"issued", 1700000000},      {"expires", 1700000040}};
}

// Every op the application sends its broker, "dispatch" for the admission line and "finish" for
// the final line of a dispatch. An op the application's sources send without a row here fails
// the check of broker_reply_ops_test.cpp.
inline const std::vector<BrokerReplyRow> &brokerReplyRows()
{
    const std::string key = std::string(43, 'A') + "=";
    static const std::vector<BrokerReplyRow> rows{
        {"status",
         {{"version", "linux-ingress-2"}, {"device", "dev1"}, {"device_key", key}, {"policy_revision", 1},
          {"authority", "local-user-pilot"}, {"admission", "signature-required"}, {"session_protocol", 1},
          {"remembered_protocol", 1}, {"power_membership_protocol", 1}, {"wake_amt_protocol", 1}, {"wake_protocol", 2},
          {"desktop_signing", true}, {"file_protocol", 1}, {"resource_protocol", 1}, {"networks", {"net1"}}}},
        {"prepare",
         {{"allowed", true},
          {"envelope",
           {{"request", {{"grant", brokerSignedRecord()}, {"command", brokerSignedRecord()}}}, {"payload", "e30="}}}}},
        {"dispatch", {{"admitted", true}, {"code", "durable_dispatch_admitted"}}},
        {"finish", {{"admitted", false}, {"terminal", true}, {"receipt", brokerSignedRecord()}, {"code", "dispatch_receipt"}}},
        {"vault.read", {{"allowed", true}, {"value", "{}"}}},
        {"vault.write", {{"allowed", true}}},
        {"remembered.proof", {{"allowed", true}, {"proof", brokerSignedRecord()}}},
        {"session.proof", {{"allowed", true}, {"proof", brokerSignedRecord()}, {"public_key", key}}},
        {"peer.public", {{"allowed", true}, {"public_key", key}}},
        {"peer.invite", {{"allowed", true}, {"link", "orvendal://pair?data=e30"}, {"expires", 1700000600}}},
        {"peer.enroll", {{"allowed", true}, {"pair", {{"body", "e30="}, {"mac", key}}}}},
        {"peer.revoke", {{"allowed", true}}},
        {"desktop.prepare", {{"allowed", true}, {"signed", brokerSignedRecord()}}},
        {"desktop.open", {{"allowed", true}, {"desktop", brokerDesktopIntent()}}},
        {"desktop.result", {{"allowed", true}, {"signed", brokerSignedRecord()}}},
        {"power.prepare", {{"allowed", true}, {"signed", brokerSignedRecord()}}},
        {"power.open", {{"allowed", true}, {"desktop", brokerDesktopIntent()}}},
        {"power.result", {{"allowed", true}, {"signed", brokerSignedRecord()}}},
        {"power.network.root", {{"allowed", true}, {"owner_key", key}}},
        {"power.network.members", {{"allowed", true}, {"owner_key", key}, {"signed", brokerSignedRecord()}}},
        {"power.network.accept", {{"allowed", true}}},
        {"power.network.enable", {{"allowed", true}}},
        {"wake.configure",
         {{"allowed", true}, {"profile", std::string(64, 'a')}, {"revision", std::string(64, 'b')}, {"configured", true},
          {"verified", false}}},
        {"wake.routes",
         {{"allowed", true},
          {"profiles",
           {{{"profile", std::string(64, 'a')}, {"revision", std::string(64, 'b')}, {"target", "tgt"}, {"target_key", key},
             {"configuration", std::string(64, 'c')}, {"method", "wol"}, {"configured", true}, {"verified", false},
             {"cooldown_seconds", 0}}}}}},
        {"wake.reserve", {{"allowed", true}, {"reserved", true}, {"signal_id", "signal-000000000001"}, {"expires", 1700000060}}},
        {"wake.signal", {{"allowed", true}, {"state", "signal_accepted"}, {"signal_confirmed", true}, {"ready", false}}},
        {"wake.amt.configure",
         {{"allowed", true}, {"profile", std::string(64, 'a')}, {"revision", std::string(64, 'b')}, {"configured", true},
          {"verified", false}}},
    };
    return rows;
}

// The row of `op`; the test stops when there is none.
inline const BrokerReplyRow &brokerReplyRow(const std::string &op)
{
    for (const BrokerReplyRow &row : brokerReplyRows()) {
        if (row.op == op)
            return row;
    }
    throw std::logic_error("no row for the broker's op " + op);
}

// Whether `live` has the members `row` has, at every depth (a list by its first item): so a row
// stays the reply keystead gives, and every field it has is one a case changes.
inline bool sameShape(const Json &row, const Json &live)
{
    if (row.is_object()) {
        if (!live.is_object() || live.size() != row.size())
            return false;
        for (const auto &[key, value] : row.items()) {
            if (!live.contains(key) || !sameShape(value, live.at(key)))
                return false;
        }
        return true;
    }
    if (row.is_array() && !row.empty())
        return live.is_array() && !live.empty() && sameShape(row.front(), live.front());
    return row.type() == live.type() || (row.is_number() && live.is_number());
}

} // namespace brevanta::test
