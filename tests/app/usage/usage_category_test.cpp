/*
 * Checks how texts and file names are sorted into the coding and household operations. A single
 * text gives a signal or none. Over a conversation the last text with a signal wins, then the file
 * names are asked, and household is the answer when nothing points to code.
 */
#include "app/usage/usage_category.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace brevanta {
namespace {

// An emoji is one code point but two UTF-16 units in a QString, so 48 of them have a size() of 96.
// That tells a limit in characters from one in units.
QString emoji(int count)
{
    QString text;
    for (int each = 0; each < count; ++each)
        text += QString::fromUtf8("😀");
    return text;
}

TEST(UsageCategory, SignalsOfSingleTexts)
{
    const QString noBreak(150, QChar(0x00A0));
    const QChar lone(0xD800);
    struct Case
    {
        QString text;
        std::optional<QString> signal;
    };
    const QString coding = QStringLiteral("coding");
    const QString household = QStringLiteral("household");
    // With 48 emoji the gap between the two words is 50 code points and matches; with 49 it is 51
    // and does not. The 150 no-break spaces still match, so a run of white space does not use up
    // the gap. With both signals in one text, coding wins.
    const Case cases[] = {
        {QStringLiteral("Исправь ошибку в коде приложения"), coding},
        {QStringLiteral("Напиши письмо в банк"), household},
        {QStringLiteral("Привет"), std::nullopt},
        {QStringLiteral("скриптpython"), coding},
        {QStringLiteral("pythonic"), std::nullopt},
        {QStringLiteral("ИСПРАВЬ") + noBreak + QStringLiteral("приложение"), coding},
        {QStringLiteral("исправь ") + emoji(48) + QStringLiteral(" приложение"), coding},
        {QStringLiteral("исправь ") + emoji(49) + QStringLiteral(" приложение"), std::nullopt},
        {QStringLiteral("исправь ") + lone + QStringLiteral(" приложение"), coding},
        {lone + QStringLiteral("Напиши письмо"), household},
        {QStringLiteral("почини\nмикрофон"), coding},
        {QStringLiteral("нужен рефакторинг и напиши письмо"), coding},
    };
    for (const Case &c : cases)
        EXPECT_EQ(usageCategorySignal(c.text), c.signal) << c.text.toStdString();
}

TEST(UsageCategory, TheLatestSignalOfAConversationDecides)
{
    const std::vector<QString> conversation{QStringLiteral("Исправь ошибку в коде приложения"),
                                            QStringLiteral("Напиши письмо в банк"), QStringLiteral("Привет")};
    // The greeting has no signal, so the letter before it decides and main.py is not consulted.
    EXPECT_EQ(usageConversationOperation(conversation, {QStringLiteral("main.py")}), QStringLiteral("household"));
    EXPECT_EQ(usageConversationOperation({QStringLiteral("Привет")}, {QStringLiteral("main.py")}),
              QStringLiteral("coding"));
    EXPECT_EQ(usageConversationOperation({}, {}), QStringLiteral("household"));
}

TEST(UsageCategory, FilesDecideWithoutASignal)
{
    const QStringList documents{QStringLiteral("README.md"), QStringLiteral("Photo.JPG")};
    EXPECT_EQ(usageOperation(documents), QStringLiteral("household"));
    EXPECT_EQ(usageOperation(documents + QStringList{QStringLiteral("src/Main.PY")}), QStringLiteral("coding"));
    EXPECT_EQ(usageOperation({QStringLiteral("lib/app.tsx")}), QStringLiteral("coding"));
    EXPECT_EQ(usageOperation({QStringLiteral("main.py.bak")}), QStringLiteral("household"));
    // ECMAScript's case-insensitive match keeps "ſ" (long s) apart from "s".
    EXPECT_EQ(usageOperation({QString::fromUtf8("main.cſ")}), QStringLiteral("household"));
    EXPECT_EQ(usageOperation({QStringLiteral("odd\nname.go")}), QStringLiteral("coding"));
    // PCRE's plain $ also matches before a final newline, so a pattern ending in it would take
    // this name for code.
    EXPECT_EQ(usageOperation({QStringLiteral("main.py\n")}), QStringLiteral("household"));
}

} // namespace
} // namespace brevanta
