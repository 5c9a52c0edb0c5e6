/*
 * Checks how single JSON values of a usage report become table texts, and then how a whole item
 * becomes a row. The formatters take a pointer to JSON, so a field may be absent, null or of the
 * wrong type, and each such case must still give a text. Dates are checked in a fixed zone,
 * because they are shown in local time.
 */
#include "app/studio/usage_page/usage_page_format.h"

#include "tests/support/scoped_utc.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

// One row of the table: a formatter, its input and the text it must give. The single function
// pointer type works because these formatters share one signature.
struct Case
{
    const char *name;
    QString (*format)(const Json *);
    Json value;
    // UTF-8 bytes, turned into a QString only when compared.
    const char *expected;
};

TEST(UsagePageFormat, ValuesTable)
{
    // Far longer than what is shown: an observed account keeps the first six characters of its id,
    // here 3f9a0c, and a shorter id is shown whole.
    const Json longId = "3f9a0c1b2d4e5f60718293a4b5c6d7e8f90112233445566778899aabbccddeeff";
    // Numbers are told apart by value, not by JSON type: 1234.0 prints as 1234, while 12.34 is
    // rounded to 12.3 and -0.26 to -0.3. Text that looks like a number is not converted. Unknown
    // words fall back to a fixed text for each formatter, and that is not the dash everywhere.
    const Case cases[] = {
        {"money rounds to six decimals", usageMoneyText, 0.1234567, "USD 0.123457"},
        {"money of a whole number", usageMoneyText, 2, "USD 2.000000"},
        {"money of a text", usageMoneyText, "0.5", "—"},
        {"whole count", usageNumberText, 1234, "1234"},
        {"whole decimal", usageNumberText, 1234.0, "1234"},
        {"mean with one decimal", usageNumberText, 12.34, "12.3"},
        {"negative decimal", usageNumberText, -0.26, "-0.3"},
        {"text is no number", usageNumberText, "12", "—"},
        {"boolean is no number", usageNumberText, true, "—"},
        {"null is no number", usageNumberText, nullptr, "—"},
        {"observed account", usageAccountText,
         Json{{"state", "observed"}, {"label", "anna@example.org"}, {"id", longId}}, "anna@example.org · 3f9a0c"},
        {"observed with a short id", usageAccountText, Json{{"state", "observed"}, {"label", "a"}, {"id", "abc"}}, "a · abc"},
        {"observed without id or label", usageAccountText, Json{{"state", "observed"}}, " · "},
        {"mixed account", usageAccountText, Json{{"state", "mixed"}, {"kind", "apiKey"}}, "Аккаунт менялся / не подтверждён"},
        {"api key", usageAccountText, Json{{"state", "unknown"}, {"kind", "apiKey"}}, "API: аккаунт не передан"},
        {"unknown account", usageAccountText, Json{{"state", "unknown"}, {"kind", "chatgpt"}}, "Не определён"},
        {"account not an object", usageAccountText, "observed", "Не зафиксирован"},
        {"account null", usageAccountText, nullptr, "Не зафиксирован"},
        {"reported", usageQualityText, "reported", "полный"},
        {"partial", usageQualityText, "partial", "частичный"},
        {"missing", usageQualityText, "missing", "нет данных"},
        {"other quality", usageQualityText, 3, "нет данных"},
        {"running", usageStatusText, "running", "в работе"},
        {"completed", usageStatusText, "completed", "завершено"},
        {"failed", usageStatusText, "failed", "ошибка"},
        {"interrupted", usageStatusText, "interrupted", "отменено"},
        {"unknown status", usageStatusText, "unknown", "не подтверждено"},
        {"other status", usageStatusText, "paused", "—"},
        {"has records", usageCoverageText, "has_records", "Есть записи"},
        {"none in period", usageCoverageText, "no_records_in_period", "Нет записей за период"},
        {"other coverage", usageCoverageText, "never", "Счётчики ещё не поступали"},
        {"coding", usageOperationText, "coding", "кодинг"},
        {"anything else is household", usageOperationText, "other", "бытовуха"},
        {"model", usageModelText, "gpt-5", "gpt-5"},
        {"empty model", usageModelText, "", "неизвестна"},
        {"model not a text", usageModelText, 5, "неизвестна"},
    };
    // The name is printed on a failure, since the loop gives every case the same source line.
    for (const Case &c : cases)
        EXPECT_EQ(c.format(&c.value), QString::fromUtf8(c.expected)) << c.name;
    // A null pointer stands for an absent field, which differs from the JSON null in the table but
    // must read the same.
    EXPECT_EQ(usageNumberText(nullptr), QStringLiteral("—"));
    EXPECT_EQ(usageAccountText(nullptr), QStringLiteral("Не зафиксирован"));
}

TEST(UsagePageFormat, DatesAreLocal)
{
    // POSIX zone strings count westwards, so UTC-3 lies three hours east of UTC: 13:30 UTC shows
    // as 16:30.
    const test::ScopedTimeZone zone("UTC-3");
    // 2026-12-15 13:30:59.999 UTC.
    EXPECT_EQ(usageDateText(1'797'341'459'999), QStringLiteral("15.12.2026 16:30"));
    // Zero is a real moment and not a missing value.
    EXPECT_EQ(usageDateText(0), QStringLiteral("01.01.1970 03:00"));
    // Seconds rounded to milliseconds: just under a minute becomes that minute.
    const Json startedAt = 1'797'341'459.9996;
    // 1797341459.9996 s is 1797341459999.6 ms, which rounds up to 1797341460000, exactly 13:31
    // UTC. Cutting the fraction off would show 16:30.
    EXPECT_EQ(usageStartedText(&startedAt), QStringLiteral("15.12.2026 16:31"));
    const Json text = "1797341400";
    // Digits inside a string are not read as a time.
    EXPECT_EQ(usageStartedText(&text), QStringLiteral("—"));
    EXPECT_EQ(usageStartedText(nullptr), QStringLiteral("—"));
}

TEST(UsagePageFormat, TableRowOfAnItem)
{
    const test::ScopedTimeZone zone("UTC-3");
    // Mixes good and unusable fields. The output count is a text and gives a dash; the three
    // dashes after it belong to counts this item does not carry.
    const Json item{{"started_at", 1'797'341'400},
                    {"username", "anna"},
                    {"ai_account", nullptr},
                    {"operation", "coding"},
                    {"model", "gpt-5"},
                    {"counts", {{"input_tokens", 1234}, {"cached_input_tokens", 12.34}, {"output_tokens", "x"}}},
                    {"api_equivalent_usd", 0.1234567},
                    {"quality", "reported"},
                    {"status", "completed"}};
    // Fourteen cells in column order; the checks by index below rely on the same order.
    const UsageTableRow expected = {
        QStringLiteral("15.12.2026 16:30"), QStringLiteral("anna"), QStringLiteral("Не зафиксирован"),
        QStringLiteral("кодинг"),           QStringLiteral("gpt-5"), QStringLiteral("1234"),
        QStringLiteral("12.3"),             QStringLiteral("—"),     QStringLiteral("—"),
        QStringLiteral("—"),                QStringLiteral("—"),     QStringLiteral("USD 0.123457"),
        QStringLiteral("полный"),           QStringLiteral("завершено"),
    };
    EXPECT_EQ(usageTableRow(item), expected);

    // Nothing readable: every cell still has a text.
    const UsageTableRow empty = usageTableRow(Json{{"username", 5}, {"counts", "none"}});
    EXPECT_EQ(empty[0], QStringLiteral("—"));
    EXPECT_EQ(empty[1], QStringLiteral("—"));
    // A missing model has its own word instead of the dash.
    EXPECT_EQ(empty[4], QStringLiteral("неизвестна"));
    EXPECT_EQ(empty[5], QStringLiteral("—"));
    EXPECT_EQ(empty[13], QStringLiteral("—"));
    // Pins one heading by its index, so that a column added before it does not go unnoticed.
    EXPECT_EQ(usageTableHeadings()[9], QStringLiteral("В т.ч. рассуждения"));
}

} // namespace
} // namespace brevanta
