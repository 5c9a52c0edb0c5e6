#include "app/design/kit/character_limit.h"

#include "app/common/characters.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QString>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace brevanta {
namespace {

// A field's text at its start and every text set later are cut like typed ones, also when the
// set text begins with what the field shows, and no listener sees them uncut.
TEST(CharacterLimitTest, ATextGivenAtTheStartOrSetLaterIsCutLikeATypedOne)
{
    const QString smile = QStringLiteral("😀");
    const QString ab = QStringLiteral("ab");
    const struct
    {
        const char *name;
        LimitCounts counts;
        QString start;
        QString startShown;
        // Each set text, and what the field shows after it.
        std::vector<std::pair<QString, QString>> sets;
    } cases[] = {
        {"characters", LimitCounts::Characters, QStringLiteral("абвгдеж"), QStringLiteral("абвгд"),
         {{QStringLiteral("абвгдеж"), QStringLiteral("абвгд")},
          {QStringLiteral("абв"), QStringLiteral("абв")},
          {smile.repeated(6), smile.repeated(5)},
          {smile.repeated(5) + QStringLiteral("x"), smile.repeated(5)}}},
        {"UTF-16 units", LimitCounts::Utf16Units, ab + smile + smile, ab + smile,
         {{ab + smile + QStringLiteral("cd"), ab + smile + QStringLiteral("c")},
          {ab + smile + QStringLiteral("c") + smile, ab + smile + QStringLiteral("c")}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto fits = [&](const QString &text) {
            return (c.counts == LimitCounts::Utf16Units ? text.size() : characterCount(text)) <= 5;
        };
        QLineEdit field(c.start);
        QSignalSpy shown(&field, &QLineEdit::textChanged);
        limitCharacters(field, 5, c.counts);
        EXPECT_EQ(field.text(), c.startShown);
        for (const auto &[set, expected] : c.sets) {
            field.setText(set);
            EXPECT_EQ(field.text(), expected) << set.toStdString();
        }
        for (const QList<QVariant> &announced : shown)
            EXPECT_TRUE(fits(announced.front().toString())) << announced.front().toString().toStdString();
    }
}

} // namespace
} // namespace brevanta
