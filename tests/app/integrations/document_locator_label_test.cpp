/*
 * Runs a table of locators through documentLocatorLabel() and compares each label: known forms
 * become Russian text, and the rest must come back unchanged.
 */
#include "app/integrations/document_locator_label.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

TEST(DocumentLocatorLabelTest, NamesEachKnownFormAndLeavesTheRestAsItStands)
{
    // A paragraph takes its number from the last part, so sheet:1:paragraph:2:9 gives 9 and not 2.
    // A character range is added only where the locator has one. The null string at the end must
    // yield an empty label.
    const struct
    {
        QString locator;
        QString label;
    } cases[] = {
        {QStringLiteral("page:3:chars:10-24"), QStringLiteral("Страница 3 · символы 10-24")},
        {QStringLiteral("page:12"), QStringLiteral("Страница 12")},
        {QStringLiteral("line:7"), QStringLiteral("Строка 7")},
        {QStringLiteral("line:2:chars:0-5"), QStringLiteral("Строка 2 · символы 0-5")},
        {QStringLiteral("body:paragraph:4"), QStringLiteral("Абзац 4")},
        {QStringLiteral("sheet:1:paragraph:2:9"), QStringLiteral("Абзац 9")},
        {QStringLiteral("row:2:column:5"), QStringLiteral("Строка 2, колонка 5")},
        // The cell pattern is matched whole: a final line feed or a prefix keeps the text.
        {QStringLiteral("row:2:column:5\n"), QStringLiteral("row:2:column:5\n")},
        {QStringLiteral("sheet:row:2:column:5"), QStringLiteral("sheet:row:2:column:5")},
        {QStringLiteral("row:x:column:5"), QStringLiteral("row:x:column:5")},
        {QStringLiteral("slide:4"), QStringLiteral("slide:4")},
        {QString(), QString()},
    };
    // The locator is printed on failure, since all rows share this check.
    for (const auto &c : cases)
        EXPECT_EQ(documentLocatorLabel(c.locator), c.label) << c.locator.toStdString();
}

} // namespace
} // namespace brevanta
