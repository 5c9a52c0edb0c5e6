#include "tests/support/app/layout_settling.h"

#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

namespace brevanta {
namespace {

// A content whose height does not follow its width gets its scroll bar only below its smallest
// height, which a list makes far less than the height it asks for: the sweep must try it there.
TEST(LayoutSettlingTest, TheScrollBarHeightsOfAContentOfFixedHeightAreWhereTheBarComesAndGoes)
{
    QScrollArea area;
    area.setWidgetResizable(true);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    auto *list = new QListWidget;
    for (int row = 0; row < 20; ++row)
        list->addItem(QStringLiteral("Строка %1").arg(row));
    column->addWidget(list);
    column->addWidget(new QPushButton(QStringLiteral("Дальше")));
    area.setWidget(content);
    area.show();
    ASSERT_FALSE(content->hasHeightForWidth());
    ASSERT_LT(content->minimumSizeHint().height(), content->sizeHint().height()) << "the fixture shows nothing";
    const std::vector<int> heights = test::scrollBarThresholds(area, 300);
    ASSERT_FALSE(heights.empty());
    const int fits = *std::max_element(heights.begin(), heights.end());
    const auto barShownAt = [&](int height) {
        EXPECT_TRUE(test::settlesAt(area, QSize(300, height)));
        return area.verticalScrollBar()->isVisibleTo(&area);
    };
    EXPECT_FALSE(barShownAt(fits)) << "the content fits at " << fits;
    EXPECT_TRUE(barShownAt(fits - 1)) << "and no longer a pixel lower";
}

} // namespace
} // namespace brevanta
