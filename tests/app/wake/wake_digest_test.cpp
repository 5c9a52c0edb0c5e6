/*
 * Checks that a JSON value is digested as the SHA-256 of its compact text, and that a nonce is a
 * fixed-width hex string that differs from draw to draw. The expected digests come from
 * hand-written texts passed to sha256Hex, so a change in how the JSON is written shows up as a
 * mismatch.
 */
#include "app/wake/wake_digest.h"

#include "app/common/crypto.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include <string>

namespace brevanta {
namespace {

TEST(WakeDigest, IsTheSha256OfThePlainCompactJsonText)
{
    struct Case
    {
        const char *name;
        Json value;
        std::string text; // the bytes that are digested
    };
    const Case cases[] = {
        {"a text keeps its quotation marks", "abc", R"("abc")"},
        {"members in insertion order", Json{{"b", 2}, {"a", 1}}, R"({"b":2,"a":1})"},
        {"the same members in another order", Json{{"a", 1}, {"b", 2}}, R"({"a":1,"b":2})"},
        {"non-ASCII stays raw UTF-8", "é", "\"\xc3\xa9\""},
        {"a line feed becomes \\n", "a\nb", R"("a\nb")"},
        {"U+001F becomes \\u001f", "\x1f", R"("\u001f")"},
        {"angle brackets and ampersands stay as they are", "<&>", R"("<&>")"},
        {"an integer", 1, "1"},
        {"a decimal", 1.0, "1.0"},
        {"a list", Json::array({"x", 0, nullptr, true}), R"(["x",0,null,true])"},
    };
    QSet<QString> digests;
    for (const Case &c : cases) {
        const QString digest = wakeDigest(c.value);
        // The literal text is hashed separately, so 1 must be written as 1 and 1.0 as 1.0 for the
        // digests to agree.
        EXPECT_EQ(digest, sha256Hex(QByteArrayView(c.text.data(), qsizetype(c.text.size())))) << c.name;
        digests.insert(digest);
    }
    // A set drops duplicates, so two cases sharing a digest would leave it smaller than the table.
    EXPECT_EQ(digests.size(), qsizetype(std::size(cases))) << "every case digests apart";
}

TEST(WakeNonce, Is48LowercaseHexDigitsWithLeadingZerosKept)
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{48}$"));
    QSet<QString> nonces;
    bool smallByteSeen = false;
    for (int draw = 0; draw < 200; ++draw) {
        const QString nonce = wakeNonce();
        ASSERT_TRUE(form.match(nonce).hasMatch()) << nonce.toStdString();
        // Looks at the first digit of each byte's pair; a 0 there means a byte below 16, such as
        // 0a, kept its padding.
        for (qsizetype at = 0; at < nonce.size(); at += 2)
            smallByteSeen = smallByteSeen || nonce[at] == u'0';
        nonces.insert(nonce);
    }
    // Over 200 draws of 24 bytes a byte below 16 is all but certain: it kept its two digits.
    EXPECT_TRUE(smallByteSeen);
    EXPECT_EQ(nonces.size(), 200);
}

} // namespace
} // namespace brevanta
