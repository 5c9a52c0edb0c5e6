/*
 * Puts the kit's width-dependent widgets into a scroll area and checks that the layout comes to
 * rest, above all at heights where the vertical scroll bar appears or vanishes. The bar takes
 * width from the content, which can change the content's height and so the need for the bar; that
 * loop has to end. The `widgets` table pairs a test name with a factory and a list of texts, and
 * the parameterized test builds a fresh scroll area for each text.
 */
#include "app/design/kit/body_text.h"
#include "app/design/kit/card_rows_layout.h"
#include "app/design/kit/elided_label.h"
#include "app/design/kit/pressable_card.h"
#include "app/design/kit/wrapping_row.h"

#include "tests/support/app/layout_settling.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>
#include <vector>

namespace brevanta {
namespace {

// Texts of one line, two, a few, many (with their own breaks, tabs and doubled spaces), and a word longer
// than most widths.
const std::vector<QString> texts = {
    QStringLiteral("Привет"),
    QStringLiteral("Привет! Перечисли файлы в папке."),
    QStringLiteral("Связь с Codex прервалась: брокер не отвечает. Проверьте, что он запущен, и подключитесь снова."),
    QStringLiteral("Первая строка\nвторая  строка\tс табуляцией\nтретья\nчетвёртая, а за ней длинный абзац о том, "
                   "что задание проверяет ссылки на сайте и пишет отчёт каждое утро в девять часов."),
    QStringLiteral("Электрофотополяризационныйпереключательсостояния"),
};

// Only texts of several words change their count of lines with the width; a column of labels, the
// slowest to settle, is resized with those alone.
const std::vector<QString> textsOfSeveralWords(texts.begin() + 1, texts.end() - 1);

// A card as the studio builds its cards: a title, a cut detail and a row of buttons.
QWidget *card(const QString &text)
{
    auto *card = new PressableCard([] {});
    auto *column = new QVBoxLayout(card);
    column->addWidget(new BodyText(text));
    column->addWidget(new ElidedLabel(text, 3));
    auto *buttons = new WrappingRow;
    for (const QString &name : {QStringLiteral("Запустить"), QStringLiteral("Изменить"), QStringLiteral("Удалить")})
        buttons->addWidget(new QPushButton(name));
    // The buttons joined a row that had no parent widget; adding the row to the card's column
    // makes the card their parent.
    column->addLayout(buttons);
    return card;
}

QWidget *withLayout(QLayout *layout)
{
    // A scroll area takes a widget, not a layout; the holder owns the layout and its widgets.
    auto *holder = new QWidget;
    holder->setLayout(layout);
    return holder;
}

struct WidthFollowing
{
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char *name;
    std::function<QWidget *(const QString &text)> make;
    // Qualified because inside the struct `texts` means this member.
    const std::vector<QString> *texts = &brevanta::texts;
};

const WidthFollowing widgets[] = {
    {"ElidedLabelOfOneLine", [](const QString &text) { return new ElidedLabel(text, 1); }},
    {"ElidedLabelOfTwoLines", [](const QString &text) { return new ElidedLabel(text, 2); }},
    {"ElidedLabelOfFourLines", [](const QString &text) { return new ElidedLabel(text, 4); }},
    {"BodyText", [](const QString &text) { return new BodyText(text); }},
    {"WrappingRow",
     [](const QString &text) {
         // left(12) returns a shorter text whole, so "Привет" makes two equal buttons, while the
         // long word makes a full one and "Электрофотоп".
         auto *row = new WrappingRow;
         for (const QString &name : {text, QStringLiteral("Открыть"), text.left(12), QStringLiteral("Удалить")})
             row->addWidget(new QPushButton(name));
         return withLayout(row);
     }},
    {"PressableCard", card},
    {"CardRows",
     [](const QString &text) {
         // The function steps from 1 at a width of 600 to 2 at 601, so the few pixels a scroll bar
         // takes can tip it.
         auto *rows = new CardRowsLayout([](int width) { return width > 600 ? 2 : 1; }, 12);
         for (int at = 0; at < 2; ++at)
             rows->addWidget(card(text));
         return withLayout(rows);
     }},
    {"LabelsInAColumn",
     [](const QString &text) {
         auto *column = new QVBoxLayout;
         for (int lines : {1, 2, 3})
             column->addWidget(new ElidedLabel(text, lines));
         column->addWidget(new BodyText(text));
         column->addStretch();
         return withLayout(column);
     },
     &textsOfSeveralWords},
};

class WidthFollowingTest : public testing::TestWithParam<WidthFollowing>
{
};

TEST_P(WidthFollowingTest, SettlesInAScrollAreaAtEveryWidthAndWhereTheScrollBarComesAndGoes)
{
    for (const QString &text : *GetParam().texts) {
        SCOPED_TRACE(text.toStdString());
        QScrollArea area;
        // Set before the content arrives, so that the content inherits the font its lines are
        // measured with.
        area.setFont(test::studioFont());
        // Without this the content would keep its own size instead of following the viewport's
        // width.
        area.setWidgetResizable(true);
        area.setWidget(GetParam().make(text));
        area.show();
        // The heights are worked out per width, since the content's height, and with it the point
        // where the bar comes, depends on the width.
        EXPECT_TRUE(test::settlesAtEach(area, test::widthsUpTo(40, 700, 1400),
                                        [&](int width) { return test::scrollBarThresholds(area, width); }));
    }
}

INSTANTIATE_TEST_SUITE_P(Kit, WidthFollowingTest, testing::ValuesIn(widgets),
                         [](const testing::TestParamInfo<WidthFollowing> &info) { return std::string(info.param.name); });

} // namespace
} // namespace brevanta
