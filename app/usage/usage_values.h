#pragma once

#include "app/common/json.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace brevanta {

// The values of usage accounting and the pure operations over them. Every record is a JSON map
// kept in key order; keys that begin with "_" are local bookkeeping and never leave this device.
//
// Token counts are a map of exactly six integer counters in the order input_tokens,
// cached_input_tokens, cache_write_input_tokens, output_tokens, reasoning_output_tokens,
// total_tokens; a value that breaks a bound or an invariant counts as absent, never as zero.

// The largest value a counter may hold.
inline constexpr std::int64_t usageCounterLimit = 1'000'000'000'000;

// Token counts as six numbers in the written order, for sums and differences on the hot path.
using UsageCounters = std::array<std::int64_t, 6>;

// `value` read as counters, or nothing when it is not a valid set of counts (as usageCounts).
std::optional<UsageCounters> usageCounters(const Json &value);
// a − b, or nothing when a counter goes negative or an invariant breaks.
std::optional<UsageCounters> usageCountersDifference(const UsageCounters &a, const UsageCounters &b);
// The counters as a token-counts map.
Json usageCountsJson(const UsageCounters &counters);

// `value` as token counts with snake_case keys (camelCase is read where snake_case is absent or
// null; a missing cache-write counter is 0), or nothing when it is not a valid set of counts.
std::optional<Json> usageCounts(const Json &value);
// a − b per counter, or nothing when a counter goes negative or an invariant breaks.
std::optional<Json> usageDifference(const Json &a, const Json &b);
// Six zeros.
Json usageZero();
// Recomputes a row's `counts`, `quality` and `max_step_input_tokens` from its `_parts`; the
// counts never go down. Leaves `revision` to the caller.
void usageRecount(Json &row);
// A model or provider name as it may be stored: at most 160 characters of [A-Za-z0-9_.:/-],
// else "".
QString usageSafeModel(const Json &value);
// The agent's account record reduced to what usage may keep: {"state": "observed", "kind",
// "id", "label"} for a ChatGPT e-mail, else {"state": "unknown"} with the kind when known.
Json usageAIAccount(const Json &account);
// The account of a request whose account changed while it ran.
Json usageMixedAccount();

} // namespace brevanta
