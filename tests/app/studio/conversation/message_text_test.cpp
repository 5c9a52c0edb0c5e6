/*
 * Holds MessageText to the measurements and pixels of a rich-text QLabel, and TextFlow to the
 * result of a fresh layout. The reference label is built from the same text, font and line height,
 * and both are rendered to images that must match exactly. Further tests change a text in place
 * and compare it with one given whole, because reusing earlier layout must not alter the result.
 * Others bound the saving itself, by characters laid out and by the region repainted.
 */
#include "app/design/appearance/appearance_font.h"
#include "app/design/appearance/appearance_theme.h"
#include "app/design/kit/design_components.h"
#include "app/studio/conversation/message_text.h"
#include "app/studio/conversation/text_flow.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontInfo>
#include <QImage>
#include <QPaintEvent>

#include <memory>
#include <vector>

namespace brevanta {
namespace {

constexpr int messageLineHeight = 160;

// The number makes the pieces differ, so a line laid out from the wrong place would show. Pieces
// run from 29 to 31 characters; the hundredth brings the text to 2990, so one more is added and it
// ends at 3021, with a trailing space. It has to stand above messageTexts, which copies it during
// initialisation.
const QString longParagraph = [] {
    QString text;
    for (int i = 0; text.size() < 3000; ++i)
        text += QStringLiteral("Слово%1 и ещё немного текста, ").arg(i);
    return text;
}();

// Texts whose white space, line breaks and long words a rich-text label treats in its own ways.
const QStringList messageTexts{
    QStringLiteral("Привет"),
    QStringLiteral("  отступ,   пробелы\tи табуляция  \n  вторая строка \r\nтретья"),
    QStringLiteral("  отступ,   пробелы  и\u00a0 пробелы  \n  вторая строка \r\nтретья\rчетвёртая"),
    QStringLiteral("абзац\n\nпосле пустой строки\n"),
    QStringLiteral("неразрывные\u00a0\u00a0пробелы и <b>не</b> разметка & \"кавычки\""),
    QStringLiteral("Оченьдлинноесловобезпробеловкотороеневлезаетвузкуюширинунивкакую и хвост"),
    longParagraph,
};

// The toolkit's font, or the family given, at the size of a message.
QFont messageFont(const QString &family = {})
{
    QFont font;
    if (!family.isEmpty())
        font.setFamilies({family});
    // A size in pixels keeps the measurements independent of the screen's resolution.
    font.setPixelSize(15);
    return font;
}

// The fonts a message is measured in: the toolkit's, and CourseSans, whose lines are not a whole
// number of pixels apart at the message's line height.
const std::vector<QFont> &measuredFonts()
{
    // Built on the first call and not at file scope, because fonts need the application object to
    // exist. CourseSans is loaded before a font asks for it by name.
    static const std::vector<QFont> fonts = [] {
        loadCourseSans();
        return std::vector<QFont>{messageFont(), messageFont(courseSansFamily)};
    }();
    return fonts;
}

// The plain word-wrapped label of rich text the message text stands in for.
std::unique_ptr<QLabel> richLabel(const QString &text, const QFont &font = messageFont())
{
    auto label = std::make_unique<QLabel>(withLineHeight(text, messageLineHeight));
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setFont(font);
    return label;
}

QImage rendered(QWidget &widget, int width)
{
    // The height comes from the widget itself, so two widgets that disagree on it yield images of
    // different sizes and fail the comparison.
    widget.resize(width, widget.heightForWidth(width));
    QImage image(widget.size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels; without the fill, areas the widget leaves unpainted
    // could differ from run to run.
    image.fill(Qt::white);
    widget.render(&image);
    return image;
}

TEST(MessageTextTest, MeasuresAndReadsAsARichTextLabel)
{
    for (const QFont &font : measuredFonts()) {
        for (const QString &text : messageTexts) {
            SCOPED_TRACE(QFontInfo(font).family().toStdString() + ": " + text.left(40).toStdString());
            MessageText label(text, messageLineHeight);
            label.setFont(font);
            const auto plain = richLabel(text, font);
            // A rich-text document lets a tab at the edge of a line hang past it where a bare layout
            // wraps it: the two part only where a tab meets the edge, as at the narrowest widths.
            const bool tabbed = text.contains(QLatin1Char('\t'));
            // Only the second text contains a tab, so it alone skips width 40; it is still
            // compared at 180, 420 and 900.
            for (const int width : {40, 180, 420, 900}) {
                if (!tabbed || width > 40) {
                    EXPECT_EQ(label.heightForWidth(width), plain->heightForWidth(width)) << "at " << width;
                }
            }
            if (!tabbed) {
                EXPECT_EQ(label.minimumSizeHint().width(), plain->minimumSizeHint().width());
            }
            EXPECT_EQ(label.text(), plain->text());
        }
    }
}

TEST(MessageTextTest, PaintsWhatARichTextLabelPaints)
{
    for (const QFont &font : measuredFonts()) {
        for (const QString &text : messageTexts) {
            SCOPED_TRACE(QFontInfo(font).family().toStdString() + ": " + text.left(40).toStdString());
            MessageText label(text, messageLineHeight);
            label.setFont(font);
            EXPECT_EQ(rendered(label, 420), rendered(*richLabel(text, font), 420));
        }
    }
}

TEST(MessageTextTest, ASelectionShowsAsInARichTextLabel)
{
    // This text has leading spaces, runs of spaces, a tab and mixed line breaks, where character
    // positions are easiest to get wrong. Counted as written, 12 characters from position 3 are
    // "тступ,   про", so the selection crosses a run of three spaces.
    MessageText label(messageTexts[1], messageLineHeight);
    label.setFont(messageFont());
    // A QLabel accepts a selection only after its text has been made selectable, so the flags are
    // set before setSelection().
    label.setTextInteractionFlags(Qt::TextSelectableByMouse);
    const auto plain = richLabel(messageTexts[1]);
    plain->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label.setSelection(3, 12);
    plain->setSelection(3, 12);
    ASSERT_TRUE(label.hasSelectedText());
    EXPECT_EQ(rendered(label, 420), rendered(*plain, 420));
    // Without this check the comparison above would also pass if neither widget drew its
    // selection.
    EXPECT_NE(rendered(label, 420), rendered(*richLabel(messageTexts[1]), 420));
}

TEST(MessageTextTest, IndentationIsShownAndSelectedAsWritten)
{
    const QString code = QStringLiteral("def f():\n    return 1\n\tpass  # два пробела");
    MessageText label(code, messageLineHeight);
    label.setFont(messageFont());
    QString flattened = code;
    // Strips the four-space indent and the tab, and narrows the double space to one. If the label
    // collapsed white space, it would look like this version.
    flattened.replace(QStringLiteral("    "), QString()).replace(QLatin1Char('\t'), QString()).replace(QStringLiteral("  "), QStringLiteral(" "));
    MessageText flat(flattened, messageLineHeight);
    flat.setFont(messageFont());
    EXPECT_NE(rendered(label, 420), rendered(flat, 420));

    label.setTextInteractionFlags(Qt::TextSelectableByMouse);
    label.setSelection(0, int(code.size()));
    QString selected = label.selectedText();
    // Selected text can come back with Unicode line separators in place of newlines, so they are
    // turned back before comparing.
    selected.replace(QChar::LineSeparator, QLatin1Char('\n'));
    EXPECT_EQ(selected.toStdString(), code.toStdString());
}

TEST(MessageTextTest, AGrowingTextLaysOutOnlyItsLastLines)
{
    MessageText label(longParagraph, messageLineHeight);
    label.setFont(messageFont());
    (void) label.heightForWidth(420);
    QString text = longParagraph;
    for (int delta = 0; delta < 50; ++delta) {
        // charactersLaidOut() is a running total, so the cost of one delta is the difference
        // around it. The full layout was done before the loop; each delta adds 7 characters, and
        // the limit of 400 is far below the 3021 or more that laying out everything again would
        // take.
        const qsizetype before = label.charactersLaidOut();
        text += QStringLiteral(" дельта");
        label.setMessage(text);
        (void) label.heightForWidth(420);
        EXPECT_LT(label.charactersLaidOut() - before, 400) << "delta " << delta;
    }
    // The saving must not cost accuracy: after 50 deltas the height and the pixels equal those of
    // a label given the final text at once.
    MessageText fresh(text, messageLineHeight);
    fresh.setFont(messageFont());
    EXPECT_EQ(label.heightForWidth(420), fresh.heightForWidth(420));
    EXPECT_EQ(rendered(label, 420), rendered(fresh, 420));
}

TEST(MessageTextTest, ATextGrownPieceByPieceShowsAsTheWholeGivenAtOnce)
{
    // Pieces that split runs of spaces, line breaks and the spaces that open a line.
    const QStringList pieces{QStringLiteral("Привет"), QStringLiteral("  "), QStringLiteral(" мир \t"),
                             QStringLiteral("\n"),     QStringLiteral("  "), QStringLiteral(" строка\u00a0"),
                             QStringLiteral(" \n"),    QStringLiteral("\n x"), QStringLiteral(" "),
                             QStringLiteral("конец")};
    MessageText grown(QString(), messageLineHeight);
    grown.setFont(messageFont());
    grown.resize(420, 200);
    grown.show();
    QString text;
    // The second and third pieces, for example, join into a run of three spaces before "мир", so
    // white space already laid out can change its treatment when the next piece arrives.
    for (const QString &piece : pieces) {
        text += piece;
        grown.setMessage(text);
        // Lets the shown widget handle its pending events between pieces, so the next change meets
        // a text already on screen.
        QCoreApplication::processEvents();
        MessageText whole(text, messageLineHeight);
        whole.setFont(messageFont());
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(grown.text(), whole.text());
        EXPECT_EQ(grown.heightForWidth(420), whole.heightForWidth(420));
        EXPECT_EQ(rendered(grown, 420), rendered(whole, 420));
    }
}

// The region a widget repainted since the watch began.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QWidget &widget) { widget.installEventFilter(this); }
    QRegion painted() const { return m_painted; }
    void clear() { m_painted = QRegion(); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            m_painted += static_cast<QPaintEvent *>(event)->region();
        // Returning false lets the paint event go on to the widget; the watch just takes note of
        // its region.
        return false;
    }

private:
    QRegion m_painted;
};

TEST(MessageTextTest, AShownTextRepaintsFromItsFirstChangedLine)
{
    MessageText label(longParagraph, messageLineHeight);
    label.setFont(messageFont());
    label.resize(420, label.heightForWidth(420));
    label.show();
    // The first full paint has to be over before the watch is installed, or it would count as part
    // of the change.
    QCoreApplication::processEvents();
    PaintWatch watch(label);
    const int lineHeight = QFontMetrics(messageFont()).height() * messageLineHeight / 100;

    label.setMessage(longParagraph + QStringLiteral("дальше"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(watch.painted().isEmpty());
    // The added word can affect the last line and perhaps one after it, so the repaint may begin
    // no higher than three line heights above the bottom.
    EXPECT_GE(watch.painted().boundingRect().top(), label.height() - 3 * lineHeight);

    watch.clear();
    // New words at the front move the very first line, so the repaint has to start at 0, and the
    // outcome must still match a label built afresh.
    label.setMessage(QStringLiteral("Начало другое. ") + longParagraph);
    QCoreApplication::processEvents();
    EXPECT_EQ(watch.painted().boundingRect().top(), 0);
    EXPECT_EQ(rendered(label, 420), rendered(*richLabel(QStringLiteral("Начало другое. ") + longParagraph), 420));
}

TEST(TextFlowTest, AChangedTextLaysOutAsAFreshFlowWould)
{
    const QString start = longParagraph + QStringLiteral("\nвторой абзац\n\nтретий абзац с хвостом");
    // Each change starts from the same three paragraphs and an empty line. The long glued word
    // alters a word already laid out, the cut to 1200 characters ends inside the first paragraph,
    // and mid(6) replaces its opening "Слово0".
    const struct
    {
        const char *name;
        QString next;
    } changes[] = {
        {"grown", start + QStringLiteral(" и ещё слова")},
        {"a word glued to the last", start + QStringLiteral("ыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыыы")},
        {"a new paragraph", start + QStringLiteral("\nновый")},
        {"cut short", start.left(1200)},
        {"changed early", QStringLiteral("Другое начало ") + start.mid(6)},
        {"emptied", QString()},
    };
    for (const auto &change : changes) {
        SCOPED_TRACE(change.name);
        // Width 0 leaves no room for even one word, 120 wraps tightly and 500 loosely.
        for (const int width : {0, 120, 500}) {
            TextFlow flow(messageFont(), width, messageLineHeight);
            flow.setText(start);
            // The second call is the one under test, as it finds an earlier layout in place; the
            // fresh flow sees just the final text.
            flow.setText(change.next);
            TextFlow fresh(messageFont(), width, messageLineHeight);
            fresh.setText(change.next);
            EXPECT_EQ(flow.height(), fresh.height()) << "at " << width;
            EXPECT_EQ(flow.widestLine(), fresh.widestLine()) << "at " << width;
        }
    }
}

TEST(TextFlowTest, AChangeIsRedrawnFromTheFirstLineThatLooksDifferent)
{
    TextFlow oneLine(messageFont(), 300, messageLineHeight);
    oneLine.setText(QStringLiteral("строка"));
    // The height of a one-line text serves as the unit for the bounds below.
    const int lineHeight = oneLine.height();
    // Only the last line and what follows it change; the line before it is laid out again but
    // looks the same.
    for (const QString &next : {longParagraph + QStringLiteral(" и"), longParagraph + QStringLiteral("\nдальше")}) {
        SCOPED_TRACE(next.right(10).toStdString());
        TextFlow flow(messageFont(), 300, messageLineHeight);
        flow.setText(longParagraph);
        const int bottom = flow.height();
        const std::optional<int> top = flow.setText(next);
        ASSERT_TRUE(top.has_value());
        // The redraw may start no higher than the old last line, with 2 pixels of slack, and no
        // lower than the old bottom. The bottom itself is allowed because a new paragraph can
        // leave the old last line looking the same.
        EXPECT_GE(*top, bottom - lineHeight - 2);
        EXPECT_LE(*top, bottom);
    }
    TextFlow flow(messageFont(), 300, messageLineHeight);
    flow.setText(longParagraph);
    EXPECT_EQ(flow.setText(QStringLiteral("Начало другое. ") + longParagraph), 0);
    // The text is unchanged from the line before, so there is nothing to redraw, and the result is
    // nullopt, distinct from 0, which means from the top.
    EXPECT_EQ(flow.setText(QStringLiteral("Начало другое. ") + longParagraph), std::nullopt);
}

} // namespace
} // namespace brevanta
