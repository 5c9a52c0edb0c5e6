#include "tests/support/app/character_limit_probe.h"

#include "app/common/characters.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace brevanta::test {

namespace {

void key(QLineEdit &field, Qt::Key code, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(field.window()->windowHandle(), code, modifiers);
}

void paste(QLineEdit &field, const QString &text)
{
    QApplication::clipboard()->setText(text);
    key(field, Qt::Key_V, Qt::ControlModifier);
}

void replaceAll(QLineEdit &field, const QString &text)
{
    key(field, Qt::Key_A, Qt::ControlModifier);
    paste(field, text);
}

void check(QLineEdit &field, int limit, const std::function<void(const QString &)> &agrees, LimitCounts counts)
{
    const QString shown = field.text();
    EXPECT_LE(counts == LimitCounts::Utf16Units ? shown.size() : characterCount(shown), limit);
    EXPECT_FALSE(!shown.isEmpty() && shown.back().isHighSurrogate()) << "a pair split at the cut";
    agrees(shown);
}

} // namespace

void typeAndPastePastLimit(QLineEdit &field, int limit, const std::function<void(const QString &shown)> &agrees,
                           LimitCounts counts)
{
    QWidget &window = *field.window();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The window's keys go to its focus widget.
    field.setFocus();
    ASSERT_EQ(window.focusWidget(), &field);

    // Typing past the limit.
    replaceAll(field, QString(limit - 2, QLatin1Char('a')));
    for (const char typed : {'b', 'c', 'd', 'e'})
        QTest::keyClick(window.windowHandle(), typed);
    EXPECT_EQ(field.text(), QString(limit - 2, QLatin1Char('a')) + QStringLiteral("bc"));
    check(field, limit, agrees, counts);

    // A paste into the full field, in its middle: nothing goes in, the tail and the typing's undo stay.
    key(field, Qt::Key_Home);
    key(field, Qt::Key_Right);
    const QString full = field.text();
    paste(field, QStringLiteral("XYZ"));
    EXPECT_EQ(field.text(), full);
    check(field, limit, agrees, counts);
    key(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(field.text().startsWith(QString(limit - 2, QLatin1Char('a')))) << field.text().toStdString();
    EXPECT_LT(field.text().size(), full.size()) << "the typing is undone";
    check(field, limit, agrees, counts);

    // A paste cut at the limit between two emoji, never inside one: one unit short, none goes in.
    const QString smiles = QString(limit - 1, QLatin1Char('e')) + QStringLiteral("😀😀😀");
    replaceAll(field, smiles);
    const QString fitting = counts == LimitCounts::Utf16Units ? QString() : QStringLiteral("😀");
    EXPECT_EQ(field.text(), QString(limit - 1, QLatin1Char('e')) + fitting);
    check(field, limit, agrees, counts);

    // A paste into the middle of a shorter text: its end is cut, the text after the cursor stays.
    replaceAll(field, QStringLiteral("хвост"));
    key(field, Qt::Key_Home);
    paste(field, QString(limit, QLatin1Char('z')));
    EXPECT_EQ(field.text(), QString(limit - 5, QLatin1Char('z')) + QStringLiteral("хвост"));
    check(field, limit, agrees, counts);
}

} // namespace brevanta::test
