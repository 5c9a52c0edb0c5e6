#include "app/studio/conversation/earlier_history_button.h"

#include "app/control/conversation_scrollback.h"
#include "app/design/kit/circular_progress.h"
#include "app/design/kit/skin_glyph.h"
#include "tests/support/app/history_pages.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/app/widget_lookup.h"

#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace brevanta {
namespace {

using test::waitUntil;

// The pixels of `icon` as a 24-pixel button shows them.
QImage drawn(const QIcon &icon)
{
    return icon.pixmap(QSize(24, 24)).toImage();
}

// Whether `image` holds a pixel of `colour`, give or take the antialiasing of its edges.
bool paintsIn(const QImage &image, const QColor &colour)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 200 && std::abs(pixel.red() - colour.red()) < 24 && std::abs(pixel.green() - colour.green()) < 24
                && std::abs(pixel.blue() - colour.blue()) < 24)
                return true;
        }
    }
    return false;
}

// The line above a paged history of 100 messages, in a window of its own.
TEST(EarlierHistoryButtonTest, ItLoadsBesideATurningCircleAndOffersEarlierMessagesUnderAnUpwardChevron)
{
    test::HistoryPages pages(QStringLiteral("conv-1"));
    pages.addMessages(100);
    pages.hold();
    const std::optional<QString> scope = QStringLiteral("scope-1");
    ConversationScrollback scrollback(pages.loader(), [&] { return scope; });
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *line = new EarlierHistoryButton(scrollback);
    column->addWidget(line);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Link, QColor(0x1e, 0x6b, 0x52));
    window.setPalette(palette);
    window.resize(360, 120);
    window.show();

    // The first page is on its way: the loading note beside a small circle that turns.
    scrollback.observe(scope, Json{{"conversation_id", "conv-1"}, {"history_paging", "before-v1"}, {"archive_total", 100}});
    line->refresh();
    ASSERT_EQ(line->shown(), EarlierHistoryButton::Shown::Loading);
    EXPECT_TRUE(test::shownNamed<QLabel>(window, QStringLiteral("Загружаем историю…")));
    auto *circle = line->findChild<CircularProgress *>();
    ASSERT_NE(circle, nullptr);
    EXPECT_TRUE(circle->isVisibleTo(&window));
    EXPECT_LE(circle->width(), 20) << "a small one, beside a line of text";
    EXPECT_TRUE(circle->turning());
    EXPECT_TRUE(paintsIn(circle->grab().toImage(), palette.color(QPalette::Link))) << "drawn in the primary colour";
    EXPECT_FALSE(test::shownKeyed<QPushButton>(window, QStringLiteral("history-earlier")));

    // The page is in, with older ones on the relay: "Ранние сообщения" under an upward chevron.
    pages.release();
    ASSERT_TRUE(waitUntil([&] { return scrollback.loaded() && !scrollback.loading(); }));
    ASSERT_EQ(line->shown(), EarlierHistoryButton::Shown::Earlier);
    EXPECT_FALSE(circle->isVisibleTo(&window));
    EXPECT_FALSE(circle->turning()) << "a hidden circle stops";
    auto *earlier = test::shownKeyed<QPushButton>(window, QStringLiteral("history-earlier"));
    ASSERT_NE(earlier, nullptr);
    EXPECT_EQ(earlier->text(), QStringLiteral("Ранние сообщения"));
    EXPECT_EQ(drawn(earlier->icon()), drawn(glyphIcon(Glyph::ExpandLess, earlier)));
    EXPECT_NE(drawn(earlier->icon()), drawn(glyphIcon(Glyph::ArrowUpward, earlier)));
}

} // namespace
} // namespace brevanta
