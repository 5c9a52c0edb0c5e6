#include "app/common/characters.h"

#include <gtest/gtest.h>

namespace brevanta {
namespace {

TEST(Characters, CountAndCutByCodePointNeverSplittingAPair)
{
    const QString emoji = QString::fromUcs4(U"😀");
    const QString lone = QString(QChar(0xd83d));
    struct Case
    {
        QString text;
        qsizetype count;
        qsizetype limit;
        QString left;
    };
    const Case cases[] = {
        {QString(), 0, 3, QString()},
        {QStringLiteral("абв"), 3, 2, QStringLiteral("аб")},
        {QStringLiteral("a") + emoji + QStringLiteral("b"), 3, 2, QStringLiteral("a") + emoji},
        {QStringLiteral("a") + emoji, 2, 1, QStringLiteral("a")},
        {emoji + emoji, 2, 5, emoji + emoji},
        {emoji, 1, 0, QString()},
        {emoji, 1, -1, QString()},
        // A lone surrogate, at the end or before another letter, is one character.
        {QStringLiteral("a") + lone, 2, 1, QStringLiteral("a")},
        {lone + QStringLiteral("b"), 2, 1, lone},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.text.toStdString());
        EXPECT_EQ(characterCount(item.text), item.count);
        EXPECT_EQ(leftCharacters(item.text, item.limit), item.left);
    }
}

} // namespace
} // namespace brevanta
