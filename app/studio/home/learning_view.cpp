/*
 * Lays out the learning segment as one scrolling column: intro, example cards, own-idea panel and
 * trainer button. The constructor builds every card once; afterwards arrangeCards() only moves
 * them between one and two grid columns as the view's width changes. Clicks are passed to the
 * flows of the learning segment or to the trainer callback, and sync() follows the home's changes
 * to block choosing an example while the controller is busy.
 */
#include "app/studio/home/learning_view.h"

#include "app/design/appearance/appearance_skin.h"
#include "app/design/kit/design_components.h"
#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/styled_widgets.h"
#include "app/host/kelvaro_controller.h"
#include "app/studio/home/home_model.h"
#include "app/studio/home/learning_examples.h"
#include "app/studio/home/learning_segment.h"
#include "app/studio/home/project_sidebar_model.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace brevanta {

namespace {

// The limit for the contents alone; the side margins are added to it where the column widget gets
// its maximum width.
constexpr int widestColumn = 1120;
constexpr int sideMargin = 24;

// The intro panel on the palette's accent background, its texts in the colour drawn on it.
class AccentIntro : public QWidget
{
public:
    // Creates the labels first and colours them last, because colourTexts() dereferences the
    // title, kicker and text and walks the collected steps.
    AccentIntro()
    {
        setObjectName(QStringLiteral("learning-intro"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(10);
        m_kicker = new QLabel(QStringLiteral("УЧИМСЯ НА НАСТОЯЩЕМ ПРОЕКТЕ"));
        QFont kicker = sizedFont(m_kicker->font(), 10, true);
        kicker.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
        m_kicker->setFont(kicker);
        column->addWidget(m_kicker);
        m_title = new QLabel(QStringLiteral("Что хотите собрать?"));
        m_title->setObjectName(QStringLiteral("learning-title"));
        m_title->setFont(sizedFont(m_title->font(), 32, true));
        m_title->setWordWrap(true);
        column->addWidget(m_title);
        m_text = new QLabel(withLineHeight(
            QStringLiteral("Выберите интересную вещь. Codex создаст её в вашей папке, а мы поможем понять, что произошло и как "
                           "попросить следующее изменение."),
            170));
        m_text->setTextFormat(Qt::RichText);
        m_text->setWordWrap(true);
        column->addWidget(m_text);
        auto *steps = new QHBoxLayout;
        steps->setSpacing(18);
        for (const QString &step : {QStringLiteral("① Выбрать идею"), QStringLiteral("② Сделать с Codex"),
                                    QStringLiteral("③ Открыть и изменить")}) {
            auto *label = new QLabel(step);
            label->setFont(sizedFont(label->font(), 13));
            steps->addWidget(label);
            m_steps.push_back(label);
        }
        steps->addStretch(1);
        column->addLayout(steps);
        colourTexts();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor outline = QColor::fromRgba(skinColor(this, DefaultLook::ink));
        outline.setAlphaF(0.07f);
        painter.setPen(QPen(outline, 1));
        // The fill is read from the skin at each paint, so only the label colours, which sit in
        // style sheets, need renewing when the palette changes.
        painter.setBrush(QColor::fromRgba(skinAccentBackground(this)));
        // The half-pixel inset puts the one-pixel outline wholly inside the widget; on the bare
        // rectangle its outer half would be cut off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    }

    void changeEvent(QEvent *event) override
    {
        // A new theme reaches the panel as a palette change of its frame.
        if (event->type() == QEvent::PaletteChange)
            colourTexts();
        QWidget::changeEvent(event);
    }

private:
    // Title and steps get the full colour, kicker and text the same colour at 70 % opacity. The
    // HexArgb form carries that opacity into the style sheet: white becomes #b3ffffff, while a
    // plain RGB name would lose it.
    void colourTexts()
    {
        const QColor strong = QColor::fromRgba(skinOnAccent(this, DefaultLook::white));
        QColor soft = strong;
        soft.setAlphaF(0.7f);
        const QString strongStyle = QStringLiteral("color: %1;").arg(strong.name(QColor::HexArgb));
        const QString softStyle = QStringLiteral("color: %1;").arg(soft.name(QColor::HexArgb));
        m_title->setStyleSheet(strongStyle);
        m_kicker->setStyleSheet(softStyle);
        m_text->setStyleSheet(softStyle);
        for (QLabel *step : m_steps)
            step->setStyleSheet(strongStyle);
    }

    QLabel *m_kicker;
    QLabel *m_title;
    QLabel *m_text;
    std::vector<QLabel *> m_steps;
};

// Word wrap lets these labels narrow with their card instead of forcing it to the width of the
// longest line.
QLabel *sizedLabel(const QString &text, int pixels, bool bold)
{
    auto *label = new QLabel(text);
    label->setFont(sizedFont(label->font(), pixels, bold));
    label->setWordWrap(true);
    return label;
}

} // namespace

// Keeps references to the sidebar model and to the home it returns, so both must outlive the view.
// The cards have to exist before arrangeCards() places them, and the final sync() sets the buttons
// for the current state, since the connection reports later changes only.
LearningView::LearningView(ProjectSidebarModel &sidebar, std::function<void()> openTrainer, QWidget *parent)
    : QWidget(parent)
    , m_sidebar(sidebar)
    , m_home(sidebar.home())
    , m_openTrainer(std::move(openTrainer))
{
    setObjectName(QStringLiteral("learning"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("learning-scroll"));
    // The page takes the viewport's width, so the contents wrap and scroll vertically; the
    // horizontal bar can therefore stay off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    auto *page = new QWidget;
    auto *centre = new QHBoxLayout(page);
    centre->setContentsMargins(0, 0, 0, 0);
    m_column = new QWidget;
    // The margins lie inside this widget, so its limit is 1120 + 2 * 24 = 1168 pixels, which
    // leaves 1120 for the contents.
    m_column->setMaximumWidth(widestColumn + 2 * sideMargin);
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(sideMargin, 8, sideMargin, 32);
    column->setSpacing(0);
    column->addWidget(buildIntro());
    column->addSpacing(22);
    m_cardArea = new QWidget;
    m_grid = new QGridLayout(m_cardArea);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(16);
    // Cards are only collected here, not yet put in the grid. Since buildCard() also appends its
    // button, position i in m_cards and in m_choose belongs to example i.
    for (std::size_t index = 0; index < learningExamples().size(); ++index)
        m_cards.push_back(buildCard(index));
    column->addWidget(m_cardArea);
    column->addSpacing(24);
    column->addWidget(buildOwnIdea());
    column->addSpacing(14);
    m_trainer = styledButton(QStringLiteral("Открыть дополнительные тренажёры и памятки"), "text");
    m_trainer->setObjectName(QStringLiteral("open-trainer"));
    connect(m_trainer, &QPushButton::clicked, this, [this] {
        if (m_openTrainer)
            m_openTrainer();
    });
    column->addWidget(m_trainer, 0, Qt::AlignLeft);
    column->addStretch(1);
    // Once the page is wider than the column's maximum, the space left over is split on both sides
    // and the column stands in the middle.
    centre->addWidget(m_column, 1);
    scroll->setWidget(page);

    arrangeCards();
    connect(&m_home, &HomeModel::changed, this, &LearningView::sync);
    sync();
}

QWidget *LearningView::buildIntro()
{
    return new AccentIntro;
}

// Makes one card and, as a side effect, appends its button to m_choose; it must therefore be
// called once per example, in order.
QWidget *LearningView::buildCard(std::size_t index)
{
    const LearningExample &example = learningExamples()[index];
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(new GlyphLabel(example.icon, 36, DefaultLook::accent), 0, Qt::AlignLeft);
    QLabel *title = sizedLabel(example.title, 21, true);
    title->setObjectName(QStringLiteral("example-title"));
    column->addWidget(title);
    // Made empty so that the rich text format is set before the marked-up summary goes in.
    QLabel *summary = styledParagraph(QString(), "muted");
    summary->setTextFormat(Qt::RichText);
    summary->setText(withLineHeight(example.summary, 160));
    column->addWidget(summary);
    column->addWidget(sizedLabel(QStringLiteral("После первого запуска попробуете:"), 11, true));
    for (const QString &check : example.checks)
        column->addWidget(sizedLabel(QStringLiteral("• ") + check, 11, false));
    // Takes up spare height, so the button stays at the foot of a card that is taller than its own
    // text needs.
    column->addStretch(1);
    QPushButton *choose = styledButton(QStringLiteral("Выбрать и попробовать"), "filled");
    choose->setObjectName(QStringLiteral("choose-example-%1").arg(index));
    choose->setIcon(glyphIcon(Glyph::ForwardArrow, choose));
    // Reversing the direction puts the arrow after the label.
    choose->setLayoutDirection(Qt::RightToLeft);
    HomeModel *home = &m_home;
    connect(choose, &QPushButton::clicked, this, [home, index] {
        // The task is not awaited; chooseLearningExample() runs its work in the home's guard,
        // which reports a failure, so the click handler has nothing to catch.
        QCoro::Task<> choosing = chooseLearningExample(*home, index);
    });
    column->addWidget(choose, 0, Qt::AlignLeft);
    m_choose.push_back(choose);
    auto *card = new Panel(content, DefaultLook::white, 24);
    card->setObjectName(QStringLiteral("example-card"));
    card->setMinimumWidth(0);
    return card;
}

QWidget *LearningView::buildOwnIdea()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(sizedLabel(QStringLiteral("Дальше — ваша идея"), 19, true));
    column->addWidget(styledParagraph(
        QStringLiteral("В «Моей среде» можно создать свой проект и разговаривать с Codex без учебного сценария. Если термин "
                       "непонятен — нажмите «Объясни по-простому».")));
    m_ownProject = styledButton(QStringLiteral("Создать свой проект"), "outlined");
    m_ownProject->setObjectName(QStringLiteral("own-project"));
    ProjectSidebarModel *sidebar = &m_sidebar;
    connect(m_ownProject, &QPushButton::clicked, this, [sidebar] { QCoro::Task<> starting = startOwnProject(*sidebar); });
    column->addWidget(m_ownProject, 0, Qt::AlignLeft);
    auto *panel = new Panel(content, DefaultLook::softGreen, 24);
    panel->setObjectName(QStringLiteral("own-idea"));
    return panel;
}

// A view 1000 wide gives 952, one 1300 wide gives 1120, and one narrower than its two margins
// gives 0 instead of a negative width.
int LearningView::availableWidth() const
{
    return std::clamp(width() - 2 * sideMargin, 0, widestColumn);
}

// Does its work only when the column count changes, which makes it cheap to call on every resize.
// The count starts at 0, so the first call always places the cards. The switch comes between a
// view width of 748 (700 available, one column) and 749 (701, two).
void LearningView::arrangeCards()
{
    const int columns = learningColumns(availableWidth());
    if (columns == m_columns)
        return;
    m_columns = columns;
    // Taking a card out of the layout does not delete it; it remains a child of the card area and
    // is added again below.
    for (QWidget *card : m_cards)
        m_grid->removeWidget(card);
    // Both columns are set each time because the grid remembers stretch factors: an emptied second
    // column would otherwise keep claiming its share of the width.
    for (int column = 0; column < 2; ++column)
        m_grid->setColumnStretch(column, column < columns ? 1 : 0);
    for (std::size_t index = 0; index < m_cards.size(); ++index)
        m_grid->addWidget(m_cards[index], int(index) / columns, int(index) % columns);
}

void LearningView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrangeCards();
}

void LearningView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    arrangeCards();
}

// Only the example buttons follow the busy state; the own-project and trainer buttons are not
// touched.
void LearningView::sync()
{
    const bool busy = m_home.controller().state().busy;
    for (QPushButton *choose : m_choose)
        choose->setEnabled(!busy);
}

} // namespace brevanta
