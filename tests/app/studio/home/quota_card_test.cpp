/*
 * Checks the quota card by what a reader would see: the visible label texts in order, the fill of
 * the bars and the refresh button. Each test hands the card a QuotaCardModel built from JSON, an
 * optional refresh action and a manual clock, and then reads the widgets back. Setting a new model
 * replaces what the card showed before.
 */
#include "app/studio/home/quota_card.h"

#include "tests/support/app/manual_clock.h"
#include "tests/support/scoped_utc.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextDocumentFragment>

namespace brevanta {
namespace {

using namespace std::chrono_literals;

// 2023-11-14 22:13:20 UTC.
constexpr qint64 checkedMs = 1'700'000'000'000;

// The first bucket gives 100 - 20 = 80% left over 300 minutes, shown as 5 hours, and 0% over 10080
// minutes, shown as 7 days. resetsAt is in seconds, 3600 past the check time, hence 23:13:20; the
// secondary has none and gets no such line. The other bucket has two null windows and a name with
// tags, which must appear literally.
const Json twoBuckets{
    {"buckets", Json::array({{{"id", "codex"},
                              {"name", "Codex"},
                              {"primary", {{"usedPercent", 20}, {"windowDurationMins", 300}, {"resetsAt", 1700003600}}},
                              {"secondary", {{"usedPercent", 100}, {"windowDurationMins", 10080}}}},
                             {{"id", "other"}, {"name", "<b>Другое</b>"}, {"primary", nullptr}, {"secondary", nullptr}}})},
    {"checked_at", "2023-11-14T22:13:20.000Z"}};

class QuotaCardTest : public testing::Test
{
protected:
    QuotaCardTest() { card.show(); }

    // The texts the card shows, top to bottom, as a reader sees them.
    QStringList shownTexts() const
    {
        QStringList texts;
        // Labels hidden inside the card are skipped, and rich text is reduced to plain text, so
        // the result holds no markup that the label itself would interpret.
        for (const QLabel *label : card.findChildren<QLabel *>()) {
            if (!label->isVisibleTo(&card))
                continue;
            texts.append(label->textFormat() == Qt::RichText ? QTextDocumentFragment::fromHtml(label->text()).toPlainText()
                                                             : label->text());
        }
        return texts;
    }

    // How full each bar is, 0 to 1.
    QList<double> bars() const
    {
        // Relies on each bar having a maximum above its minimum, since the range is the divisor.
        QList<double> fills;
        for (const QProgressBar *bar : card.findChildren<QProgressBar *>())
            fills.append(double(bar->value() - bar->minimum()) / (bar->maximum() - bar->minimum()));
        return fills;
    }

    // Declared ahead of the card so that the time zone is already UTC when the card is built, and
    // stays so until it is gone.
    test::ScopedUtc utc;
    test::ManualClock clock{checkedMs};
    QuotaCard card{QuotaCardModel(twoBuckets, {}, clock)};
};

TEST_F(QuotaCardTest, ShowsEveryBucketAndThenWhatANewQuotaHolds)
{
    EXPECT_EQ(shownTexts(), (QStringList{
                                QStringLiteral("Остаток лимитов Codex"),
                                QStringLiteral("Codex"),
                                QStringLiteral("5 ч.: осталось 80%"),
                                QStringLiteral("Обновление: 2023-11-14 23:13:20.000"),
                                QStringLiteral("7 дн.: осталось 0%"),
                                QStringLiteral("<b>Другое</b>"),
                                QStringLiteral("Остаток для этого лимита не сообщён"),
                                QStringLiteral("Проверено: 2023-11-14 22:13:20.000"),
                            }));
    EXPECT_EQ(bars(), (QList<double>{0.8, 0.0}));
    EXPECT_FALSE(card.refreshButton()->isVisibleTo(&card)) << "no action given";

    card.setModel(QuotaCardModel(Json::object(), {}, clock));
    EXPECT_EQ(shownTexts(), (QStringList{QStringLiteral("Остаток лимитов Codex"),
                                         QStringLiteral("Лимиты пока недоступны. Подключите Codex на компьютере.")}));
    // Hidden bars would be counted too, so an empty list means the old ones are no longer children
    // of the card.
    EXPECT_TRUE(bars().isEmpty());
}

TEST_F(QuotaCardTest, TheRefreshButtonRunsTheActionAndShowsWhatItBrings)
{
    Json failed = twoBuckets;
    failed["error"] = "Не удалось обновить лимиты Codex";
    int refreshes = 0;
    // The action names itself in the new model, which keeps the button available after the
    // refresh. It is captured by reference, so it has to outlive the clicks. The model is replaced
    // while the click is still being handled.
    std::function<void()> refresh = [&] {
        ++refreshes;
        card.setModel(QuotaCardModel(failed, refresh, clock));
    };
    card.setModel(QuotaCardModel(twoBuckets, refresh, clock));
    ASSERT_TRUE(card.refreshButton()->isVisibleTo(&card));
    EXPECT_EQ(card.refreshButton()->text(), QStringLiteral("Обновить лимиты"));

    // Moves the clock to 22:16:20, yet the card must go on showing the time of the last check,
    // 22:13:20.
    clock.advance(3min);
    QTest::mouseClick(card.refreshButton(), Qt::LeftButton);
    EXPECT_EQ(refreshes, 1);
    const QStringList texts = shownTexts();
    ASSERT_GE(texts.size(), 2);
    EXPECT_EQ(texts.mid(texts.size() - 2),
              (QStringList{QStringLiteral("Не удалось обновить лимиты Codex"),
                           QStringLiteral("Данные устарели. Проверено: 2023-11-14 22:13:20.000")}));
    EXPECT_EQ(bars(), (QList<double>{0.8, 0.0})) << "the old values stay";
    EXPECT_TRUE(card.refreshButton()->isVisibleTo(&card));
}

} // namespace
} // namespace brevanta
