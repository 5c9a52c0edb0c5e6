#pragma once

#include "app/common/json.h"

#include <optional>

namespace brevanta::test {

// A report of `rows` requests as the relay gives it, with a next page when `nextOffset` is set.
inline Json cannedUsageReport(int rows, std::optional<int> nextOffset = std::nullopt)
{
    Json items = Json::array();
    for (int i = 0; i < rows; ++i)
        items.push_back({{"started_at", 1'797'300'000.0 + 60.0 * i},
                         {"username", i % 2 ? "boris" : "anna"},
                         {"ai_account",
                          {{"state", "observed"}, {"kind", "chatgpt"}, {"label", "anna@example.org"},
                           {"id", "3f9a0c1b2d4e5f60718293a4b5c6d7e8f90112233445566778899aabbccddeeff"}}},
                         {"operation", i % 3 ? "coding" : "household"},
                         {"model", "gpt-5-codex"},
                         {"counts",
                          {{"input_tokens", 120'000 + i}, {"cached_input_tokens", 90'000}, {"cache_write_input_tokens", 0},
                           {"output_tokens", 4'200}, {"reasoning_output_tokens", 1'800}, {"total_tokens", 124'200 + i}}},
                         {"api_equivalent_usd", 0.1234567 + i},
                         {"quality", i % 4 ? "reported" : "partial"},
                         {"status", "completed"}});
    return Json{{"summary",
                 {{"requests", rows},
                  {"users", 2},
                  {"measured_requests", rows},
                  {"tokens",
                   {{"sum", 6'210'000},
                    {"totals",
                     {{"input_tokens", 6'000'000}, {"cached_input_tokens", 4'500'000}, {"cache_write_input_tokens", 0},
                      {"output_tokens", 210'000}, {"reasoning_output_tokens", 90'000}}},
                    {"min", 120'000},
                    {"max", 124'249},
                    {"mean", 12.34},
                    {"median", 124'224.5},
                    {"range", 4'249}}},
                  {"api_equivalent",
                   {{"sum_usd", 1.5}, {"min_usd", 0.01}, {"max_usd", 0.9}, {"mean_usd", 0.03}, {"priced_requests", rows},
                    {"rate_date", "2026-12-01"}}},
                  {"ai_account_coverage", {{"observed_requests", rows}, {"unknown_requests", 0}}}}},
                {"groups",
                 {{"coding", {{"requests", 33}, {"tokens", Json{{"mean", 124'100.26}}}}},
                  {"household", {{"requests", 17}, {"tokens", Json{{"mean", 1234}}}}}}},
                {"coverage", {{"reporting_sources", 3}, {"recent_sources", 2}, {"unreported_ai_hosts", 1}}},
                {"items", items},
                {"has_more", nextOffset.has_value()},
                {"next_offset", nextOffset ? Json(*nextOffset) : Json()},
                {"codex_accounts",
                 Json::array({{{"id", "acc-1"}, {"label", "anna@example.org"}, {"username", "anna"}, {"current", true},
                               {"requests", 30}},
                              {{"id", "acc-2"}, {"label", "boris@example.org"}, {"username", "boris"}, {"current", false},
                               {"requests", 20}}})},
                {"accounts",
                 Json::array({{{"user_id", 7}, {"username", "anna"}, {"requests", 30}, {"coverage_state", "has_records"}},
                              {{"user_id", 9}, {"username", "boris"}, {"requests", 20}, {"coverage_state", "stale"}}})}};
}

} // namespace brevanta::test
