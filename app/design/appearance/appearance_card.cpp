/*
 * Paints a gallery card whose colours come from two sources: the miniature uses the card's own
 * palette, while the frame, name and caption use the theme in force around the card. setApplied()
 * changes the check state at once and lets the outline fade after it; paintEvent() reads both on
 * each repaint. sizeHint() adds up the same constants and fonts that paintEvent() lays out with,
 * so a change to one needs the same change in the other.
 */
#include "app/design/appearance/appearance_card.h"

#include "app/design/appearance/appearance_skin.h"
#include "app/design/appearance/appearance_theme.h"
#include "app/design/kit/skin_glyph.h"

#include <QPainter>
#include <QPainterPath>

namespace brevanta {

namespace {

constexpr int padding = 10;
constexpr int miniatureHeight = 65;
constexpr int checkSize = 16;

QColor colour(QRgb rgb)
{
    return QColor::fromRgba(rgb);
}

QFont nameFont(const QFont &base)
{
    QFont font = base;
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont smallFont(const QFont &base)
{
    QFont font = base;
    // A font set in pixels reports a point size of -1, so it is scaled by its pixel size instead.
    // The result is truncated, 13 px giving 11, and kept at 1 or more because Qt rejects a pixel
    // size of zero.
    if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF() * 0.85);
    else
        font.setPixelSize(std::max(1, int(base.pixelSize() * 0.85)));
    return font;
}

// A share of 0 gives `from` and 1 gives `to`; red going from 0.2 to 0.6 at a share of 0.5 comes
// out as 0.4. Alpha is not carried over, so the result is opaque.
QColor blend(const QColor &from, const QColor &to, double share)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * share),
                            float(from.greenF() + (to.greenF() - from.greenF()) * share),
                            float(from.blueF() + (to.blueF() - from.blueF()) * share));
}

} // namespace

void paintPaletteMiniature(QPainter &painter, const QRectF &box, const AppearancePalette &palette)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    // The half-pixel inset centres the one-pixel border on whole pixels, which keeps it sharp.
    outline.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.fillPath(outline, colour(palette.background));
    // The strip and the bar are plain rectangles reaching into the corners; the clip rounds them
    // off.
    painter.setClipPath(outline);
    const QRectF inner = box.adjusted(1, 1, -1, -1);
    painter.fillRect(QRectF(inner.left(), inner.top(), 18, inner.height()), colour(palette.chrome));
    const double barWidth = inner.width() * 0.65;
    const QRectF bar(inner.right() - barWidth, inner.top(), barWidth, 13);
    painter.fillRect(bar, colour(palette.accentContainer));
    // The panel keeps 8 pixels from the strip, the bar and the inner edges. In a box of 160 by 65
    // the inner area is 158 by 63, which leaves a panel of 124 by 34.
    const QRectF panel(inner.left() + 18 + 8, bar.bottom() + 8, inner.width() - 18 - 16, inner.bottom() - bar.bottom() - 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour(palette.surface));
    painter.drawRoundedRect(panel, 3, 3);
    painter.fillRect(QRectF(panel.left() + 8, panel.top() + 8, 35, 3), colour(palette.accent));
    // The border is drawn last and unclipped, since the clip would cut away the outer half of its
    // stroke.
    painter.setClipping(false);
    painter.setPen(QPen(colour(palette.divider), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
    painter.restore();
}

// The card keeps a reference to `palette`, not a copy, so the palette must outlive it.
AppearanceCard::AppearanceCard(const AppearancePalette &palette, QWidget *parent)
    : QAbstractButton(parent)
    , m_palette(palette)
{
    setObjectName(QStringLiteral("appearance-") + palette.id);
    setText(palette.name);
    // This text is also what paintEvent() draws as the card's bottom line.
    setAccessibleDescription(palette.dark ? QStringLiteral("Тёмная") : QStringLiteral("Светлая"));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_emphasis.setDuration(200);
    m_emphasis.setStartValue(0.0);
    m_emphasis.setEndValue(0.0);
    connect(&m_emphasis, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void AppearanceCard::setApplied(bool applied)
{
    // The controller's notice reaches each card, changed or not; returning here keeps the
    // unchanged ones from restarting their fade.
    if (applied == isChecked())
        return;
    setChecked(applied);
    m_emphasis.stop();
    // Starting from the value reached so far avoids a jump when the choice changes mid-fade: a
    // card stopped at 0.4 fades from 0.4 back to 0.
    m_emphasis.setStartValue(m_emphasis.currentValue());
    m_emphasis.setEndValue(applied ? 1.0 : 0.0);
    m_emphasis.start();
}

QSize AppearanceCard::sizeHint() const
{
    const QFontMetrics name(nameFont(font()));
    const QFontMetrics small(smallFont(font()));
    // The name line is at least as tall as the check mark even when none is shown, so applying a
    // palette does not change the card's height.
    return QSize(180, padding + miniatureHeight + 8 + std::max(name.height(), checkSize) + 2 + small.height() + padding);
}

QSize AppearanceCard::minimumSizeHint() const
{
    return QSize(120, sizeHint().height());
}

void AppearanceCard::paintEvent(QPaintEvent *)
{
    const AppearanceTheme *theme = themeOf(this);
    const AppearanceScheme scheme = theme ? theme->scheme : materialTheme().scheme;
    const double emphasis = m_emphasis.currentValue().toDouble();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double width = 1.0 + emphasis;
    // The pen straddles the path, so the box shrinks by half the pen's width: 0.5 when plain, 1
    // when fully applied. The stroke then stays inside the widget.
    const QRectF box = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    painter.setPen(QPen(blend(colour(scheme.outlineVariant), colour(scheme.primary), emphasis), width));
    painter.setBrush(colour(scheme.surface));
    painter.drawRoundedRect(box, 12, 12);

    const QRectF miniature(padding, padding, rect().width() - 2 * padding, miniatureHeight);
    paintPaletteMiniature(painter, miniature, m_palette);

    const QFont nameFace = nameFont(font());
    const QFontMetrics name(nameFace);
    const int nameTop = padding + miniatureHeight + 8;
    const int lineHeight = std::max(name.height(), checkSize);
    // Room for the check mark and its gap is taken from the name only when the mark is drawn: a
    // card 180 wide leaves 160 for the name, or 140 when applied.
    const int nameRoom = rect().width() - 2 * padding - (isChecked() ? checkSize + 4 : 0);
    const QString shownName = name.elidedText(m_palette.name, Qt::ElideRight, nameRoom);
    painter.setFont(nameFace);
    painter.setPen(colour(scheme.onSurface));
    painter.drawText(QRect(padding, nameTop, nameRoom, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, shownName);
    if (isChecked()) {
        // Measured on the elided text, so the mark follows what is actually visible.
        const int checkLeft = padding + name.horizontalAdvance(shownName) + 4;
        paintGlyph(painter, QRectF(checkLeft, nameTop + (lineHeight - checkSize) / 2.0, checkSize, checkSize), Glyph::Check,
                   colour(scheme.primary));
    }
    painter.setFont(smallFont(font()));
    painter.setPen(colour(scheme.onSurfaceVariant));
    painter.drawText(QRect(padding, nameTop + lineHeight + 2, rect().width() - 2 * padding, QFontMetrics(smallFont(font())).height()),
                     Qt::AlignLeft | Qt::AlignVCenter, accessibleDescription());
}

} // namespace brevanta
