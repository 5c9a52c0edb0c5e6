/*
 * Checks that BodyText spaces its lines as the frame's theme asks while its text stays literal.
 * Under a theme with a body line height the label holds rich text, so the tests turn that back
 * into what a reader sees before comparing; with no such theme it must hold the plain string. The
 * fixture supplies a spaced frame, and add() puts a label in it and lets pending events run.
 */
#include "app/design/appearance/appearance_app.h"
#include "app/design/appearance/appearance_theme.h"
#include "app/design/kit/body_text.h"

#include <gtest/gtest.h>

#include <QTextDocumentFragment>
#include <QVBoxLayout>

namespace brevanta {
namespace {

// Holds what a careless conversion to rich text would lose: tags, an ampersand, quotes and a line
// break.
const QString paragraph =
    QStringLiteral("Текст <b>не</b> разметка & \"кавычки\" остаются; строка идёт дальше и переносится на ширине.\nВторая строка.");

// What a person reads on the label, whatever form it holds its text in.
QString shown(const QLabel &label)
{
    return label.textFormat() == Qt::RichText ? QTextDocumentFragment::fromHtml(label.text()).toPlainText() : label.text();
}

// The height of the paragraph at the font's own line height, in a plain word-wrapped label.
int plainHeight(const QFont &font, int width)
{
    QLabel plain(paragraph);
    plain.setTextFormat(Qt::PlainText);
    plain.setWordWrap(true);
    plain.setFont(font);
    return plain.heightForWidth(width);
}

// Body text inside a frame whose theme spaces body lines by half a line.
class BodyTextTest : public testing::Test
{
protected:
    BodyTextTest()
        : m_column(new QWidget)
        , m_frame(nullptr, m_column, spacedTheme(), QStringLiteral("Kelvaro"))
    {
        new QVBoxLayout(m_column);
        m_frame.resize(400, 300);
    }

    // Static because it runs in the initialiser list, before the fixture's members are ready for
    // use.
    static AppearanceTheme spacedTheme()
    {
        AppearanceTheme theme = materialTheme(courseSansFamily);
        theme.bodyLineHeightPercent = 150;
        return theme;
    }

    BodyText *add(BodyText *body)
    {
        // The layout hands the label to m_column as its parent, so tests don't delete what they
        // add.
        m_column->layout()->addWidget(body);
        m_frame.show();
        QCoreApplication::processEvents();
        return body;
    }

    QWidget *m_column;
    AppearanceApp m_frame;
};

TEST_F(BodyTextTest, LinesAreSpacedByTheThemeAndTheTextStaysLiteral)
{
    BodyText *body = add(new BodyText(paragraph));
    EXPECT_EQ(body->textFormat(), Qt::RichText);
    EXPECT_EQ(body->plainText(), paragraph);
    EXPECT_EQ(shown(*body), paragraph) << "markup in the text is shown, not applied";
    const int width = 300;
    // The factor stays below the theme's 1.5 to leave some slack: a paragraph 100 pixels high when
    // plain must reach 140 here, not the full 150.
    EXPECT_GE(body->heightForWidth(width), plainHeight(body->font(), width) * 1.4);
}

TEST_F(BodyTextTest, ATextSetThroughTheLabelIsTakenAsPlainTextBeforeItIsPainted)
{
    BodyText *body = add(new BodyText(QStringLiteral("Ждём")));
    // QLabel::setText is not virtual, so a call through the base pointer skips any setter of
    // BodyText. The new text has to be picked up later, by the time of painting.
    QLabel *label = body;
    label->setText(paragraph);
    // Renders the label at once, without waiting for the event loop to paint it.
    body->grab();
    EXPECT_EQ(body->plainText(), paragraph);
    EXPECT_EQ(shown(*body), paragraph);
    EXPECT_EQ(body->textFormat(), Qt::RichText);
}

TEST_F(BodyTextTest, OutsideASpacedThemeTheTextIsPlain)
{
    BodyText loose(paragraph);
    // Brings on the polish that showing would, so a label with no frame is tested without a
    // window.
    loose.ensurePolished();
    EXPECT_EQ(loose.textFormat(), Qt::PlainText);
    EXPECT_EQ(loose.text(), paragraph);

    AppearanceApp defaultFrame(nullptr, new BodyText(paragraph), std::nullopt, QStringLiteral("Kelvaro"));
    defaultFrame.show();
    QCoreApplication::processEvents();
    auto *framed = defaultFrame.findChild<BodyText *>();
    EXPECT_EQ(framed->textFormat(), Qt::PlainText);
    EXPECT_EQ(framed->text(), paragraph);
}

} // namespace
} // namespace brevanta
