/*
 * Checks the kit's components by what they paint, measure and hold once they stand in a frame. The
 * fixture owns a frame around a column; add() puts a component there and shows it, applyPalette()
 * switches the frame's palette, and paintedAt() reads a pixel back. Components keep the default
 * look's colour and paint its skinned form, so a test may compare both. The last test covers text
 * given a line height, which must survive the trip through HTML.
 */
#include "app/design/appearance/appearance_app.h"
#include "app/design/appearance/appearance_controller.h"
#include "app/design/appearance/appearance_skin.h"
#include "app/design/kit/design_components.h"
#include "tests/support/app/run_task.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

namespace brevanta {
namespace {

// Components shown in a frame, under a palette or in the default look.
class DesignComponentsTest : public testing::Test
{
protected:
    DesignComponentsTest()
        : m_column(new QWidget)
        , m_frame(nullptr, m_column, std::nullopt, QStringLiteral("Kelvaro"))
    {
        // add() relies on this layout, so it has to be set before a test body runs.
        new QVBoxLayout(m_column);
        m_frame.resize(400, 300);
    }

    // Returns the component in its own type, so a test can create, place and keep it in one line.
    template <typename Component>
    Component *add(Component *component)
    {
        m_column->layout()->addWidget(component);
        m_frame.show();
        // The queued show and layout of the new component.
        QCoreApplication::processEvents();
        return component;
    }

    void applyPalette(const QString &id) { test::runTask(m_frame.controller()->apply(id)); }

    // The colour painted a few pixels in from the left edge, half way down, away from the corners.
    static QRgb paintedAt(QWidget *component)
    {
        // grab() renders the widget afresh, so a palette applied just before is already in the
        // image.
        const QImage image = component->grab().toImage();
        return image.pixel(4, image.height() / 2);
    }

    QWidget *m_column;
    AppearanceApp m_frame;
};

TEST_F(DesignComponentsTest, APanelPaintsTheSkinnedFormOfItsColour)
{
    Panel *panel = add(new Panel(new QWidget, DefaultLook::white, 24));
    EXPECT_EQ(paintedAt(panel), 0xFFFFFFFFu);

    applyPalette(QStringLiteral("graphite"));
    // The panel is not told of the palette: the colour it was built with must be mapped anew when
    // it paints, from 0xFFFFFFFF to 0xFF282E30.
    EXPECT_EQ(paintedAt(panel), 0xFF282E30u);

    panel->setColour(DefaultLook::softGreen);
    EXPECT_EQ(paintedAt(panel), 0xFF34483Bu);
}

TEST_F(DesignComponentsTest, FeedbackTakesTheSoftGreenWhenPositiveAndTheWarmTintOtherwise)
{
    FeedbackLine *right = add(new FeedbackLine(QStringLiteral("Верно"), true));
    FeedbackLine *hint = add(new FeedbackLine(QStringLiteral("Подсказка"), false));
    applyPalette(QStringLiteral("sage"));

    // colour() still gives the default look's colour under sage; the mapping shows in the painted
    // pixel alone.
    EXPECT_EQ(right->box()->colour(), DefaultLook::softGreen);
    EXPECT_EQ(right->icon()->glyph(), Glyph::CheckCircle);
    EXPECT_EQ(hint->icon()->glyph(), Glyph::LightBulb);
    EXPECT_EQ(paintedAt(right->box()), 0xFFE6EDDEu);
    // Sage is light: the warm tint becomes the light error container.
    EXPECT_EQ(paintedAt(hint->box()), 0xFFFFDAD6u);
    EXPECT_EQ(right->box()->y(), 18);
}

TEST_F(DesignComponentsTest, ASectionTitleWithoutSubtitleIsTheTitleAlone)
{
    SectionTitle *plain = add(new SectionTitle(QStringLiteral("Проекты")));
    SectionTitle *full = add(new SectionTitle(QStringLiteral("Проекты"), QStringLiteral("Ваши папки")));

    EXPECT_EQ(plain->subtitleLabel(), nullptr);
    // Counts the labels as well, so that an empty or hidden subtitle label would fail.
    EXPECT_EQ(plain->findChildren<QLabel *>().size(), 1);
    EXPECT_EQ(plain->sizeHint().height(), plain->titleLabel()->sizeHint().height());
    ASSERT_NE(full->subtitleLabel(), nullptr);
    // The gap runs from the title's bottom edge to the subtitle's top: a title at 0 with height 30
    // puts the subtitle at 40.
    EXPECT_EQ(full->subtitleLabel()->y() - (full->titleLabel()->y() + full->titleLabel()->height()), 10);
    EXPECT_TRUE(full->titleLabel()->font().bold());
}

TEST_F(DesignComponentsTest, AnActionWithoutAnIconShowsTheForwardArrowAndWithoutAnActionIsDisabled)
{
    int pressed = 0;
    QPushButton *go = add(action(QStringLiteral("Дальше"), [&] { ++pressed; }));
    // A null callback is what disables the button; the glyph given here replaces the default
    // arrow.
    QPushButton *idle = add(action(QStringLiteral("Позже"), nullptr, Glyph::LightBulb));
    go->click();
    EXPECT_EQ(pressed, 1);
    EXPECT_TRUE(go->isEnabled());
    EXPECT_FALSE(idle->isEnabled());
    EXPECT_EQ(go->iconSize(), QSize(18, 18));

    QPixmap arrow(18, 18);
    arrow.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is read for comparison.
        QPainter painter(&arrow);
        paintGlyph(painter, QRectF(0, 0, 18, 18), Glyph::ForwardArrow, go->palette().color(QPalette::ButtonText));
    }
    // Images compare as equal only in the same format, so both sides are converted to one first.
    const auto image = [](const QPixmap &pixmap) { return pixmap.toImage().convertToFormat(QImage::Format_ARGB32); };
    EXPECT_EQ(image(go->icon().pixmap(18, 18)), image(arrow));
    EXPECT_NE(image(idle->icon().pixmap(18, 18)), image(arrow));
}

// The text a selection of the whole label gives back, its line breaks as written.
QString selectedAll(QLabel &label)
{
    // Selection counts characters of the shown text, not of the HTML source, so the length is
    // taken after parsing.
    label.setSelection(0, int(QTextDocumentFragment::fromHtml(label.text()).toPlainText().size()));
    QString text = label.selectedText();
    // Qt gives selected breaks back as Unicode line and paragraph separators; both become "\n" to
    // compare with the source.
    text.replace(QChar::LineSeparator, QLatin1Char('\n')).replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

TEST_F(DesignComponentsTest, ASpacedTextKeepsItsSpacesTabsAndLineBreaksAndStillWraps)
{
    // Gathers what HTML would collapse or interpret: indents, a tab, double spaces, tags, an
    // ampersand, an empty line and trailing spaces.
    const QString code = QStringLiteral("def f():\n    return 1\n\tx  =  '<b>2</b>' &\n\n  end  ");
    auto *label = add(new QLabel(withLineHeight(code, 160)));
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    // setSelection() needs one of these flags, so selectedAll() depends on them.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    EXPECT_EQ(QTextDocumentFragment::fromHtml(label->text()).toPlainText().toStdString(), code.toStdString());
    EXPECT_EQ(selectedAll(*label).toStdString(), code.toStdString());

    const QString line = QStringLiteral("слово ").repeated(40);
    QLabel paragraph(withLineHeight(line, 160));
    paragraph.setTextFormat(Qt::RichText);
    paragraph.setWordWrap(true);
    // Text kept from wrapping, say by non-breaking spaces, would be equally high at both widths
    // and fail here.
    EXPECT_GT(paragraph.heightForWidth(200), 2 * paragraph.heightForWidth(2000)) << "a long line still wraps";
}

} // namespace
} // namespace brevanta
