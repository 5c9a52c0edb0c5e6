#pragma once

#include "app/common/aes_gcm.h"
#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/host/desktop_version.h"
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "local_relay/relay_double.h"
#include "tests/app/wake/signed_wake_records.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/outside_reply_cases.h"
#include "tests/support/app/pending_work.h"
#include "tests/support/app/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brevanta::test {

// One route of the relay the application calls, with a valid reply as the local relay gives it.
struct RelayReplyRow
{
    QString method;
    QString pattern;
    Json valid;
};

// Two devices as the relay lists them: this computer, online, and a phone not yet trusted, each
// in a lifecycle generation other than 0, which a missing one must not be taken for.
inline Json relayDeviceList()
{
    return Json::array({Json{{"id", "dev1"}, {"name", "Рабочий"}, {"trusted", true}, {"kind", "host"},
                             {"lifecycle_generation", 2}, {"online", true}, {"last_seen", 1'700'000'000.0}},
                        Json{{"id", "ctl1"}, {"name", "Телефон"}, {"trusted", false}, {"kind", "phone"},
                             {"lifecycle_generation", 3}}});
}

// A pending pair request of `peer` for this computer dev1 in net1; only the scripted broker reads
// its packet, so the packet carries no real authentication.
inline Json relayPairItem(const char *id, const char *peer)
{
    const Json request{{"version", 1}, {"kind", "pair-request"}, {"invitation", id}, {"network", "net1"},
                       {"target", "dev1"}, {"peer", peer}, {"public_key", "AAAA"}};
    const QByteArray body = QByteArray::fromStdString(request.dump()).toBase64();
    return Json{{"id", id}, {"peer", peer}, {"packet", {{"body", body.toStdString()}, {"mac", "AAAA"}}}};
}

// A dictation to this computer dev1 whose transfer id ends in `last`, its audio "audio bytes".
inline Json relayDictationItem(char last)
{
    return Json{{"id", std::string(39, 'a') + last}, {"host_id", "dev1"}, {"sender", "ctl1"}, {"direction", "to_host"},
                {"state", "ready"}, {"kind", "dictation"}, {"name", "voice.m4a"}, {"size", 11},
                {"sha256", "ef71589075ccf9332917b0d8d711d1a8d205560f96842f9221de70e6c29454e0"}};
}

// A ready file for this computer dev1 whose transfer id ends in `last`, its content "file bytes".
inline Json relayFileItem(char last)
{
    return Json{{"id", std::string(39, 'b') + last}, {"host_id", "dev1"}, {"sender", "ctl1"}, {"direction", "to_host"},
                {"state", "ready"}, {"kind", "file"}, {"name", "note.txt"}, {"size", 10},
                {"sha256", "4f85ab790f08374b7408ce7463ee3fe0d20fc8f7ab2a5df649f4dc53386eabc4"}};
}

// The content of a shared file as the relay serves it; a JSON text, so that its reply can be
// changed like any other.
inline const Json sharedFileContent = "file bytes";

// A ready file of the network's shared list whose transfer id ends in `last`, its content
// sharedFileContent.
inline Json relaySharedItem(char last)
{
    const QByteArray content = QByteArray::fromStdString(sharedFileContent.dump());
    return Json{{"id", std::string(39, 'c') + last}, {"name", "note.txt"}, {"size", content.size()},
                {"sha256", sha256Hex(content).toStdString()}, {"kind", "file"}, {"state", "ready"}, {"shared", true},
                {"sender", "ctl1"}, {"saved_on_this_device", false}, {"can_delete", true}};
}

// The record of a file this computer dev1 announced, as the relay creates it: for the network's
// shared list, or for the device ctl1.
inline Json relaySentRecord(bool shared)
{
    Json record{{"id", std::string(40, 'd')}, {"name", "note.txt"}, {"size", 10},
                {"sha256", "4f85ab790f08374b7408ce7463ee3fe0d20fc8f7ab2a5df649f4dc53386eabc4"}, {"kind", "file"},
                {"state", "uploading"}, {"shared", shared}, {"sender", "dev1"}};
    if (!shared) {
        record["host_id"] = "ctl1";
        record["direction"] = "to_phone";
    }
    return record;
}

// The owner wake permission of computer h1 (key seed '1') in net1 for `wakeConfiguration`, as the
// relay keeps it: signed at the start of the manual clock, for three days.
inline const QString wakeConfiguration = QString(64, QLatin1Char('c'));
inline Json relayWakePermission()
{
    constexpr std::int64_t issued = 1'700'000'000;
    return Json{{"signed", TestDeviceKey('1').sign(resourceResult(
                               "h1", "h1", wakePermission("h1", 1, wakeConfiguration, true, issued + 3 * 86400), issued))}};
}

// The relay's confirmation that it re-enrolled computer dev1 of net1 in its own network. The
// request id, the device's key, the hash of its claim and the relay's address are placeholders
// the owner recovery's cases fill in.
inline Json ownerRecoveryReceipt()
{
    return Json{{"request_id", "@request@"}, {"device", "dev1"}, {"network", "net1"}, {"restored", true},
                {"scope", "self-directory-membership"}, {"inherits_native_grants", false}};
}

// The usage rows a computer keeps, each as the relay acknowledges it: the request id is the
// SHA-256 hex of its number, as the usage fixture stores them.
inline Json usageAck(int number, std::int64_t revision)
{
    return Json{{"request_id", sha256Hex(QByteArray::number(number)).toStdString()}, {"revision", revision}};
}

// The browser sign-in flow the relay opens for this computer on the manual clock's start: its
// result is sealed under a fixed key, and its end stands 10 s later (the cases move it to 10 s
// after their own start).
inline const QString browserFlowId = QStringLiteral("0123456789abcdef0123456789abcdef");
inline const QByteArray browserFlowKey = QByteArray(32, '\x5a');
inline Json browserFlow()
{
    return Json{{"flow_id", browserFlowId.toStdString()},
                {"secret", "flow-secret"},
                {"result_key", base64UrlEncode(browserFlowKey).toStdString()},
                {"expires", 1'700'000'010},
                {"browser_url", "@base@api/auth/browser/" + browserFlowId.toStdString() + "?state=s1"}};
}

// The relay's answer to a poll of that flow once the person linked Google to the account.
inline Json browserFlowResult()
{
    const Json linked{{"linked", true}, {"device_authority_changed", false}};
    const QByteArray nonce(12, '\x01');
    const QByteArray sealed = nonce + aesGcmSeal(browserFlowKey, nonce, QByteArray::fromStdString(linked.dump()), browserFlowId.toUtf8());
    return Json{{"flow_id", browserFlowId.toStdString()}, {"phase", "complete"}, {"encrypted_result", base64UrlEncode(sealed).toStdString()}};
}

// The relay's sealed result of a remembered sign-in of computer dev1, as finish, result and
// recover give it: the proof's hash and the sealed session are placeholders the cases fill in.
inline Json rememberedResult()
{
    return Json{{"device_id", "dev1"}, {"proof_hash", "@proof_hash@"}, {"encrypted_result", "@sealed@"}};
}

// The relay's restored sign-in of computer dev1 for an installation signed in as another device,
// as restore and result give it: the hashes and the sealed sign-in are placeholders the cases
// fill in.
inline Json restoredInstallation()
{
    return Json{{"target", "dev1"}, {"request_hash", "@proof_hash@"}, {"key_hash", "@hash@"}, {"encrypted_result", "@sealed@"}};
}

// The relay's version of a usage row in its third revision, its counts not yet known; the request
// id is a placeholder.
inline Json usageRecord()
{
    return Json{{"request_id", "@request@"},
                {"revision", 3},
                {"started_at", 1'699'000'000.0},
                {"ended_at", 1'699'000'060.0},
                {"status", "completed"},
                {"operation", "coding"},
                {"model", "gpt-a"},
                {"provider", "openai"},
                {"quality", "reported"},
                {"counts", nullptr},
                {"max_step_input_tokens", 1200},
                {"mixed_models", false},
                {"segments", 1},
                {"ai_account", nullptr}};
}

// A page of the usage report with one of each thing the usage page shows, and a next page at 50.
inline Json usageReportPage()
{
    const Json tokens{{"sum", 1242}, {"totals", {{"input_tokens", 1200}, {"output_tokens", 42}}}, {"min", 1242}, {"max", 1242},
                      {"mean", 1242}, {"median", 1242}, {"range", 0}};
    const Json item{{"started_at", 1'797'300'000.0},
                    {"username", "anna"},
                    {"ai_account", {{"state", "observed"}, {"label", "anna@example.org"}, {"id", "acc-1"}}},
                    {"operation", "coding"},
                    {"model", "gpt-a"},
                    {"counts", {{"input_tokens", 1200}, {"output_tokens", 42}, {"total_tokens", 1242}}},
                    {"api_equivalent_usd", 0.12},
                    {"quality", "reported"},
                    {"status", "completed"}};
    return Json{{"summary",
                 {{"requests", 1},
                  {"users", 1},
                  {"measured_requests", 1},
                  {"tokens", tokens},
                  {"api_equivalent", {{"sum_usd", 0.12}, {"priced_requests", 1}, {"rate_date", "2026-12-01"}}},
                  {"ai_account_coverage", {{"observed_requests", 1}, {"unknown_requests", 0}}}}},
                {"groups", {{"coding", {{"requests", 1}, {"tokens", {{"mean", 1242}}}}}}},
                {"coverage", {{"reporting_sources", 1}, {"recent_sources", 1}, {"unreported_ai_hosts", 0}}},
                {"items", {item}},
                {"has_more", true},
                {"next_offset", 50},
                {"codex_accounts", {{{"id", "acc-1"}, {"label", "anna@example.org"}, {"username", "anna"}, {"current", true}, {"requests", 1}}}},
                {"accounts", {{{"user_id", 7}, {"username", "anna"}, {"requests", 1}, {"coverage_state", "has_records"}}}}};
}

// The archive of the published desktop release, and the payload its manifest signs: a build ten
// past this one, its archive at the relay's address (the placeholder "@base@"), for the next hour
// of the manual clock.
inline const std::string desktopReleaseArchive = "archive of 0.99.0";
inline Json desktopReleasePayload()
{
    const std::string digest = sha256Hex(QByteArray::fromStdString(desktopReleaseArchive)).toStdString();
    return Json{{"schema", 1},
                {"platform", "linux"},
                {"arch", "x64"},
                {"role", "host"},
                {"build", desktopBuild + 10},
                {"min_build", desktopBuild},
                {"expires", 1'700'003'600},
                {"version", "0.99.0"},
                {"sha256", digest},
                {"size", desktopReleaseArchive.size()},
                {"url", "@base@api/desktop-updates/artifacts/" + digest + ".zip"},
                {"files", {{"brevanta", {{"size", 1}, {"sha256", digest}}}}}};
}

// Every route of the relay the application calls that these tests drive, with its valid reply. A
// request the harness meets on a route without a row fails the test, and so does a relay path
// in the application's sources that neither has a row nor is named in unreadRelayPaths().
inline const std::vector<RelayReplyRow> &relayReplyRows()
{
    static const std::vector<RelayReplyRow> rows{
        // wake
        {"GET", "/api/wake-permission/*", relayWakePermission()},
        {"POST", "/api/wake-permission", {{"saved", true}, {"generation", 1}}},
        // trust
        {"GET", "/api/auth/owner-recovery/status",
         {{"device", "dev1"}, {"network", "net1"}, {"scope", "self-directory-membership"}, {"inherits_native_grants", false},
          {"eligible", true}}},
        {"POST", "/api/auth/owner-recovery/begin",
         {{"context",
           {{"version", 1}, {"kind", "remembered-session"}, {"purpose", "bridge"}, {"audience", "@audience@"}, {"network", "net1"},
            {"device", "dev1"}, {"request_id", "@request@"}, {"public_key", "@key@"},
            {"nonce", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}, {"generation", 0}, {"result_key_hash", "@hash@"},
            {"issued", 1'700'000'000}, {"expires", 1'700'000'030}}}}},
        {"POST", "/api/auth/owner-recovery/finish", ownerRecoveryReceipt()},
        {"POST", "/api/auth/owner-recovery/result", {{"phase", "complete"}, {"receipt", ownerRecoveryReceipt()}}},
        // usage
        {"GET", "/api/usage/access", {{"can_view", true}, {"ai_account_tracking", 0}}},
        {"POST", "/api/usage/ingest", {{"acks", {usageAck(1, 2), usageAck(2, 2)}}}},
        {"GET", "/api/wake-task-status/*", {{"command_id", "wake-cmd-1"}, {"host_id", "h1"}, {"state", "running"}}},
        {"GET", "/api/me", {{"id", "dev1"}, {"network_id", "net1"}, {"username", "anna"}, {"trusted", true}}},
        {"GET", "/api/devices", relayDeviceList()},
        {"GET", "/api/network/profile", {{"directory_version", 1}, {"owner_name", "anna"}, {"name", "Дом"}}},
        {"POST", "/api/network/profile", {{"directory_version", 1}, {"owner_name", "anna"}, {"name", "Дача"}}},
        {"POST", "/api/devices/*/lifecycle",
         {{"id", "ctl1"}, {"name", "Телефон"}, {"trusted", false}, {"kind", "phone"}, {"lifecycle_generation", 1},
          {"access_state", "disconnected"}}},
        {"POST", "/api/devices/*/settings", {{"name", "Рабочий"}, {"usage", "personal"}, {"form", "unknown"}, {"platform", "linux"}}},
        {"GET", "/api/security/pairings/pending", {{"items", {relayPairItem("pair-a", "ctl7"), relayPairItem("pair-b", "ctl8")}}}},
        {"POST", "/api/devices/*/approve", {{"ok", true}}},
        {"POST", "/api/security/pairings/*/response", {{"ok", true}}},
        {"POST", "/api/auto-host/pulse",
         {{"protocol", "auto-host-v1"}, {"epoch", 1}, {"owner", "dev1"}, {"owner_instance", "0123456789abcdef0123456789abcdef"},
          {"server_time", 1'700'000'000}, {"lease_until", 1'700'000'030}, {"execution_enabled", false}}},
        {"GET", "/api/vscode-history/resolve", {{"thread_id", "t1"}, {"host_id", "dev2"}, {"conversation_id", "c0ffee"}}},
        {"GET", "/api/conversations/*",
         {{"conversation_id", "c0ffee"}, {"history_paging", "before-v1"}, {"history_total", 2}, {"history_state", "ready"}}},
        {"GET", "/api/conversations/*/messages",
         {{"conversation_id", "c0ffee"},
          {"items",
           {{{"sequence", 1}, {"item_id", "a"}, {"role", "user"}, {"text", "вопрос"}},
            {{"sequence", 2}, {"item_id", "b"}, {"role", "assistant"}, {"text", "ответ"}}}},
          {"total", 2},
          {"has_more", false},
          {"direction", "backward"},
          {"next_before", 1}}},
        {"POST", "/api/vscode-history/*/load", {{"ok", true}}},
        {"GET", "/api/vscode-history/catalog",
         {{"protocol", 1},
          {"items",
           {{{"id", "t1"}, {"vscode_id", "t1"}, {"project_id", "p1"}, {"name", "Чат"}, {"archived", false},
             {"updated_at", "2026-01-01T00:00:00Z"}, {"conversation_id", "c1"}},
            {{"id", "t2"}, {"vscode_id", "t2"}, {"project_id", "p1"}, {"name", "Второй"}, {"archived", false},
             {"updated_at", "2026-01-01T00:00:00Z"}, {"conversation_id", "c2"}}}},
          {"next_cursor", "100"}}},
        // network: sign-in
        {"GET", "/api/auth/methods", {{"password", true}, {"google", true}, {"passkey", true}}},
        {"GET", "/api/auth/account", {{"google_linked", true}, {"passkey_count", 2}}},
        {"POST", "/api/register", Json::object()},
        {"POST", "/api/logout", Json::object()},
        // network: dictations
        {"GET", "/api/dictations/*", {{"id", "d1c7a7e0d1c7a7e0d1c7a7e0d1c7a7e0d1c7a7e0"}, {"state", "done"}, {"text", "привет"}}},
        {"DELETE", "/api/transfers/*", Json::object()},
        {"GET", "/api/dictations", {{"items", {relayDictationItem('1'), relayDictationItem('2')}}}},
        {"POST", "/api/dictations/*/claim", Json::object()},
        {"POST", "/api/dictations/*/result", Json::object()},
        // network: transfers
        {"GET", "/api/transfers", {{"items", {relayFileItem('1'), relayFileItem('2')}}}},
        // network: host view
        {"GET", "/api/hosts/*/view",
         {{"online", true}, {"busy", false}, {"account_controls", true}, {"account_browser", true},
          {"account", {{"email", "anna@example.org"}, {"plan", "plus"}, {"login_pending", false}}}}},
        // network: jobs
        {"GET", "/api/jobs",
         {{"items",
           {{{"id", "job1"}, {"command_id", "cmd1"}, {"host_id", "dev1"}, {"state", "completed"}},
            {{"id", "job2"}, {"command_id", "cmd2"}, {"host_id", "dev1"}, {"state", "running"}}}}}},
        // network: remembered sign-ins and installations
        {"POST", "/api/auth/flows", browserFlow()},
        {"POST", "/api/auth/flows/*/*", browserFlowResult()},
        {"POST", "/api/auth/password", {{"changed", true}}},
        {"POST", "/api/auth/remembered/*/begin",
         {{"context",
           {{"version", 1}, {"kind", "remembered-session"}, {"purpose", "login"}, {"audience", "@audience@"}, {"network", "net1"},
            {"device", "dev1"}, {"request_id", "@request@"}, {"public_key", "@key@"},
            {"nonce", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}, {"generation", 0}, {"result_key_hash", "@hash@"},
            {"issued", 1'700'000'000}, {"expires", 1'700'000'030}}}}},
        {"POST", "/api/auth/remembered/finish", rememberedResult()},
        {"POST", "/api/auth/remembered/result", rememberedResult()},
        {"POST", "/api/auth/remembered/recover", [] {
             Json committed = rememberedResult();
             committed["phase"] = "committed";
             committed["request_id"] = "@request@";
             return committed;
         }()},
        {"POST", "/api/auth/remembered/ack", Json::object()},
        {"GET", "/api/auth/installations/current",
         {{"device_id", "dev1"}, {"public_key", "@broker_key@"}, {"network_id", "net1"}, {"bound", true}}},
        {"POST", "/api/auth/installations/challenge",
         {{"public_key", "@broker_key@"},
          {"context",
           {{"version", 1}, {"kind", "session"}, {"purpose", "@purpose@"}, {"audience", "@audience@"}, {"network", "net1"},
            {"device", "dev1"}, {"login_device", "@login_device@"}, {"request_id", "@request@"},
            {"nonce", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}, {"generation", 1}, {"result_key_hash", "@hash@"},
            {"issued", 1'700'000'000}, {"expires", 1'700'000'030}}}}},
        {"POST", "/api/auth/installations/bind", Json::object()},
        {"POST", "/api/auth/installations/restore", restoredInstallation()},
        {"POST", "/api/auth/installations/result", restoredInstallation()},
        {"POST", "/api/auth/installations/ack", Json::object()},
        {"POST", "/api/security/pairings/*", {{"ok", true}}},
        {"GET", "/api/security/pairings/*/result",
         {{"phase", "complete"}, {"packet", {{"body", "@response_body@"}, {"mac", "@response_mac@"}}}}},
        {"GET", "/api/security/restored-grants", {{"items", {{{"body", "@restored_3@"}}, {{"body", "@restored_4@"}}}}}},
        // resources and archive
        {"POST", "/api/conversations/archive", {{"id", "0123456789abcdef0123456789abcdef"}}},
        {"POST", "/api/vscode-history/catalog",
         {{"protocol", 1},
          {"items", {{{"id", "t1"}, {"conversation_id", std::string(32, 'a')}}, {{"id", "t2"}, {"conversation_id", std::string(32, 'b')}}}}}},
        {"GET", "/api/vscode-history/work",
         {{"protocol", 1},
          {"items",
           {{{"conversation_id", std::string(32, 'a')}, {"generation", 1}, {"thread_id", "t1"}},
            {{"conversation_id", std::string(32, 'b')}, {"generation", 1}, {"thread_id", "t2"}}}}}},
        {"POST", "/api/vscode-history/*/begin", {{"conversation_id", std::string(32, 'a')}, {"generation", 1}, {"upload_id", "u1"}}},
        {"POST", "/api/vscode-history/*/batch", Json::object()},
        {"POST", "/api/vscode-history/*/finish", Json::object()},
        {"GET", "/api/files/shared", {{"items", {relaySharedItem('1'), relaySharedItem('2')}}}},
        {"GET", "/api/transfers/*/content", sharedFileContent},
        {"POST", "/api/files/shared/*/receipt", Json::object()},
        {"POST", "/api/transfers/*/receipt", Json::object()},
        {"POST", "/api/files/shared", relaySentRecord(true)},
        {"POST", "/api/transfers", relaySentRecord(false)},
        {"GET", "/api/resource-capabilities/*", {{"online", true}, {"protocol", 1}}},
        {"POST", "/api/resource-actions", {{"id", "job-1"}, {"state", "queued"}}},
        // The detail is the target's signed result of the posted request, which a case signs.
        {"GET", "/api/resource-actions/*", {{"id", "job-1"}, {"state", "completed"}, {"detail", "@detail@"}}},
        {"POST", "/api/resource-audio", {{"id", std::string(40, 'e')}}},
        {"PUT", "/api/resource-audio/*", Json::object()},
        // The recording itself, which a case puts in place of this text.
        {"GET", "/api/resource-audio/*", "@audio@"},
        // studio and usage
        {"GET", "/api/conversations/current",
         {{"conversation_id", "c1"}, {"host_id", "dev2"}, {"selected_id", "p1"}, {"online", true}, {"project_selection", true},
          {"projects", Json::array({{{"id", "p1"}, {"name", "Проект"}}})}, {"selection_revision", 7}}},
        {"POST", "/api/conversations/*/select", {{"conversation_id", "c2"}, {"selection_revision", 8}}},
        {"POST", "/api/commands", {{"job_id", "job3"}, {"state", "queued"}}},
        {"POST", "/api/conversations/*/commands", {{"job_id", "job3"}, {"state", "queued"}}},
        {"POST", "/api/jobs/*/reply", {{"job_id", "job2"}, {"state", "running"}}},
        {"POST", "/api/jobs/*/stop", {{"job_id", "job2"}, {"state", "running"}}},
        {"GET", "/api/usage/report", usageReportPage()},
        {"GET", "/api/usage/receipt/*", {{"record", usageRecord()}}},
        {"GET", "/api/desktop-updates/linux/*/latest.json", {{"payload", desktopReleasePayload()}, {"signature", "@signed@"}}},
        {"GET", "/api/desktop-updates/artifacts/*", desktopReleaseArchive},
        {"GET", "/api/power-membership/*",
         {{"owner_key", "@owner@"},
          {"signed",
           {{"body",
             {{"version", 1}, {"kind", "network-power-members"}, {"network", "net1"}, {"issuer", "dev1"}, {"revision", 1},
              {"issued", 1'700'000'000}, {"expires", 1'700'086'400},
              {"members",
               {{{"device", "ctl1"}, {"key", "@control@"}, {"expires", 1'700'086'400}},
                {{"device", "dev1"}, {"key", "@dev1@"}, {"expires", 1'700'086'400}}}}}},
            {"signature", "@signed@"}}}}},
    };
    return rows;
}

// The row of `method` on `pattern`; the test stops when there is none.
inline const RelayReplyRow &relayReplyRow(const QString &method, const QString &pattern)
{
    for (const RelayReplyRow &row : relayReplyRows()) {
        if (row.method == method && row.pattern == pattern)
            return row;
    }
    throw std::logic_error("no row for " + (method + u' ' + pattern).toStdString());
}

// Whether `variant` changes one place only and is still JSON, so that a case can tell which items
// it left as they were: a reply that is no JSON (a lone surrogate cannot be read) fails as a whole,
// and a mix may have changed the items after the first as well.
inline bool oneReadableChange(const ReplyVariant &variant)
{
    return variant.path.find(", ") == std::string::npos && Json::accept(variant.bytes);
}

// Whether `variant` (none: the valid reply) changed the value at one of `places` (JSON pointers)
// or a value holding it, each change of a mix counted; an unknown member added to an object
// changes none of the values it holds.
inline bool changesAnyOf(const ReplyVariant *variant, const std::set<std::string> &places)
{
    if (!variant)
        return false;
    const auto parts = [](const std::string &joined) {
        std::vector<std::string> split;
        for (std::size_t start = 0;;) {
            const std::size_t comma = joined.find(", ", start);
            split.push_back(joined.substr(start, comma - start));
            if (comma == std::string::npos)
                return split;
            start = comma + 2;
        }
    };
    const std::vector<std::string> paths = parts(variant->path);
    const std::vector<std::string> changes = parts(variant->change);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i < changes.size() && changes[i] == "an unknown extra member")
            continue;
        for (const std::string &place : places) {
            if (place == paths[i] || place.rfind(paths[i] + '/', 0) == 0)
                return true;
        }
    }
    return false;
}

// Whether the link takes a reply of these bytes as given: a JSON object, or a list it reads as one.
inline bool acceptedReply(const std::string &bytes)
{
    if (!Json::accept(bytes))
        return false;
    const Json reply = Json::parse(bytes);
    return reply.is_object() || reply.is_array();
}

// A computer dev1, signed in and trusted in net1, on the relay double, each route of the table
// answered with its valid reply until a case changes one. Time stands on the manual clock.
class RelayReplyTest : public ::testing::Test
{
protected:
    RelayReplyTest()
    {
        relay.authority().trustInThisProcess();
        relay.keepConnectionsAlive();
        // Thousands of cases of large replies: only the routes asked are kept.
        relay.setRecording(false);
        std::filesystem::create_directories(data / "studio");
        std::filesystem::create_directories(data / "security-v1");
        for (const RelayReplyRow &row : relayReplyRows())
            relay.route(row.method, row.pattern, [this, &row](const RelayRequest &request) { return replyTo(row, request); });
        QObject::connect(&relay, &RelayDouble::requestReceived, &relay,
                         [this](const RelayRequest &request) { asked.append(request.method + u' ' + relayPath(request.path)); });
        QObject::connect(&relay, &RelayDouble::requestUnanswered, &relay, [](const QString &method, const QString &path) {
            ADD_FAILURE() << "the application asked a route without a row: " << method.toStdString() << ' ' << path.toStdString();
        });
        signIn();
    }

    void TearDown() override { EXPECT_TRUE(disposeAndSettle(link)); }

    // The link back in its signed-in, trusted state with no devices known.
    void signIn()
    {
        link.setStateForTest({.token = QStringLiteral("token-abcdefghijklmnopqrst"),
                              .deviceId = QStringLiteral("dev1"),
                              .networkId = QStringLiteral("net1"),
                              .signedIn = true,
                              .trusted = true,
                              .relayEnabled = false,
                              .accessRefused = false,
                              .detail = std::optional<QString>(),
                              .devices = JsonArray(),
                              .networkProfile = JsonObject()});
    }

    // How `row` answers from now on: these bytes, or its valid reply when none.
    void answerWith(const RelayReplyRow &row, std::optional<std::string> bytes)
    {
        if (bytes)
            m_changed[&row] = QByteArray::fromStdString(*bytes);
        else
            m_changed.erase(&row);
    }

    // Runs `drive` once for each changed reply of `row` and then once for its valid reply, which
    // must still work: the program goes on answering. `drive` gets the change, none for the valid
    // reply, and checks what a person sees; an exception it lets through would have reached the
    // event loop. The cases of a route stop after a few failing ones, each named by its change.
    void eachReply(const RelayReplyRow &row, const std::function<void(const ReplyVariant *variant)> &drive)
    {
        const auto failures = [] { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); };
        const std::string route = (row.method + u' ' + row.pattern).toStdString();
        int failing = 0;
        const std::vector<ReplyVariant> variants = outsideReplyCases(row.valid);
        for (const ReplyVariant &variant : variants) {
            SCOPED_TRACE(route + " answered with " + describe(variant));
            const int before = failures();
            answerWith(row, variant.bytes);
            driveCase(&variant, drive);
            if (failures() > before && ++failing >= 3)
                break;
        }
        answerWith(row, std::nullopt);
        SCOPED_TRACE(route + " answered validly after the changed replies");
        driveCase(nullptr, drive);
        std::cout << "[ replies  ] " << route << ": " << variants.size() + 1 << " cases\n";
    }

    // Changes each reply right before it goes out, as a relay that answers every request anew.
    using Rewrite = std::function<QByteArray(const RelayReplyRow &row, const RelayRequest &request, QByteArray body)>;
    void rewriteReplies(Rewrite rewrite) { m_rewrite = std::move(rewrite); }

    // Runs `action`, a step a person started: it either succeeds or fails with a Russian text.
    // True when it succeeded.
    static bool succeedsOrFailsInRussian(const std::function<void()> &action)
    {
        try {
            action();
            return true;
        } catch (const Failure &failure) {
            EXPECT_TRUE(inRussian(failure.message())) << "a failure without a Russian text: " << failure.message().toStdString();
        }
        return false;
    }

    // The relay paths asked since the last call, as "METHOD /api/...".
    QStringList takeAsked()
    {
        QStringList taken;
        taken.swap(asked);
        return taken;
    }

    ManualClock clock;
    RelayDouble relay{clock};
    TempDir data;
    ControllerHarness controller{qpath(data / "studio"), clock};
    NetworkLink link{linkHostFor(controller), relay.baseUrl(), false, clock};
    QStringList asked;

private:
    static QString relayPath(const QString &path)
    {
        static const QString root = QStringLiteral("/kelvaro");
        return path.startsWith(root) ? path.mid(root.size()) : path;
    }

    RelayReply replyTo(const RelayReplyRow &row, const RelayRequest &request)
    {
        const auto changed = m_changed.find(&row);
        QByteArray body = changed == m_changed.end() ? QByteArray::fromStdString(row.valid.dump()) : changed->second;
        if (m_rewrite)
            body = m_rewrite(row, request, std::move(body));
        return RelayReply::raw(200, std::move(body), QByteArrayLiteral("application/json"));
    }

    void driveCase(const ReplyVariant *variant, const std::function<void(const ReplyVariant *variant)> &drive)
    {
        try {
            drive(variant);
        } catch (const std::exception &thrown) {
            ADD_FAILURE() << "an exception would reach the event loop: " << thrown.what();
        }
        signIn();
    }

    std::map<const RelayReplyRow *, QByteArray> m_changed;
    Rewrite m_rewrite;
};

} // namespace brevanta::test
