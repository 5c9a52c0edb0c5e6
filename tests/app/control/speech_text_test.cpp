/*
 * Checks the text that speechText derives from a markdown reply for the voice. A table covers the
 * cleaning: code blocks, images, addresses, tags and marks go, link labels stay and white space
 * collapses. A second test covers the length limit and the notice added after a cut. Lengths are
 * in QString's UTF-16 units, which is why emoji at the limit have cases of their own.
 */
#include "app/control/speech_text.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

struct Cleaning
{
    const char *title;
    QString text;
    QString spoken;
};

TEST(SpeechTextTest, KeepsOnlyWhatShouldBeSpoken)
{
    // Incomplete constructs are not removed whole: a link with an empty label stays as written,
    // and an unclosed fence loses just its backticks. In the empty tag case the closing bracket
    // still goes, like a quote mark, while the opening one stays.
    const std::vector<Cleaning> cases{
        {"only a code block and an address", "```\nlet x = 1;\n```\nhttps://example.org/page", ""},
        {"a link keeps its label, an image disappears",
         "Смотрите [документацию](https://example.org/docs) и ![схема](pic.png) ниже.",
         "Смотрите документацию и ниже."},
        {"an empty label is no link", "[](x) да", "[](x) да"},
        {"the shortest code block", "а ```x``` б ```y``` в", "а б в"},
        {"an unclosed fence keeps its text", "до ```после", "до после"},
        {"tags go, a lone bracket stays", "<b>жирно</b> 3 < 4", "жирно 3 < 4"},
        {"an empty tag is no tag", "a <> b", "a < b"},
        {"markdown marks and tables", "# Заголовок\n> цитата\n| a | b |\n**важно** _курсив_", "Заголовок цитата a b важно курсив"},
        {"control characters and white space", QStringLiteral("  раз\u0001два\t\tтри\r\n\u007fчетыре  "), "раз два три четыре"},
        {"an address ends at white space", "см. http://a.b/c?d=1 далее", "см. далее"},
        {"a link label may hold a bracket", "[a[b](c) d", "a[b d"},
    };
    for (const Cleaning &cleaning : cases) {
        SCOPED_TRACE(cleaning.title);
        EXPECT_EQ(speechText(cleaning.text), cleaning.spoken);
    }
}

TEST(SpeechTextTest, CutsALongTextAtFiveThousandUnits)
{
    // 6000 units are cut to 5000 and the notice follows; exactly 5000 pass without it.
    const QString spoken = speechText(QString(6000, QLatin1Char('a')));
    EXPECT_EQ(spoken, QString(5000, QLatin1Char('a')) + QStringLiteral(". Длинный ответ сокращён для озвучивания."));
    EXPECT_EQ(speechText(QString(5000, QLatin1Char('a'))), QString(5000, QLatin1Char('a')));

    // An emoji across the 5000th unit goes whole: no half of its pair is spoken.
    const QString smile = QStringLiteral("😀");
    // Each emoji takes two units, so this is 4999 + 6 = 5005. Unit 5000 would be the first half of
    // a pair, so the cut moves back to 4999.
    EXPECT_EQ(speechText(QString(4999, QLatin1Char('a')) + smile.repeated(3)),
              QString(4999, QLatin1Char('a')) + QStringLiteral(". Длинный ответ сокращён для озвучивания."));
    // Here 4998 + 2 = 5000, so the first emoji just fits and the other two are cut.
    EXPECT_EQ(speechText(QString(4998, QLatin1Char('a')) + smile.repeated(3)),
              QString(4998, QLatin1Char('a')) + smile + QStringLiteral(". Длинный ответ сокращён для озвучивания."));
}

} // namespace
} // namespace brevanta
