/*
 * Builds the course start page: a welcome panel with a button to the last lesson, then a heading,
 * one clickable card per lesson and a note. The constructor creates the widgets once, and clicks
 * go to the shell model through openLastLesson() and select(). resizeEvent() passes each new width
 * to layOut(), which picks the heading size, shows or hides the icon column and places the cards.
 * Changed labels and lesson statuses reach the page through refreshCards().
 */
#include "app/course/course_dashboard.h"

#include "app/course/accent_panel.h"
#include "app/course/course_widgets.h"
#include "app/course/kelvaro_shell_model.h"
#include "app/course/lesson_positions.h"
#include "app/design/appearance/appearance_skin.h"
#include "app/design/kit/design_components.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace brevanta {

namespace {

constexpr int gap = 16;
constexpr int heroPadding = 32;
// Widths inside the welcome panel from which its heading is large and its icons show.
constexpr int largeHeadingFrom = 500;
constexpr int heroIconsFrom = 701;

QWidget *labelledIcon(Glyph glyph, const QString &text)
{
    auto *box = new QWidget;
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new GlyphLabel(glyph, 22, DefaultLook::white));
    layout->addWidget(plainLabel(text), 1);
    return box;
}

} // namespace

// The model is kept by reference and used by the click handlers and refreshCards(), so it must
// outlive the dashboard.
CourseDashboard::CourseDashboard(KelvaroShellModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_largeHeading(largeHeadingFrom)
    , m_heroIconsShown(heroIconsFrom)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(24);
    layout->addWidget(buildHero());
    layout->addWidget(new SectionTitle(KelvaroShellModel::routeTitle, KelvaroShellModel::routeSubtitle));
    m_gridBox = new QWidget;
    m_grid = new QGridLayout(m_gridBox);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(gap);
    // The cards are made without a parent or a place; layOut() adds them to the grid, which makes
    // them children of m_gridBox.
    for (int index = 0; index < m_model.lessonCount(); ++index)
        m_cards.push_back(buildCard(index));
    layout->addWidget(m_gridBox);
    layout->addWidget(plainLabel(KelvaroShellModel::simulationNote, "muted"));
    layout->addStretch(1);
}

// Sets m_heading, m_hero and m_heroIcons, which layOut() and refreshCards() use without a null
// check, so it has to run in the constructor.
QWidget *CourseDashboard::buildHero()
{
    auto *panel = new AccentPanel;
    m_heroPanel = panel;
    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(heroPadding, heroPadding, heroPadding, heroPadding);
    row->setSpacing(24);
    auto *text = new QVBoxLayout;
    text->setSpacing(14);
    auto *caption = plainLabel(KelvaroShellModel::heroCaption);
    caption->setFont(sizedFont(caption->font(), 12, true));
    m_heading = plainLabel(KelvaroShellModel::heroHeading);
    text->addWidget(caption);
    text->addWidget(m_heading);
    text->addWidget(plainLabel(KelvaroShellModel::heroText));
    m_hero = new QPushButton(m_model.heroButtonLabel());
    m_hero->setProperty("variant", "filled");
    m_hero->setIcon(glyphIcon(Glyph::ForwardArrow, m_hero));
    // These colours are fixed, while the panel behind the button takes its accent from the skin.
    m_hero->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; }")
                              .arg(QColor::fromRgba(DefaultLook::accent).name(), QStringLiteral("#ffffff")));
    connect(m_hero, &QPushButton::clicked, this, [this] { m_model.openLastLesson(); });
    text->addWidget(m_hero, 0, Qt::AlignLeft);
    row->addLayout(text, 1);

    // The icons sit in a widget of their own so that layOut() can hide them together; the text
    // column, the only one with stretch, then takes the freed width.
    m_heroIcons = new QWidget;
    m_heroIcons->setFixedWidth(180);
    auto *icons = new QVBoxLayout(m_heroIcons);
    icons->setContentsMargins(0, 0, 0, 0);
    icons->addWidget(labelledIcon(Glyph::LightBulb, QStringLiteral("Зачем")));
    icons->addWidget(labelledIcon(Glyph::Touch, QStringLiteral("Действие")));
    icons->addWidget(labelledIcon(Glyph::CheckCircle, QStringLiteral("Проверка")));
    row->addWidget(m_heroIcons, 0, Qt::AlignVCenter);
    return panel;
}

QPushButton *CourseDashboard::buildCard(int index)
{
    const LessonPosition &position = lessonPosition(index);
    auto *card = new QPushButton;
    card->setProperty("variant", "outlined");
    card->setStyleSheet(QStringLiteral("QPushButton { border-radius: 16px; padding: 0; min-height: 132px; }"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 16, 18, 16);
    auto *top = new QHBoxLayout;
    top->addWidget(new GlyphLabel(position.icon, 26, DefaultLook::ink));
    auto *number = plainLabel(QStringLiteral("0") + QString::number(index + 1));
    number->setProperty("skin", "muted");
    top->addStretch(1);
    top->addWidget(number);
    layout->addLayout(top);
    auto *title = plainLabel(position.title);
    title->setProperty("role", "heading");
    layout->addWidget(title);
    auto *subtitle = plainLabel(position.subtitle);
    subtitle->setProperty("skin", "muted");
    layout->addWidget(subtitle);
    auto *status = plainLabel(m_model.lessonStatus(index));
    status->setProperty("skin", "accent");
    layout->addWidget(status);
    // Statuses are stored in the order the cards are built, and refreshCards() uses the position
    // as the lesson index, so cards must be built from 0 upwards without gaps.
    m_statuses.push_back(status);
    // The labels cover most of the button and would otherwise receive the mouse instead of it. The
    // loop comes last because findChildren() finds only labels already placed in the card.
    for (QLabel *label : card->findChildren<QLabel *>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(card, &QPushButton::clicked, this, [this, index] { m_model.select(index); });
    return card;
}

void CourseDashboard::refreshCards()
{
    m_hero->setText(m_model.heroButtonLabel());
    for (int index = 0; index < int(m_statuses.size()); ++index)
        m_statuses[std::size_t(index)]->setText(m_model.lessonStatus(index));
}

void CourseDashboard::resizeEvent(QResizeEvent *event)
{
    layOut(event->size().width());
    QWidget::resizeEvent(event);
}

void CourseDashboard::layOut(int width)
{
    // The panel's padding is taken off both sides: a dashboard 564 wide leaves 500 inside, the
    // line for the large heading, and one 765 wide leaves 701, the line for the icons.
    const int inner = width - 2 * heroPadding;
    // Both make the panel taller: they hold through the width a scroll bar they bring takes.
    const int slack = WidthLine::scrollBarTaken(*this);
    const int headingPixels = m_largeHeading.held(inner, slack) < largeHeadingFrom ? 26 : 36;
    m_heading->setFont(sizedFont(m_heading->font(), headingPixels, true));
    m_heroIcons->setVisible(m_heroIconsShown.held(inner, slack) >= heroIconsFrom);
    // The cards lie outside the panel, so the full width counts here: 650 still gives one column,
    // 651 gives two.
    const int columns = width > 650 ? 2 : 1;
    // Most resizes keep the column count, and the grid is then left as it is.
    if (columns == m_columns)
        return;
    m_columns = columns;
    // removeWidget() takes a card out of the layout without deleting it, so the same buttons are
    // placed again with their click handlers intact.
    for (QPushButton *card : m_cards)
        m_grid->removeWidget(card);
    // Cards fill row by row: with two columns, index 3 goes to row 1, column 1.
    for (int index = 0; index < int(m_cards.size()); ++index)
        m_grid->addWidget(m_cards[std::size_t(index)], index / columns, index % columns);
}

} // namespace brevanta
