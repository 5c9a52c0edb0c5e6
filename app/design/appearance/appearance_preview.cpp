/*
 * Builds a small fixed conversation out of ordinary Qt widgets and colours it from one palette
 * through a style sheet of its own. The constructor first builds the whole tree, its helpers
 * tagging frames and labels with the sample and fill properties and collecting the glyphs in two
 * lists, and only then applies a palette and decides about the side columns. A new palette
 * rewrites the sheet and recolours both lists without rebuilding the tree. Resizes and the phone
 * switch end in placeColumns, which shows or hides the outer columns together. The progress fold
 * has its own flag, which neither a palette nor a resize changes.
 */
#include "app/design/appearance/appearance_preview.h"

#include "app/design/kit/design_components.h"
#include "app/design/kit/skin_glyph.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevanta {

namespace {

constexpr int wideFrom = 780;
constexpr double sampleFontPoints = 14;
// Together with the 14 points above, this caps the text scale at 20 / 14, about 1.43: a scale of
// 1.25 gives 17.5 points and passes, 1.5 gives 21 and does not.
constexpr double largestScaledPoints = 20;
constexpr int sampleLineHeightPercent = 160;

// Writes #rrggbb and drops the alpha byte, so the colours in the sheet are opaque whatever the
// palette holds there.
QString css(QRgb rgb)
{
    return QColor::fromRgba(rgb).name(QColor::HexRgb);
}

// The sample's text at its line height of 1.6, which a plain label cannot space.
QLabel *text(const QString &content, const char *kind = nullptr)
{
    // The label has no parent yet. It gets one, and with it an owner, when the layout it is added
    // to belongs to a widget.
    auto *label = new QLabel(withLineHeight(content, sampleLineHeightPercent));
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    // Without a kind the property stays unset, and the plain QLabel rule of the sheet decides the
    // look alone.
    if (kind)
        label->setProperty("sample", QString::fromLatin1(kind));
    return label;
}

// An inner box of the sample: 10-pixel corners, a divider outline and the fill named.
QFrame *box(const char *fill)
{
    auto *frame = new QFrame;
    // QLabel is a QFrame too, so the frame rules select by these properties; a bare QFrame rule
    // would match the labels as well. Qt does not restyle a polished widget when a property
    // changes, so they are set while the box is built.
    frame->setProperty("sample", QStringLiteral("box"));
    frame->setProperty("fill", QString::fromLatin1(fill));
    return frame;
}

// The sample's own rules: they win over the frame's, so the sample keeps its palette.
QString sampleStyle(const AppearancePalette &palette)
{
    // Font sizes are in points, so they grow with the logical resolution: 10.5pt is 14 pixels at
    // 96 dots per inch and 17.5 pixels at 120.
    QString rules = QStringLiteral(R"(
QFrame[sample="root"] { background: @background; border: 1px solid @divider; border-radius: 14px; }
QFrame[sample="header"] { background: @surface; border: none; border-bottom: 1px solid @divider;
    border-top-left-radius: 14px; border-top-right-radius: 14px; }
QFrame[sample="box"] { border: 1px solid @divider; border-radius: 10px; }
QFrame[fill="background"] { background: @background; }
QFrame[fill="accentContainer"] { background: @accentContainer; }
QFrame[fill="chrome"] { background: @chrome; }
QFrame[fill="surface"] { background: @surface; }
QWidget[sample="column"] { background: transparent; }
QLabel { color: @ink; background: transparent; border: none; font-family: "CourseSans"; font-size: 10.5pt; }
QLabel[sample="small"] { color: @mutedInk; font-size: 9pt; }
QLabel[sample="brand"] { font-weight: 700; }
QLabel[sample="you"] { font-size: 9pt; font-weight: 700; }
QLabel[sample="semibold"] { font-weight: 600; }
QLabel[sample="answerer"] { color: @accent; font-size: 9pt; font-weight: 600; }
QLabel[sample="large"] { font-size: 16.5pt; font-weight: 600; }
QLabel[sample="hint"] { color: @mutedInk; }
QPushButton[sample="toggle"] { color: @accent; background: transparent; border: none; padding: 2px 4px;
    font-family: "CourseSans"; font-size: 10.5pt; }
)");
    // @accentContainer has to come before @accent, which is its beginning: the other way round,
    // text such as #336699Container would be left in the sheet. @ink cannot damage @mutedInk,
    // because the match includes the @ sign.
    const std::pair<const char *, QRgb> colours[] = {{"@accentContainer", palette.accentContainer},
                                                      {"@background", palette.background},
                                                      {"@divider", palette.divider},
                                                      {"@surface", palette.surface},
                                                      {"@chrome", palette.chrome},
                                                      {"@mutedInk", palette.mutedInk},
                                                      {"@accent", palette.accent},
                                                      {"@ink", palette.ink}};
    for (const auto &[name, rgb] : colours)
        rules.replace(QLatin1String(name), css(rgb));
    return rules;
}

// A side column of the wide layout, under its small heading.
QVBoxLayout *sideColumn(QWidget *side, int width, const QString &heading)
{
    side->setProperty("sample", QStringLiteral("column"));
    // A fixed width leaves the centre column alone to grow and shrink with the preview.
    side->setFixedWidth(width);
    auto *column = new QVBoxLayout(side);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(text(heading, "small"));
    return column;
}

// Records the glyph in the group whose colour showPalette sets; a glyph in neither list would miss
// the palette. The lists own nothing: the widget tree deletes the glyphs.
GlyphLabel *glyph(Glyph shape, QList<GlyphLabel *> &group, int size = 20)
{
    auto *label = new GlyphLabel(shape, size);
    group.push_back(label);
    return label;
}

} // namespace

AppearancePreview::AppearancePreview(QWidget *parent)
    : QFrame(parent)
    , m_sideColumnsRoom(wideFrom)
{
    setObjectName(QStringLiteral("appearance-preview"));
    setProperty("sample", QStringLiteral("root"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    column->addWidget(header());
    auto *body = new QHBoxLayout;
    body->setContentsMargins(16, 16, 16, 16);
    body->setSpacing(16);
    body->addWidget(m_left = leftColumn(), 0, Qt::AlignTop);
    // The centre has the only stretch factor in the row, so it takes whatever width the side
    // columns leave, and their share too while they are hidden, since a layout skips hidden
    // widgets.
    body->addWidget(centreColumn(), 1);
    body->addWidget(m_right = rightColumn(), 0, Qt::AlignTop);
    column->addLayout(body);
    // Both glyph lists are full by now, so this reaches the glyphs as well as the sheet. The first
    // gallery palette stands until showPalette is called again.
    showPalette(appearancePalettes().front());
    // Has to follow addLayout, which gives the columns their parent: setVisible(true) on a widget
    // without a parent would open it as a separate window.
    placeColumns();
}

QWidget *AppearancePreview::header()
{
    auto *strip = new QFrame;
    strip->setProperty("sample", QStringLiteral("header"));
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(8);
    row->addWidget(glyph(Glyph::Dashboard, m_accentGlyphs));
    row->addWidget(text(QStringLiteral("Kelvaro"), "brand"));
    row->addWidget(text(QStringLiteral("ПРИМЕР"), "small"));
    row->addStretch();
    return strip;
}

QWidget *AppearancePreview::leftColumn()
{
    auto *side = new QWidget;
    QVBoxLayout *column = sideColumn(side, 170, QStringLiteral("Чаты и проекты"));
    QFrame *current = box("accentContainer");
    auto *inside = new QVBoxLayout(current);
    inside->setContentsMargins(10, 8, 10, 8);
    inside->addWidget(text(QStringLiteral("Новый облик приложения")));
    column->addWidget(current);
    column->addWidget(text(QStringLiteral("Планы на выходные"), "small"));
    return side;
}

QWidget *AppearancePreview::centreColumn()
{
    auto *centre = new QWidget;
    centre->setProperty("sample", QStringLiteral("column"));
    auto *column = new QVBoxLayout(centre);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(text(QStringLiteral("Новый облик приложения"), "semibold"));

    QFrame *mine = box("accentContainer");
    auto *mineColumn = new QVBoxLayout(mine);
    mineColumn->setContentsMargins(12, 10, 12, 10);
    mineColumn->addWidget(text(QStringLiteral("ВЫ"), "you"));
    mineColumn->addWidget(text(QStringLiteral("Хочу спокойный и уютный интерфейс. И чтобы мои сообщения отличались от ответов помощника.")));
    // The user's message stands at the right, 92 % of the column wide.
    auto *mineRow = new QHBoxLayout;
    // The two stretch factors add up to 100: in a column 600 pixels wide about 48 stay empty at
    // the left and the message gets about 552.
    mineRow->addStretch(8);
    mineRow->addWidget(mine, 92);
    column->addLayout(mineRow);

    column->addWidget(progressBox());

    QFrame *answer = box("surface");
    auto *answerColumn = new QVBoxLayout(answer);
    answerColumn->setContentsMargins(14, 12, 14, 12);
    answerColumn->setSpacing(8);
    answerColumn->addWidget(text(QStringLiteral("KELVARO · ОТВЕТ"), "answerer"));
    answerColumn->addWidget(text(QStringLiteral("Больше воздуха.\nМеньше лишнего."), "large"));
    answerColumn->addWidget(text(QStringLiteral("Пусть в центре внимания остаётся разговор. Мягкий фон, удобный текст и один "
                                                "спокойный цвет для важных действий.")));
    for (const char *line : {"✓ Твои сообщения в отдельной плашке", "✓ Ход работы можно свернуть", "✓ Итоговый ответ легко найти"})
        answerColumn->addWidget(text(QString::fromUtf8(line)));
    column->addWidget(answer);

    QFrame *composer = box("surface");
    auto *composerColumn = new QVBoxLayout(composer);
    composerColumn->setContentsMargins(14, 10, 14, 10);
    composerColumn->addWidget(text(QStringLiteral("Какая идея у тебя сегодня?"), "hint"));
    auto *tools = new QHBoxLayout;
    tools->setSpacing(10);
    tools->addWidget(glyph(Glyph::Attachment, m_mutedGlyphs));
    tools->addWidget(glyph(Glyph::Microphone, m_mutedGlyphs));
    tools->addStretch();
    tools->addWidget(glyph(Glyph::ArrowUpward, m_accentGlyphs));
    composerColumn->addLayout(tools);
    column->addWidget(composer);
    return centre;
}

QWidget *AppearancePreview::progressBox()
{
    QFrame *progress = box("chrome");
    auto *column = new QVBoxLayout(progress);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);
    auto *top = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(text(QStringLiteral("Ход работы"), "semibold"));
    titles->addWidget(text(QStringLiteral("3 шага · пример"), "small"));
    top->addLayout(titles, 1);
    m_toggle = new QPushButton;
    m_toggle->setObjectName(QStringLiteral("appearance-progress-toggle"));
    m_toggle->setProperty("sample", QStringLiteral("toggle"));
    m_toggle->setCursor(Qt::PointingHandCursor);
    connect(m_toggle, &QPushButton::clicked, this, &AppearancePreview::toggleProgress);
    top->addWidget(m_toggle, 0, Qt::AlignTop);
    column->addLayout(top);
    m_steps = text(QStringLiteral("Подобрал мягкие цвета\nРазделил сообщения и действия\nПодготовил вид для телефона"), "small");
    m_steps->setObjectName(QStringLiteral("appearance-progress-steps"));
    column->addWidget(m_steps);
    // Needs the button and the steps to exist, and the steps to stand in their box already, since
    // showing a label without a parent would open a window. It gives the fold its first state,
    // expanded.
    showProgress();
    return progress;
}

// Runs on each click of the fold's button. The flag is the only record of the state; showProgress
// derives everything visible from it.
void AppearancePreview::toggleProgress()
{
    m_progressExpanded = !m_progressExpanded;
    showProgress();
}

void AppearancePreview::showProgress()
{
    // The button names what the next click does, not the present state, and the arrow follows the
    // same flag.
    m_toggle->setText(m_progressExpanded ? QStringLiteral("Свернуть") : QStringLiteral("Развернуть"));
    m_toggle->setIcon(glyphIcon(m_progressExpanded ? Glyph::ExpandLess : Glyph::ExpandMore, m_toggle));
    m_steps->setVisible(m_progressExpanded);
}

QWidget *AppearancePreview::rightColumn()
{
    auto *side = new QWidget;
    QVBoxLayout *column = sideColumn(side, 150, QStringLiteral("Под рукой"));
    column->addWidget(glyph(Glyph::Folder, m_accentGlyphs, 24));
    column->addWidget(text(QStringLiteral("Файлы проекта")));
    column->addWidget(text(QStringLiteral("Мой компьютер\nМой телефон"), "small"));
    return side;
}

// Keeps no reference to the palette: the sheet and the glyph colours are worked out during the
// call. setStyleSheet replaces the whole earlier sheet, so no rule of the previous palette
// lingers.
void AppearancePreview::showPalette(const AppearancePalette &palette)
{
    setStyleSheet(sampleStyle(palette));
    for (GlyphLabel *label : m_accentGlyphs)
        label->setFixedColour(QColor::fromRgba(palette.accent));
    for (GlyphLabel *label : m_mutedGlyphs)
        label->setFixedColour(QColor::fromRgba(palette.mutedInk));
}

void AppearancePreview::setPhone(bool phone)
{
    m_phone = phone;
    placeColumns();
}

bool AppearancePreview::sideColumnsShown() const
{
    // isHidden reports what placeColumns decided. isVisible would also be false while the preview,
    // or a widget above it, is not on screen. The left column answers for both, as they are
    // switched together.
    return !m_left->isHidden();
}

bool AppearancePreview::wideLayout(bool phone, int width, double textScale)
{
    // A computer preview 780 pixels wide at scale 1.0 passes and one of 779 does not; at scale 1.5
    // no width is enough.
    return !phone && width >= wideFrom && sampleFontPoints * textScale <= largestScaledPoints;
}

QSize AppearancePreview::sizeHint() const
{
    // Without a limit of its own a widget's maximum width is a very large number, so the hint is
    // 1200; a limit of 420 gives 420.
    return QSize(std::min(maximumWidth(), 1200), QFrame::sizeHint().height());
}

void AppearancePreview::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    placeColumns();
}

void AppearancePreview::placeColumns()
{
    // A user who enlarged text raises the screen's logical resolution above the standard 96.
    // The columns make the sample taller: they hold through the width a scroll bar they bring takes.
    const int heldWidth = m_sideColumnsRoom.held(width(), WidthLine::scrollBarTaken(*this));
    // Dividing by 96.0 keeps the fraction: a resolution of 144 has to give 1.5, where whole-number
    // division would give 1 and leave the columns standing beside enlarged text.
    const bool wide = wideLayout(m_phone, heldWidth, logicalDpiY() / 96.0);
    m_left->setVisible(wide);
    m_right->setVisible(wide);
}

} // namespace brevanta
