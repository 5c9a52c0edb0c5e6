#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "app/common/programs.h"
#include "app/network/identity_login.h"
#include "app/studio/network_pages/identity_login_card_model.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"

#include <QFile>

namespace brevanta::test {
namespace {

const QString linkedText = QStringLiteral("Способ входа привязан. Устройства и права не изменены.");

QCoro::Task<std::optional<QString>> accountPassword()
{
    co_return QStringLiteral("долгий-пароль");
}

QCoro::Task<std::optional<PasswordChangeAnswer>> newPassword(bool)
{
    co_return PasswordChangeAnswer{QStringLiteral("долгий-пароль"), QStringLiteral("новый-пароль-1"),
                                   QStringLiteral("новый-пароль-1")};
}

// The card of sign-in methods of this signed-in computer, whose Google button links Google to
// the account through the relay's browser flow: the flow is opened, its page shown in the
// browser (a fake opener that notes the address), and its result polled until it comes or the
// flow ends. Each case starts with no flow left over, as after a cancel.
class BrowserFlowReplyTest : public RelayReplyTest
{
protected:
    BrowserFlowReplyTest()
    {
        const auto script = data / "xdg-open";
        writeText(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (data / "opened").string() + "'\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        Programs::setOverride(QStringLiteral("xdg-open"), qpath(script));
        rewriteReplies([this](const RelayReplyRow &, const RelayRequest &, QByteArray body) {
            return body.replace("@base@", relay.baseUrl().toString().toUtf8())
                .replace("1700000010", QByteArray::number(clock.wallMs() / 1000 + 10));
        });
    }

    ~BrowserFlowReplyTest() override { Programs::clearOverride(QStringLiteral("xdg-open")); }

    // Runs `task`, moving time on whenever the flow waits between two polls.
    void runPolling(QCoro::Task<> task)
    {
        bool finished = false;
        auto driver = [](QCoro::Task<> inner, bool &done) -> QCoro::Task<> {
            try {
                co_await std::move(inner);
            } catch (const std::exception &thrown) {
                ADD_FAILURE() << "an exception would reach the event loop: " << thrown.what();
            }
            done = true;
        }(std::move(task), finished);
        while (!finished) {
            ASSERT_TRUE(waitUntil([&] { return finished || clock.timerDueWithin(IdentityLogin::pollDelay); }));
            if (!finished)
                clock.advance(IdentityLogin::pollDelay);
        }
    }

    // Presses "Привязать Google" once; true when the card then shows Google linked. Whatever
    // else came, the card shows a Russian text and is ready for the next press.
    bool linkGoogle()
    {
        IdentityLoginCardModel card(link, accountPassword, newPassword);
        runPolling(card.begin(QStringLiteral("google")));
        const QString shown = card.message().value_or(card.status().value_or(QString()));
        EXPECT_TRUE(inRussian(shown)) << "what the card shows: " << shown.left(200).toStdString();
        EXPECT_FALSE(card.flowBusy());
        QFile::remove(card.flow().journal());
        return card.status() == linkedText;
    }

    // The addresses the browser was asked to open so far.
    QStringList opened() const
    {
        return QString::fromStdString(readText(data / "opened")).split(u'\n', Qt::SkipEmptyParts);
    }

    QString browserPage() const
    {
        return relay.baseUrl().toString() + QStringLiteral("api/auth/browser/") + browserFlowId + QStringLiteral("?state=s1");
    }

    static Json replyOf(const ReplyVariant *variant, const RelayReplyRow &row)
    {
        return variant ? Json::parse(variant->bytes, nullptr, false) : row.valid;
    }

    // Whether `reply` kept the member `key` of `row`'s valid reply as it was.
    static bool kept(const Json &reply, const RelayReplyRow &row, const char *key)
    {
        return reply.is_object() && reply.value(key, Json()) == row.valid.at(key);
    }
};

// A flow the relay opens in any other shape is never shown in the browser at another address,
// and never links anything without the flow's own id and key.
TEST_F(BrowserFlowReplyTest, TheOpenedFlow)
{
    const RelayReplyRow &row = relayReplyRow("POST", "/api/auth/flows");
    eachReply(row, [&](const ReplyVariant *variant) {
        const bool linked = linkGoogle();
        const Json reply = replyOf(variant, row);
        if (linked) {
            EXPECT_TRUE(kept(reply, row, "flow_id") && kept(reply, row, "result_key")) << "linked through a flow not its own";
        }
        EXPECT_TRUE(linked || variant) << "the valid flow links Google";
    });
    const QStringList addresses = opened();
    ASSERT_FALSE(addresses.isEmpty());
    for (const QString &address : addresses)
        EXPECT_EQ(address, browserPage()) << "the browser opened another address";
}

// The polls of the flow, its acknowledgement and a cancel: only a complete result sealed for
// this flow links Google; anything else ends the flow failed or at its end.
TEST_F(BrowserFlowReplyTest, TheFlowsResult)
{
    const RelayReplyRow &row = relayReplyRow("POST", "/api/auth/flows/*/*");
    eachReply(row, [&](const ReplyVariant *variant) {
        const bool linked = linkGoogle();
        const Json reply = replyOf(variant, row);
        if (linked) {
            EXPECT_TRUE(kept(reply, row, "flow_id") && kept(reply, row, "phase") && kept(reply, row, "encrypted_result"))
                << "linked on a result that is not this flow's";
        }
        EXPECT_TRUE(linked || variant) << "the valid result links Google";
    });
}

// The change of the account's password is shown done only when the relay confirms it.
TEST_F(BrowserFlowReplyTest, ThePasswordChange)
{
    const RelayReplyRow &row = relayReplyRow("POST", "/api/auth/password");
    eachReply(row, [&](const ReplyVariant *variant) {
        IdentityLoginCardModel card(link, accountPassword, newPassword);
        runTask(card.passwordChange());
        const bool changed = card.status() == IdentityLoginCardModel::changedText;
        const Json reply = replyOf(variant, row);
        EXPECT_EQ(changed, reply.is_object() && reply.value("changed", Json()) == true);
        if (!changed) {
            EXPECT_TRUE(card.message() && inRussian(*card.message()));
        }
    });
}

} // namespace
} // namespace brevanta::test
