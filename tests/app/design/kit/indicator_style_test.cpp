/*
 * Checks how the kit draws a switch, taking geometry from the widget's style and colours from a
 * rendered picture, and where a subtitle stands under its control. Both tests fill a plain widget
 * with controls, hand it to an AppearanceApp with the material theme and show that before
 * measuring. indicatorOf locates the indicator and indicatorPixel samples the picture at an offset
 * from it, while over and near make a translucent theme colour comparable with the opaque pixel
 * drawn.
 */
#include "app/design/kit/indicator_style.h"

#include "app/design/appearance/appearance_app.h"
#include "app/design/kit/styled_widgets.h"

#include <QCheckBox>
#include <QLabel>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>

namespace brevanta {
namespace {

QRect indicatorOf(const QCheckBox &box)
{
    // The option carries the widget's rectangle, state and font metrics but no text; the rectangle
    // returned is in the box's own coordinates.
    QStyleOptionButton option;
    option.initFrom(&box);
    return box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
}

// The colour drawn at `at` of the box's indicator, measured from the indicator's top left corner.
QColor indicatorPixel(QCheckBox &box, QPoint at)
{
    // The offset counts image pixels and the indicator widget coordinates, so the two agree at a
    // device pixel ratio of one.
    return box.grab().toImage().pixelColor(indicatorOf(box).topLeft() + at);
}

// `top` laid over the opaque `under`.
QColor over(const QColor &top, const QColor &under)
{
    // At alpha 0.5 a channel of 0 over 200 gives 200 + (0 - 200) * 0.5 = 100.
    const auto mix = [&](int a, int b) { return qRound(b + (a - b) * top.alphaF()); };
    return QColor(mix(top.red(), under.red()), mix(top.green(), under.green()), mix(top.blue(), under.blue()));
}

// Equal but for the rounding of antialiased edges.
bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 && std::abs(a.blue() - b.blue()) <= 2;
}

TEST(IndicatorStyle, ASwitchIsATrackWhoseThumbStandsAtTheSideOfItsState)
{
    auto *screen = new QWidget;
    auto *column = new QVBoxLayout(screen);
    QCheckBox *on = styledSwitch(QStringLiteral("Включено"));
    on->setChecked(true);
    QCheckBox *off = styledSwitch(QStringLiteral("Выключено"));
    auto *plain = new QCheckBox(QStringLiteral("Флажок"));
    for (QWidget *control : {static_cast<QWidget *>(on), static_cast<QWidget *>(off), static_cast<QWidget *>(plain)})
        column->addWidget(control);
    AppearanceApp frame(nullptr, screen, materialTheme(), QStringLiteral("Kelvaro"));
    frame.show();
    const AppearanceScheme &scheme = frame.theme().scheme;

    EXPECT_EQ(indicatorOf(*on).size(), QSize(52, 32));
    EXPECT_EQ(indicatorOf(*plain).size(), QSize(18, 18)) << "a check box stays a check box";
    // A smaller hint would let a layout give the switch less height than its track needs.
    EXPECT_GE(on->sizeHint().height(), 32);

    // On: the thumb in on-primary at the right end of a primary track.
    EXPECT_EQ(indicatorPixel(*on, QPoint(36, 16)), QColor::fromRgba(scheme.onPrimary));
    EXPECT_EQ(indicatorPixel(*on, QPoint(8, 16)), QColor::fromRgba(scheme.primary));
    // Off: a small thumb at the left end of a field-coloured track, both in the outline colour of
    // an unchecked check box.
    const QColor fill = QColor::fromRgba(frame.theme().inputFill);
    // The track's fill lies beneath the outline, so the expected colour is blended with it and not
    // with the page.
    const QColor outline = over(off->palette().color(QPalette::PlaceholderText), fill);
    EXPECT_EQ(indicatorPixel(*off, QPoint(38, 16)), fill);
    EXPECT_PRED2(near, indicatorPixel(*off, QPoint(16, 16)), outline) << "the thumb";
    EXPECT_PRED2(near, indicatorPixel(*off, QPoint(26, 1)), outline) << "the track's edge";
    // This is 12 pixels right of the thumb's sample at (16, 16), so a thumb reaching that far
    // would fail here.
    EXPECT_EQ(indicatorPixel(*off, QPoint(28, 16)), fill) << "nothing but the track right of the thumb";
}

TEST(IndicatorStyle, ASubtitleStandsUnderItsControlsTitle)
{
    auto *screen = new QWidget;
    auto *column = new QVBoxLayout(screen);
    QCheckBox *toggle = styledSwitch(QStringLiteral("Включено"));
    auto *box = new QCheckBox(QStringLiteral("Флажок"));
    auto *toggleLine = new QLabel(QStringLiteral("Пояснение"));
    auto *boxLine = new QLabel(QStringLiteral("Пояснение"));
    column->addWidget(subtitledToggle(toggle, toggleLine));
    column->addWidget(subtitledToggle(box, boxLine));
    AppearanceApp frame(nullptr, screen, materialTheme(), QStringLiteral("Kelvaro"));
    // Showing runs the layouts; the positions compared below are not set before that.
    frame.show();

    for (const auto &[control, line] : {std::pair{toggle, toggleLine}, std::pair{box, boxLine}}) {
        SCOPED_TRACE(control->text().toStdString());
        QStyleOptionButton option;
        option.initFrom(control);
        const int title = control->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, control).left();
        // Control and label have different origins, so both points are mapped to the screen;
        // contentsRect leaves out the label's own margins.
        EXPECT_EQ(line->mapTo(screen, line->contentsRect().topLeft()).x(), control->mapTo(screen, QPoint(title, 0)).x());
        EXPECT_GT(line->y(), control->y()) << "under it";
    }
}

} // namespace
} // namespace brevanta
