/*
 * Checks that ElidedLabel shows at most a given number of lines, marks a cut with "…", and asks
 * its container for the matching height. Its height follows from its width, which is delicate in a
 * scroll area: a scroll bar that appears narrows the label, which may then need more lines. The
 * tests therefore resize through helpers that report whether the layout settles, and look at lines
 * and heights afterwards. Some do without a font or style, so that the label's own size policy has
 * to do the work.
 */
#include "app/design/kit/elided_label.h"

#include "tests/support/app/layout_settling.h"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace brevanta {
namespace {

const QString greeting = QStringLiteral("Привет! Перечисли файлы в папке.");
const QString notice = QStringLiteral("Связь с Codex прервалась: брокер не отвечает. Проверьте, что он запущен, и подключитесь снова.");

// The label as the whole content of a scroll area that sizes its content to its width.
struct LabelInScrollArea
{
    // The label must be newly made and unowned: setWidget() gives it to the area, which deletes
    // it. With a resizable widget the area sets the label's width, so tests choose the width by
    // resizing the area.
    explicit LabelInScrollArea(ElidedLabel *shown)
        : label(shown)
    {
        area.setFont(test::studioFont());
        area.setWidgetResizable(true);
        area.setWidget(label);
        area.show();
    }

    QScrollArea area;
    ElidedLabel *label;
};

TEST(ElidedLabelTest, AloneInAScrollAreaItSettlesWhereTheScrollBarComesAndGoes)
{
    for (const QString &text : {greeting, notice}) {
        for (int lines : {2, 4}) {
            SCOPED_TRACE(text.toStdString() + " in " + std::to_string(lines) + " lines");
            LabelInScrollArea shown(new ElidedLabel(text, lines));
            EXPECT_TRUE(test::settlesAt(shown.area, QSize(105, 54)));
            // For each width the heights to try are worked out from the area itself, at the point
            // where the scroll bar is about to come or go.
            EXPECT_TRUE(test::settlesAtEach(shown.area, test::widthsUpTo(40, 300, 300),
                                            [&](int width) { return test::scrollBarThresholds(shown.area, width); }));
        }
    }
}

TEST(ElidedLabelTest, TheLinesShownFollowTheWidthWhileTheTextStaysWhole)
{
    const QString text = QStringLiteral("первая\tстрока\nвторая  строка\nтретья\nчетвёртая");
    LabelInScrollArea shown(new ElidedLabel(text, 2));
    ASSERT_TRUE(test::settlesAt(shown.area, QSize(600, 300)));
    // The second line would fit as it is at this width; it ends in "…" because two more lines of
    // the text are left out.
    EXPECT_EQ(shown.label->shownText(), QStringLiteral("первая\tстрока\nвторая  строка…")) << "its own breaks and spaces kept";
    EXPECT_EQ(shown.label->fullText(), text);
    EXPECT_EQ(shown.label->toolTip(), text);
    // Kept as the reference for the narrow case below, where wrapping must not make the label
    // higher.
    const int twoLines = shown.label->heightForWidth(shown.label->width());

    ASSERT_TRUE(test::settlesAt(shown.area, QSize(60, 300)));
    // shownText() separates wrapped lines with "\n" too, so splitting counts lines as painted, not
    // just the text's own.
    const QStringList lines = shown.label->shownText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral("…"))) << lines.back().toStdString();
    EXPECT_EQ(shown.label->text(), text) << "a resize changes only what is painted";
    EXPECT_EQ(shown.label->heightForWidth(shown.label->width()), twoLines) << "never more than two lines high";
}

TEST(ElidedLabelTest, AWordLongerThanTheLineIsBrokenAndCutWithinTheLines)
{
    const QString word = QStringLiteral("Электрофотополяризационныйпереключательсостояния");
    LabelInScrollArea shown(new ElidedLabel(word, 2));
    ASSERT_TRUE(test::settlesAt(shown.area, QSize(120, 300)));
    const QStringList lines = shown.label->shownText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral("…"))) << lines.back().toStdString();
    // Breaking inside the word has to leave each piece within the label, the last one with its "…"
    // counted in.
    for (const QString &line : lines)
        EXPECT_LE(shown.label->fontMetrics().horizontalAdvance(line), shown.label->contentsRect().width()) << line.toStdString();
}

TEST(ElidedLabelTest, AShortTextIsShownWholeOnItsOwnLines)
{
    LabelInScrollArea shown(new ElidedLabel(QStringLiteral("одна\nдве"), 3));
    ASSERT_TRUE(test::settlesAt(shown.area, QSize(400, 300)));
    EXPECT_EQ(shown.label->shownText(), QStringLiteral("одна\nдве"));
    const QFontMetrics metrics = shown.label->fontMetrics();
    // Three lines are allowed but two are used, and the height must follow those used: with a font
    // height of 17 it lies from 34 to 50.
    EXPECT_GE(shown.label->heightForWidth(400), 2 * metrics.height()) << "both lines are room for";
    EXPECT_LT(shown.label->heightForWidth(400), 3 * metrics.height()) << "and no third";
}

TEST(ElidedLabelTest, ALayoutGivesItTheHeightOfItsLinesAtItsWidthInABareColumnOrAStyledOne)
{
    // The bare column comes first because a font change makes the label update its geometry and
    // could hide a missing size policy.
    for (bool styled : {false, true}) {
        for (int lines : {1, 2, 4}) {
            SCOPED_TRACE(std::to_string(lines) + (styled ? " lines, in the studio's font" : " lines, no font or style"));
            QWidget column;
            // A font set on the column would mend a label that forgot its height follows its width.
            if (styled)
                column.setFont(test::studioFont());
            auto *label = new ElidedLabel(notice, lines);
            auto *layout = new QVBoxLayout(&column);
            layout->addWidget(label);
            // Takes up the spare height of the column, so the label gets what it asks for and can
            // be compared with heightForWidth().
            layout->addStretch();
            column.show();
            ASSERT_TRUE(test::settlesAt(column, QSize(120, 400)));
            // The notice is long enough to fill even four lines at this width, so the limit is
            // what decides the count.
            EXPECT_EQ(label->shownText().count(QLatin1Char('\n')) + 1, lines);
            EXPECT_EQ(label->height(), label->heightForWidth(label->width())) << "every line shown has room";
        }
    }
}

TEST(ElidedLabelTest, AsTheWholeContentOfABareScrollAreaItScrollsRatherThanCutItsLines)
{
    // No font or style: a scroll area reads the height for a width from the label's own policy.
    QScrollArea area;
    area.setWidgetResizable(true);
    auto *label = new ElidedLabel(notice, 4);
    area.setWidget(label);
    area.show();
    ASSERT_TRUE(test::settlesAt(area, QSize(120, 40)));
    // A precondition: if the four lines fitted the viewport, no scrolling would be needed and the
    // checks below would prove nothing.
    EXPECT_GT(label->heightForWidth(label->width()), area.viewport()->height()) << "the fixture shows nothing";
    EXPECT_EQ(label->height(), label->heightForWidth(label->width())) << "every line shown has room";
    // Asks for visibility relative to the area, so the answer does not hang on whether the window
    // itself is on screen.
    EXPECT_TRUE(area.verticalScrollBar()->isVisibleTo(&area));
}

TEST(ElidedLabelTest, EachOfItsOwnLinesKeepsItsLeadingSpaces)
{
    const QString text = QStringLiteral("список:\n  - первый\n\tвторой");
    LabelInScrollArea shown(new ElidedLabel(text, 3));
    ASSERT_TRUE(test::settlesAt(shown.area, QSize(600, 300)));
    // Three lines of text meet a limit of three, so nothing is cut and the whole string must come
    // back, with the two spaces and the tab that open its later lines.
    EXPECT_EQ(shown.label->shownText(), text);
}

} // namespace
} // namespace brevanta
