#include "app/host/quota_card_model.h"

#include "tests/support/app/manual_clock.h"
#include "tests/support/scoped_utc.h"

#include <gtest/gtest.h>

#include <optional>

namespace brevanta {
namespace {

using namespace std::chrono_literals;

// 2023-11-14 22:13:20 UTC.
constexpr qint64 checkedMs = 1'700'000'000'000;

class QuotaCardModelTest : public testing::Test
{
protected:
    test::ScopedUtc utc;
    test::ManualClock clock{checkedMs};
};

TEST_F(QuotaCardModelTest, ShowsEveryWindowWithWhatIsLeftAndWhenItResets)
{
    const Json quota{{"buckets", Json::array({{{"id", "codex"},
                                               {"name", "Codex"},
                                               {"primary", {{"usedPercent", 20}, {"windowDurationMins", 300}, {"resetsAt", 1700003600}}},
                                               {"secondary", {{"usedPercent", 100}, {"windowDurationMins", 10080}}}},
                                              {{"id", "other"}, {"name", "Другое"}, {"primary", nullptr}, {"secondary", nullptr}}})},
                     {"checked_at", "2023-11-14T22:13:20.000Z"}};
    const QuotaCardModel card(quota, {}, clock);
    const QList<QuotaCardModel::Bucket> buckets = card.buckets();
    ASSERT_EQ(buckets.size(), 2);
    EXPECT_EQ(buckets[0].name, QStringLiteral("Codex"));
    ASSERT_EQ(buckets[0].windows.size(), 2);
    EXPECT_EQ(buckets[0].windows[0].line, QStringLiteral("5 ч.: осталось 80%"));
    EXPECT_DOUBLE_EQ(buckets[0].windows[0].remaining, 0.8);
    EXPECT_EQ(buckets[0].windows[0].resets, QStringLiteral("Обновление: 2023-11-14 23:13:20.000"));
    EXPECT_EQ(buckets[0].windows[1].line, QStringLiteral("7 дн.: осталось 0%"));
    EXPECT_DOUBLE_EQ(buckets[0].windows[1].remaining, 0);
    EXPECT_EQ(buckets[0].windows[1].resets, std::nullopt);
    EXPECT_EQ(buckets[0].missing, std::nullopt);
    EXPECT_TRUE(buckets[1].windows.isEmpty());
    EXPECT_EQ(buckets[1].missing, QStringLiteral("Остаток для этого лимита не сообщён"));
    EXPECT_EQ(card.emptyText(), std::nullopt);
    EXPECT_EQ(card.errorText(), std::nullopt);
    EXPECT_EQ(card.checkedText(), QStringLiteral("Проверено: 2023-11-14 22:13:20.000"));
    EXPECT_FALSE(card.canRefresh());
}

TEST_F(QuotaCardModelTest, AFailedRefreshKeepsTheOldValuesAndMarksThemStaleAfterTwoWholeMinutes)
{
    const Json quota{{"buckets", Json::array({{{"name", "Codex"}, {"primary", {{"usedPercent", 40}}}, {"secondary", nullptr}}})},
                     {"checked_at", "2023-11-14T22:13:20.000Z"},
                     {"error", "Не удалось обновить лимиты Codex"}};
    int refreshes = 0;
    const QuotaCardModel card(quota, [&] { ++refreshes; }, clock);
    EXPECT_EQ(card.buckets().at(0).windows.at(0).line, QStringLiteral("Окно: осталось 60%"));
    EXPECT_EQ(card.errorText(), QStringLiteral("Не удалось обновить лимиты Codex"));
    clock.advance(179s);
    EXPECT_EQ(card.checkedText(), QStringLiteral("Проверено: 2023-11-14 22:13:20.000"));
    clock.advance(1s);
    EXPECT_EQ(card.checkedText(), QStringLiteral("Данные устарели. Проверено: 2023-11-14 22:13:20.000"));
    ASSERT_TRUE(card.canRefresh());
    QuotaCardModel(quota, [&] { ++refreshes; }, clock).refresh();
    EXPECT_EQ(refreshes, 1);
}

TEST_F(QuotaCardModelTest, WithoutBucketsOrATimeTheCardSaysSo)
{
    const QuotaCardModel card(Json::object(), {}, clock);
    EXPECT_TRUE(card.buckets().isEmpty());
    EXPECT_EQ(card.emptyText(), QStringLiteral("Лимиты пока недоступны. Подключите Codex на компьютере."));
    EXPECT_EQ(card.checkedText(), std::nullopt);
    EXPECT_EQ(QuotaCardModel(Json{{"checked_at", "вчера"}}, {}, clock).checkedText(), std::nullopt);
}

} // namespace
} // namespace brevanta
