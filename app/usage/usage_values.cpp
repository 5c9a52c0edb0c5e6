/*
 * Checks token counts and reduces model names and accounts to the forms that usage rows hold. JSON
 * counts in either spelling become a six-slot array, which is accepted only if its numbers agree
 * with each other; subtraction and summing work on such arrays, and the result is written back in
 * snake_case. usageRecount builds on this to derive a row's counts and quality from its parts.
 * Invalid input yields an empty result or an "unknown" state, not an exception.
 */
#include "app/usage/usage_values.h"

#include "app/common/crypto.h"
#include "app/common/json_members.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace brevanta {

namespace {

// The two accepted spellings of one counter; output uses only the first.
struct Counter
{
    const char *key;
    const char *camel;
};

// The order must match Slot below, because the same index selects a name here and a number in
// UsageCounters.
constexpr std::array<Counter, 6> counters{{
    {"input_tokens", "inputTokens"},
    {"cached_input_tokens", "cachedInputTokens"},
    {"cache_write_input_tokens", "cacheWriteInputTokens"},
    {"output_tokens", "outputTokens"},
    {"reasoning_output_tokens", "reasoningOutputTokens"},
    {"total_tokens", "totalTokens"},
}};

// The counter's value as given: the snake_case member, else the camelCase one; null when both
// are absent or null.
const Json *givenCounter(const Json &value, const Counter &counter)
{
    // A member of the wrong type is still returned, so it makes the counts invalid and does not
    // fall through to the other spelling.
    for (const char *key : {counter.key, counter.camel}) {
        const Json *member = jsonMember(value, key);
        if (member && !member->is_null())
            return member;
    }
    return nullptr;
}

enum Slot { input, cached, cacheWrite, output, reasoning, total };

// Cached and cache-write tokens are parts of the input, and reasoning tokens are part of the
// output. Input 100, cached 60, cache write 10, output 20, reasoning 5 and total 120 pass; a total
// of 125 fails, as it counts reasoning twice.
bool keepsInvariants(const UsageCounters &counts)
{
    for (std::int64_t each : counts) {
        if (each < 0 || each > usageCounterLimit)
            return false;
    }
    return counts[input] >= counts[cached] + counts[cacheWrite] && counts[output] >= counts[reasoning]
        && counts[total] == counts[input] + counts[output];
}

const QRegularExpression &safeName()
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_.:/-]*")));
    return pattern;
}

const QRegularExpression &accountAddress()
{
    // Neither character class contains "@", so a match has exactly one, with text on both sides.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._+\\-]{1,64}@[A-Za-z0-9.\\-]{1,190}")));
    return pattern;
}

bool knownAccountKind(const QString &kind)
{
    return kind == QLatin1String("chatgpt") || kind == QLatin1String("apiKey")
        || kind == QLatin1String("amazonBedrock") || kind == QLatin1String("gcp");
}

} // namespace

std::optional<UsageCounters> usageCounters(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    UsageCounters counts{};
    for (std::size_t slot = 0; slot < counters.size(); ++slot) {
        const Json *given = givenCounter(value, counters[slot]);
        std::optional<std::int64_t> number;
        // Only the cache-write counter may be missing and then reads as 0; any other missing
        // counter, or a given one that is no integer, rejects the whole set.
        if (given)
            number = jsonAs<std::int64_t>(*given);
        else if (slot == cacheWrite)
            number = 0;
        if (!number)
            return std::nullopt;
        counts[slot] = *number;
    }
    if (!keepsInvariants(counts))
        return std::nullopt;
    return counts;
}

// The difference must itself be a valid set. If a counter went from 100 in b to 80 in a, its slot
// is -20 and the result is nothing.
std::optional<UsageCounters> usageCountersDifference(const UsageCounters &a, const UsageCounters &b)
{
    UsageCounters difference{};
    for (std::size_t slot = 0; slot < counters.size(); ++slot)
        difference[slot] = a[slot] - b[slot];
    if (!keepsInvariants(difference))
        return std::nullopt;
    return difference;
}

Json usageCountsJson(const UsageCounters &counts)
{
    Json written = Json::object();
    for (std::size_t slot = 0; slot < counters.size(); ++slot)
        written[counters[slot].key] = counts[slot];
    return written;
}

std::optional<Json> usageCounts(const Json &value)
{
    const std::optional<UsageCounters> counts = usageCounters(value);
    return counts ? std::optional<Json>(usageCountsJson(*counts)) : std::nullopt;
}

std::optional<Json> usageDifference(const Json &a, const Json &b)
{
    const std::optional<UsageCounters> first = usageCounters(a);
    const std::optional<UsageCounters> second = usageCounters(b);
    if (!first || !second)
        return std::nullopt;
    const std::optional<UsageCounters> difference = usageCountersDifference(*first, *second);
    return difference ? std::optional<Json>(usageCountsJson(*difference)) : std::nullopt;
}

Json usageZero()
{
    return usageCountsJson(UsageCounters{});
}

// Sums the parts into the row without letting any stored counter fall, then sets the quality to
// "reported", "partial" or "missing".
void usageRecount(Json &row)
{
    UsageCounters sum{};
    bool incomplete = false;
    int measured = 0;
    // Starts from the row's own value, so a recount can raise the largest step but not lower it.
    std::int64_t largestStep = jsonMemberAs<std::int64_t>(row, "max_step_input_tokens").value_or(0);
    if (const Json *parts = jsonMember(row, "_parts"); parts && parts->is_object()) {
        for (const auto &[key, part] : parts->items()) {
            if (!part.is_object())
                continue;
            const Json *given = jsonMember(part, "counts");
            const std::optional<UsageCounters> counts = given ? usageCounters(*given) : std::nullopt;
            // A part without valid counts adds nothing, not even its largest step, but keeps the
            // row from being "reported".
            if (!counts) {
                incomplete = true;
                continue;
            }
            for (std::size_t slot = 0; slot < sum.size(); ++slot)
                sum[slot] += (*counts)[slot];
            if (jsonMemberText(part, "quality") != QLatin1String("reported"))
                incomplete = true;
            largestStep = std::max(largestStep, jsonMemberAs<std::int64_t>(part, "max_input").value_or(0));
            ++measured;
        }
    }
    row["max_step_input_tokens"] = largestStep;
    const Json *present = jsonMember(row, "counts");
    const std::optional<UsageCounters> previous = present ? usageCounters(*present) : std::nullopt;
    if (measured > 0) {
        // One smaller slot is enough: with a stored input of 100 and a sum of 80, the old counts
        // stay whole and the row becomes "partial". Without valid earlier counts the sum is taken.
        bool lower = false;
        for (std::size_t slot = 0; previous && slot < sum.size(); ++slot)
            lower = lower || sum[slot] < (*previous)[slot];
        if (!lower) {
            row["counts"] = usageCountsJson(sum);
            // A row marked as having children stays "partial" even when each part is "reported"; a
            // missing mark counts as no children.
            if (!incomplete && jsonMemberAs<bool>(row, "_has_children") != true) {
                row["quality"] = "reported";
                return;
            }
        }
        row["quality"] = "partial";
        return;
    }
    // Nothing was measured, so the row's counts are left as they are and only the quality tells
    // whether they were valid.
    row["quality"] = previous ? "partial" : "missing";
}

QString usageSafeModel(const Json &value)
{
    const std::optional<QString> name = jsonAs<QString>(value);
    // A name is returned whole or not at all, never shortened; 160 characters still pass.
    if (!name || name->size() > 160 || !safeName().match(*name).hasMatch())
        return {};
    return *name;
}

Json usageAIAccount(const Json &account)
{
    if (!account.is_object())
        return Json{{"state", "unknown"}};
    const QString kind = jsonMemberText(account, "type");
    const bool known = knownAccountKind(kind);
    if (kind == QLatin1String("chatgpt")) {
        const std::optional<QString> email = jsonMemberAs<QString>(account, "email");
        const QString trimmed = email ? email->trimmed() : QString();
        if (email && accountAddress().match(trimmed).hasMatch()) {
            // Lower-cased before hashing, so spellings that differ only in case share one id. The
            // label keeps two characters of the local part, so "sample" shows as "sa***", and at
            // most 85 of the domain.
            const QString address = trimmed.toLower();
            const qsizetype at = address.indexOf(QLatin1Char('@'));
            const QString local = address.left(at);
            const QString domain = address.mid(at + 1);
            return Json{
                {"state", "observed"},
                {"kind", "chatgpt"},
                {"id", sha256Hex((QStringLiteral("chatgpt:") + address).toUtf8()).toStdString()},
                {"label", (local.left(2) + QStringLiteral("***@") + domain.left(85)).toStdString()},
            };
        }
    }
    // Also reached by a "chatgpt" account without an acceptable address, which keeps its kind but
    // gets no id or label. An unrecognized kind is dropped.
    Json reduced{{"state", "unknown"}};
    if (known)
        reduced["kind"] = kind.toStdString();
    return reduced;
}

Json usageMixedAccount()
{
    return Json{{"state", "mixed"}};
}

} // namespace brevanta
