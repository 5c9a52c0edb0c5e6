/*
 * Checks how raw usage reports become stored counters, model names and account records. counts()
 * and part() build the JSON that goes in or is expected out, and several tests run a table of
 * cases through one function. Results are mostly compared as dump() text, so key order and the
 * form of each number matter as well as the values. usageRecount() changes its row in place, while
 * the other functions hand back a new value.
 */
#include "app/usage/usage_values.h"

#include "app/common/crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace brevanta {
namespace {

// Takes the total as given instead of adding it up, so a test can build a map that breaks a rule,
// such as input 10 and output 5 with a total of 16.
Json counts(std::int64_t input, std::int64_t cached, std::int64_t cacheWrite, std::int64_t output,
            std::int64_t reasoning, std::int64_t total)
{
    return Json{{"input_tokens", input},          {"cached_input_tokens", cached},
                {"cache_write_input_tokens", cacheWrite}, {"output_tokens", output},
                {"reasoning_output_tokens", reasoning},   {"total_tokens", total}};
}

// The cache-write counter may be absent and then reads as 0, whereas a missing output counter gets
// the report refused in the next test. The total has to fit: 20 + 10 = 30.
TEST(UsageCounts, CamelCaseWithoutCacheWriteComesOutInSnakeCaseOrder)
{
    const Json given = Json::parse(
        R"({"totalTokens":30,"outputTokens":10,"reasoningOutputTokens":4,"inputTokens":20,"cachedInputTokens":5})");
    const std::optional<Json> read = usageCounts(given);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->dump(), counts(20, 5, 0, 10, 4, 30).dump());
}

// A report is taken whole or not at all. The rules tried here are integer counters from 0 to 1e12,
// cached plus cache-write within input, reasoning within output, and a total equal to input plus
// output.
TEST(UsageCounts, RefusesEveryBrokenBoundOrInvariant)
{
    constexpr std::int64_t limit = 1'000'000'000'000;
    struct Case
    {
        const char *name;
        Json value;
        bool valid;
    };
    // Apart from its type this report is sound (1 + 1 = 2), so only the real number can get it
    // refused. The two reports after it are built the same way.
    Json real = counts(1, 0, 0, 1, 0, 2);
    real["input_tokens"] = 1.0;
    Json fivePointZero = counts(5, 0, 0, 1, 0, 6);
    fivePointZero["input_tokens"] = 5.0;
    Json seven = counts(7, 0, 0, 1, 0, 8);
    seven["input_tokens"] = "7";
    // A null under the snake_case key counts as absent, so the 7 under the camelCase key is used
    // and 7 + 1 = 8 still holds.
    Json nullSnake = counts(7, 0, 0, 1, 0, 8);
    nullSnake["input_tokens"] = nullptr;
    nullSnake["inputTokens"] = 7;
    Json missing = counts(7, 0, 0, 1, 0, 8);
    missing.erase("output_tokens");
    // The row at 1e12 + 1 has a matching total, so the limit is what refuses it. In the cached row
    // 6 + 5 = 11 does not fit into an input of 10.
    const Case cases[] = {
        {"totals that add up", counts(10, 3, 2, 5, 5, 15), true},
        {"total one above input plus output", counts(10, 0, 0, 5, 0, 16), false},
        {"total one below input plus output", counts(10, 0, 0, 5, 0, 14), false},
        {"cached plus cache-write above input", counts(10, 6, 5, 5, 0, 15), false},
        {"reasoning above output", counts(10, 0, 0, 5, 6, 15), false},
        {"a counter of exactly 1e12", counts(limit, 0, 0, 0, 0, limit), true},
        {"a counter of 1e12 + 1", counts(limit + 1, 0, 0, 0, 0, limit + 1), false},
        {"a negative counter", counts(-1, 0, 0, 1, 0, 0), false},
        {"a real number", real, false},
        {"5.0", fivePointZero, false},
        {"the text \"7\"", seven, false},
        {"a null snake_case key falls back to camelCase", nullSnake, true},
        {"a missing counter", missing, false},
        {"not a map", Json::array({1, 2}), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(usageCounts(c.value).has_value(), c.valid) << c.name;
}

// Subtracts counter by counter: 30 - 20 = 10 of input, 12 - 10 = 2 of output, 42 - 30 = 12 in
// total. One falling counter voids the whole result.
TEST(UsageCounts, DifferenceIsNothingWhenACounterGoesNegative)
{
    const Json later = counts(30, 10, 0, 12, 2, 42);
    const Json earlier = counts(20, 5, 0, 10, 1, 30);
    const std::optional<Json> turn = usageDifference(later, earlier);
    ASSERT_TRUE(turn);
    EXPECT_EQ(turn->dump(), counts(10, 5, 0, 2, 1, 12).dump());
    EXPECT_FALSE(usageDifference(earlier, later)) << "not a row of zeros";
    // Cached input falls from 5 to 0 while input, output, reasoning and total all rise.
    EXPECT_FALSE(usageDifference(counts(30, 0, 0, 12, 2, 42), earlier)) << "cached input went down";
    // No change is a valid difference made of zeros, distinct from no result.
    EXPECT_EQ(usageDifference(later, later)->dump(), usageZero().dump());
}

// Builds a measured part. The table below also holds parts without counts, which stand for turns
// that were not measured.
Json part(const Json &measured, const char *quality, std::int64_t maxInput)
{
    return Json{{"counts", measured}, {"quality", quality}, {"max_input", maxInput}};
}

// The quality stays "reported" only if each part is measured and reported, no sub-agents took part
// and the sum is not below the counts already in the row.
TEST(UsageRecount, SumsPartsIntoCountsQualityAndLargestStep)
{
    struct Case
    {
        const char *name;
        Json parts;
        // The counts in the row before the recount, or null if it has none.
        Json previous;
        bool children;
        Json counts;
        const char *quality;
        std::int64_t largestStep;
    };
    // Together a and b give input 30, cached 4, output 7, reasoning 1 and total 37. The largest
    // step is a maximum, not a sum: 12 out of 7 and 12.
    const Json a = counts(10, 0, 0, 5, 0, 15);
    const Json b = counts(20, 4, 0, 2, 1, 22);
    // Present counts are not lowered: a totals 15 against the 22 of b, so b stays and the quality
    // becomes partial. The largest step still comes from the parts alone, hence 7 in that row and
    // 0 in the last one.
    const Case cases[] = {
        {"two reported parts", Json{{"t:1", part(a, "reported", 7)}, {"t:2", part(b, "reported", 12)}}, nullptr,
         false, counts(30, 4, 0, 7, 1, 37), "reported", 12},
        {"a partial part", Json{{"t:1", part(a, "reported", 7)}, {"t:2", part(b, "partial", 3)}}, nullptr, false,
         counts(30, 4, 0, 7, 1, 37), "partial", 7},
        {"one part not measured", Json{{"t:1", part(a, "reported", 7)}, {"t:2", Json{{"thread", "t"}}}}, nullptr,
         false, a, "partial", 7},
        {"sub-agents took part", Json{{"t:1", part(a, "reported", 7)}}, nullptr, true, a, "partial", 7},
        {"a sum below the present counts keeps them", Json{{"t:1", part(a, "reported", 7)}}, b, false, b, "partial",
         7},
        {"no measured part and no counts", Json{{"t:1", Json{{"base", nullptr}}}}, nullptr, false, nullptr,
         "missing", 0},
        {"no measured part beside counts", Json::object(), b, false, b, "partial", 0},
    };
    for (const Case &c : cases) {
        Json row{{"revision", 4}, {"quality", "missing"}, {"counts", c.previous}, {"max_step_input_tokens", 0}};
        // Without sub-agents the key is left out, not set to false.
        if (c.children)
            row["_has_children"] = true;
        row["_parts"] = c.parts;
        usageRecount(row);
        EXPECT_EQ(row["counts"].dump(), c.counts.dump()) << c.name;
        EXPECT_EQ(row["quality"], c.quality) << c.name;
        EXPECT_EQ(row["max_step_input_tokens"], c.largestStep) << c.name;
        EXPECT_EQ(row["revision"], 4) << c.name << ": the caller raises the revision";
    }
}

// A name is kept unchanged or dropped, not shortened: 160 characters pass and 161 do not.
TEST(UsageSafeModel, KeepsOnlyShortPlainNames)
{
    struct Case
    {
        Json value;
        // nullptr means that the value itself is expected back.
        const char *stored;
    };
    const Case cases[] = {
        {"gpt-5.1-codex", "gpt-5.1-codex"},
        {"openai/gpt:4_o", "openai/gpt:4_o"},
        {std::string(160, 'a'), nullptr},
        {std::string(161, 'a'), ""},
        {"gpt 5", ""},
        {"", ""},
        {"gpt\n", ""},
        {"модель", ""},
        {42, ""},
        {nullptr, ""},
    };
    for (const Case &c : cases) {
        // Rows whose value is not text must fill in stored, because get<std::string>() throws on
        // them.
        const QString expected = c.stored ? QString::fromUtf8(c.stored) : QString::fromStdString(c.value.get<std::string>());
        EXPECT_EQ(usageSafeModel(c.value), expected) << c.value.dump();
    }
}

// The id hashes the kind, a colon and the cleaned address. The label keeps at most two characters
// from before the @.
TEST(UsageAIAccount, ReducesTheAccountToAnIdAndAShortLabel)
{
    const Json plain = usageAIAccount(Json{{"type", "chatgpt"}, {"email", "anna.k@example.com"}});
    EXPECT_EQ(plain.dump(), Json({{"state", "observed"},
                                  {"kind", "chatgpt"},
                                  {"id", sha256Hex("chatgpt:anna.k@example.com").toStdString()},
                                  {"label", "an***@example.com"}})
                                .dump());
    EXPECT_EQ(usageAIAccount(Json{{"type", "chatgpt"}, {"email", "  Anna.K@Example.COM \t"}}).dump(), plain.dump())
        << "trimmed and lower-cased before the id and the label";
    EXPECT_EQ(usageAIAccount(Json{{"type", "chatgpt"}, {"email", "a@b.io"}})["label"], "a***@b.io");

    // The domain has 86 + 4 = 90 characters, of which the label keeps the first 85.
    const std::string longDomain = std::string(86, 'd') + ".com";
    const Json cut = usageAIAccount(Json{{"type", "chatgpt"}, {"email", "bob@" + longDomain}});
    EXPECT_EQ(cut["label"], "bo***@" + longDomain.substr(0, 85));
}

// An API-key account gets no id or label even with a well-formed address. The three known types
// keep their kind, and anything else loses it.
TEST(UsageAIAccount, AnythingElseIsUnknownWithItsKind)
{
    struct Case
    {
        const char *name;
        Json account;
        Json reduced;
    };
    const Json unknownChatgpt{{"state", "unknown"}, {"kind", "chatgpt"}};
    const Case cases[] = {
        {"two @", Json{{"type", "chatgpt"}, {"email", "a@b@example.com"}}, unknownChatgpt},
        {"a 65-character local part", Json{{"type", "chatgpt"}, {"email", std::string(65, 'x') + "@example.com"}},
         unknownChatgpt},
        {"no e-mail", Json{{"type", "chatgpt"}}, unknownChatgpt},
        {"an address with a final line feed", Json{{"type", "chatgpt"}, {"email", "a@b.io\nx"}}, unknownChatgpt},
        {"an API key", Json{{"type", "apiKey"}, {"email", "a@b.io"}}, Json{{"state", "unknown"}, {"kind", "apiKey"}}},
        {"Bedrock", Json{{"type", "amazonBedrock"}}, Json{{"state", "unknown"}, {"kind", "amazonBedrock"}}},
        {"an unknown type", Json{{"type", "other"}}, Json{{"state", "unknown"}}},
        {"no account", nullptr, Json{{"state", "unknown"}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(usageAIAccount(c.account).dump(), c.reduced.dump()) << c.name;
}

} // namespace
} // namespace brevanta
