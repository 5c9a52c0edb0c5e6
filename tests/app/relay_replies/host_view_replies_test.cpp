#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "app/studio/network_pages/account_controls_model.h"
#include "tests/support/app/wait_until.h"

#include <QSignalSpy>

namespace brevanta::test {
namespace {

// The view of a computer's agent account as the account controls of "Моя сеть" show it: the line
// of the account shows the plan only as the text the relay sent, and an account the view does not
// hold as an object shows as not confirmed.
TEST_F(RelayReplyTest, TheHostViewOfTheAccount)
{
    eachReply(relayReplyRow("GET", "/api/hosts/*/view"), [&](const ReplyVariant *variant) {
        runTask(link.refresh());
        AccountControlsModel controls(link, [](QString) -> QCoro::Task<bool> { co_return false; });
        QSignalSpy read(&controls, &AccountControlsModel::changed);
        ASSERT_TRUE(waitUntil([&] { return read.count() > 0; })) << "the controls read the view";
        const QString line = controls.accountLine();
        const Json account = controls.account();
        const Json *email = jsonMember(account, "email");
        const Json *plan = jsonMember(account, "plan");
        if (email && email->is_string()) {
            const QString planText = plan && plan->is_string() ? QString::fromStdString(plan->get<std::string>())
                                                               : QStringLiteral("план не указан");
            EXPECT_EQ(line, QString::fromStdString(email->get<std::string>()) + QStringLiteral(" · ") + planText)
                << "the plan is shown as the text sent, or as not named";
        } else {
            EXPECT_EQ(line, QStringLiteral("Аккаунт не подтверждён"));
        }
        controls.notes();
        controls.deviceCode();
        if (!variant) {
            EXPECT_EQ(line, QStringLiteral("anna@example.org · plus"));
        }
    });
}

} // namespace
} // namespace brevanta::test
