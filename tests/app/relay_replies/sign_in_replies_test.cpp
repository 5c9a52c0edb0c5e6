#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "app/studio/network_pages/identity_login_card.h"
#include "tests/support/app/wait_until.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>

#include <algorithm>

namespace brevanta::test {
namespace {

// The texts a card shows, in the order it lays them out.
QStringList shownTexts(const QWidget &card)
{
    QStringList texts;
    for (const QLabel *label : card.findChildren<QLabel *>())
        texts.append(label->text());
    for (const QPushButton *button : card.findChildren<QPushButton *>())
        texts.append(button->text());
    return texts;
}

// The sign-in methods and this account's linked ones, as the card of sign-in methods on the
// network page shows them once the relay answered: the card draws whatever came, offers only the
// methods the relay plainly offers, and its line of linked methods always shows a count as a
// whole number.
class SignInReplyTest : public RelayReplyTest
{
protected:
    void showSignInMethods(const char *route)
    {
        static const QRegularExpression methodsLine(
            QRegularExpression::anchoredPattern(QStringLiteral("Google: (не )?привязан · Ключей доступа: \\d+")));
        eachReply(relayReplyRow("GET", route), [&](const ReplyVariant *variant) {
            IdentityLoginCard card(link);
            QSignalSpy read(&card.model(), &IdentityLoginCardModel::changed);
            ASSERT_TRUE(waitUntil([&] { return read.count() > 0; })) << "the card reads the methods";
            const QStringList texts = shownTexts(card);
            const QStringList lines = texts.filter(QStringLiteral("Google: "));
            for (const QString &line : lines)
                EXPECT_TRUE(methodsLine.match(line).hasMatch()) << "a line of linked methods as shown: " << line.left(200).toStdString();
            if (!variant) {
                EXPECT_TRUE(texts.contains(QStringLiteral("Привязать Google")));
                EXPECT_TRUE(texts.contains(QStringLiteral("Добавить ключ доступа")));
                EXPECT_EQ(lines, QStringList{QStringLiteral("Google: привязан · Ключей доступа: 2")});
            }
        });
    }
};

TEST_F(SignInReplyTest, TheOfferedMethods) { showSignInMethods("/api/auth/methods"); }
TEST_F(SignInReplyTest, TheLinkedMethods) { showSignInMethods("/api/auth/account"); }

// A new account: whatever the relay answers, the registration ends done or failed with a Russian text.
TEST_F(RelayReplyTest, TheRegistration)
{
    eachReply(relayReplyRow("POST", "/api/register"), [&](const ReplyVariant *variant) {
        const bool registered = succeedsOrFailsInRussian(
            [&] { runTask(link.registerAccount(QStringLiteral("anna"), QStringLiteral("долгий-пароль"))); });
        EXPECT_TRUE(registered || variant) << "the valid reply registers the account";
    });
}

// The sign-out: it ends signed out or failed with a Russian text, and a failed one keeps the sign-in.
TEST_F(RelayReplyTest, TheSignOut)
{
    eachReply(relayReplyRow("POST", "/api/logout"), [&](const ReplyVariant *variant) {
        const bool signedOut = succeedsOrFailsInRussian([&] { runTask(link.logout()); });
        EXPECT_TRUE(signedOut || variant) << "the valid reply signs out";
        EXPECT_NE(link.signedIn(), signedOut);
        EXPECT_FALSE(link.loggingOut());
    });
}

} // namespace
} // namespace brevanta::test
