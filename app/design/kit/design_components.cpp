/*
 * Builds the small widgets and text helpers that screens are put together from. SkinnedBox does
 * the painting; Panel inherits it and FeedbackLine nests one. Titles, subtitles and feedback text
 * go through textLabel, which turns them into escaped rich text by way of withLineHeight and
 * withLineBreaks. The inner widgets are made without a parent and are adopted when a layout takes
 * them.
 */
#include "app/design/kit/design_components.h"

#include "app/design/appearance/appearance_skin.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevanta {

namespace {

constexpr double outlineOpacity = 0.07;

QLabel *textLabel(const QString &text, int lineHeightPercent)
{
    auto *label = new QLabel(withLineHeight(text, lineHeightPercent));
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    return label;
}

} // namespace

QString withLineBreaks(QString text)
{
    // Pairs go first: if the lone '\r' were replaced before them, a single "\r\n" would end up as
    // two breaks.
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

QString withLineHeight(const QString &text, int percent)
{
    // Escaping comes before the break tags go in, or the tags themselves would be shown as text.
    // The result is also the last argument filled in below, so a "%1" inside the text stays as
    // typed.
    QString escaped = withLineBreaks(text).toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    // Spaces, tabs and indentation are part of the text: kept, while long lines still wrap.
    return QStringLiteral("<div style=\"line-height:%1%; white-space:pre-wrap\">%2</div>").arg(percent).arg(escaped);
}

QFont sizedFont(QFont base, int pixels, bool bold)
{
    base.setPixelSize(pixels);
    base.setBold(bold);
    return base;
}

SkinnedBox::SkinnedBox(QRgb colour, int radius, bool outlined, QWidget *parent)
    : QWidget(parent)
    , m_colour(colour)
    , m_radius(radius)
    , m_outlined(outlined)
{
}

void SkinnedBox::setColour(QRgb colour)
{
    m_colour = colour;
    update();
}

void SkinnedBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen outline(Qt::NoPen);
    if (m_outlined) {
        QColor ink = QColor::fromRgba(skinColor(this, DefaultLook::ink));
        // Replaces the ink's own alpha: 0.07 is about 18 of 255.
        ink.setAlphaF(float(outlineOpacity));
        outline = QPen(ink, 1.0);
    }
    painter.setPen(outline);
    painter.setBrush(QColor::fromRgba(skinColor(this, m_colour)));
    // The 1-pixel pen straddles its path, so the inset keeps the whole stroke inside the widget:
    // at width 100 the path runs from 0.5 to 99.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
}

Panel::Panel(QWidget *child, QRgb colour, int spacing, QWidget *parent)
    : SkinnedBox(colour, 20, true, parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(spacing, spacing, spacing, spacing);
    layout->addWidget(child);
}

SectionTitle::SectionTitle(const QString &title, const std::optional<QString> &subtitle, QWidget *parent)
    : QWidget(parent)
    , m_title(textLabel(title, 130))
{
    m_title->setFont(sizedFont(m_title->font(), 21, true));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // With no spacing from the layout itself, a subtitle stands exactly 10 pixels below and a lone
    // title gets no gap.
    layout->setSpacing(0);
    layout->addWidget(m_title);
    if (subtitle) {
        m_subtitle = textLabel(*subtitle, 155);
        m_subtitle->setProperty("skin", QStringLiteral("muted"));
        layout->addSpacing(10);
        layout->addWidget(m_subtitle);
    }
}

FeedbackLine::FeedbackLine(const QString &text, bool positive, QWidget *parent)
    : QWidget(parent)
    , m_box(new SkinnedBox(positive ? DefaultLook::softGreen : DefaultLook::warmTint, 12, false))
    , m_icon(new GlyphLabel(positive ? Glyph::CheckCircle : Glyph::LightBulb, 20, DefaultLook::ink))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 18, 0, 0);
    outer->addWidget(m_box);
    auto *inner = new QHBoxLayout(m_box);
    inner->setContentsMargins(16, 16, 16, 16);
    inner->setSpacing(10);
    inner->addWidget(m_icon, 0, Qt::AlignTop);
    inner->addWidget(textLabel(text, 150), 1, Qt::AlignTop);
}

// The button is returned without a parent, for the caller to place. It is the context of its own
// connection, which therefore ends with it. An empty `onPressed` is not connected, since calling
// an empty std::function throws.
QPushButton *action(const QString &label, std::function<void()> onPressed, std::optional<Glyph> icon)
{
    auto *button = new QPushButton(label);
    button->setProperty("variant", QStringLiteral("outlined"));
    button->setProperty("action", true);
    button->setIcon(glyphIcon(icon.value_or(Glyph::ForwardArrow), button));
    button->setIconSize(QSize(18, 18));
    if (onPressed)
        QObject::connect(button, &QPushButton::clicked, button, [onPressed = std::move(onPressed)] { onPressed(); });
    else
        button->setEnabled(false);
    return button;
}

} // namespace brevanta
