#include "app/common/russian_plural.h"

#include <gtest/gtest.h>

#include <limits>

namespace brevanta {
namespace {

TEST(RussianPluralTest, TheNounTakesTheFormItsCountAsks)
{
    const struct
    {
        qint64 count;
        const char *shown;
    } cases[] = {
        {0, "0 устройств"},     {1, "1 устройство"},     {2, "2 устройства"},     {4, "4 устройства"},
        {5, "5 устройств"},     {11, "11 устройств"},    {12, "12 устройств"},    {14, "14 устройств"},
        {21, "21 устройство"},  {22, "22 устройства"},   {25, "25 устройств"},    {101, "101 устройство"},
        {111, "111 устройств"}, {112, "112 устройств"},  {1001, "1001 устройство"}, {-1, "-1 устройство"},
        // A relay's report may carry the smallest count, which has no positive counterpart.
        {std::numeric_limits<qint64>::min(), "-9223372036854775808 устройств"},
    };
    for (const auto &each : cases)
        EXPECT_EQ(countedNoun(each.count, QStringLiteral("устройство"), QStringLiteral("устройства"),
                              QStringLiteral("устройств"))
                      .toStdString(),
                  each.shown)
            << each.count;
}

} // namespace
} // namespace brevanta
