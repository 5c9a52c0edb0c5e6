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

namespace brevanta {
namespace {

// Texts of one line, two, a few, many (with their own breaks, tabs and doubled spaces), and a word longer
// than most widths.
const QString texts[] = {
    QStringLiteral("Привет"),
    QStringLiteral("Привет! Перечисли файлы в папке."),
    QStringLiteral("Связь с Codex прервалась: брокер не отвечает. Проверьте, что он запущен, и подключитесь снова."),
    QStringLiteral("Первая строка\nвторая  строка\tс табуляцией\nтретья\nчетвёртая, а за ней длинный абзац о том, "
                   "что задание проверяет ссылки на сайте и пишет отчёт каждое утро в девять часов."),
    QStringLiteral("Электрофотополяризационныйпереключательсостояния"),
};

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
    column->addLayout(buttons);
    return card;
}

QWidget *withLayout(QLayout *layout)
{
    auto *holder = new QWidget;
    holder->setLayout(layout);
    return holder;
}

struct WidthFollowing
{
    const char *name;
    std::function<QWidget *(const QString &text)> make;
};

const WidthFollowing widgets[] = {
    {"ElidedLabelOfOneLine", [](const QString &text) { return new ElidedLabel(text, 1); }},
    {"ElidedLabelOfTwoLines", [](const QString &text) { return new ElidedLabel(text, 2); }},
    {"ElidedLabelOfFourLines", [](const QString &text) { return new ElidedLabel(text, 4); }},
    {"BodyText", [](const QString &text) { return new BodyText(text); }},
    {"WrappingRow",
     [](const QString &text) {
         auto *row = new WrappingRow;
         for (const QString &name : {text, QStringLiteral("Открыть"), text.left(12), QStringLiteral("Удалить")})
             row->addWidget(new QPushButton(name));
         return withLayout(row);
     }},
    {"PressableCard", card},
    {"CardRows",
     [](const QString &text) {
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
     }},
};

class WidthFollowingTest : public testing::TestWithParam<WidthFollowing>
{
};

TEST_P(WidthFollowingTest, SettlesInAScrollAreaAtEveryWidthAndWhereTheScrollBarComesAndGoes)
{
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        QScrollArea area;
        area.setFont(test::studioFont());
        area.setWidgetResizable(true);
        area.setWidget(GetParam().make(text));
        area.show();
        EXPECT_TRUE(test::settlesAtEach(area, test::widthsUpTo(40, 700, 1400),
                                        [&](int width) { return test::scrollBarThresholds(area, width); }));
    }
}

INSTANTIATE_TEST_SUITE_P(Kit, WidthFollowingTest, testing::ValuesIn(widgets),
                         [](const testing::TestParamInfo<WidthFollowing> &info) { return std::string(info.param.name); });

} // namespace
} // namespace brevanta
