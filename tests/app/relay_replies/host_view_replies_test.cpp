#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "app/studio/network_pages/account_controls_model.h"
#include "tests/support/app/wait_until.h"

#include <QFile>
#include <QSignalSpy>

#include <algorithm>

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

// Whether `reply`, the relay's jobs, lists the job of command cmd1 in `state`, a text.
bool listsCommandState(const Json &reply, const QString &state)
{
    const Json *items = jsonMember(reply, "items");
    if (!items || !items->is_array())
        return false;
    return std::any_of(items->begin(), items->end(), [&state](const Json &job) {
        const Json *command = jsonMember(job, "command_id");
        const Json *given = jsonMember(job, "state");
        return command && *command == "cmd1" && given && given->is_string() && given->get<std::string>() == state.toStdString();
    });
}

// An account switch sent to the computer and not yet settled, followed on the relay's jobs: the
// command leaves its pending state only for a state the relay gave its job as a text, and is
// otherwise asked about again.
TEST_F(RelayReplyTest, TheJobsFollowingAnAccountSwitch)
{
    eachReply(relayReplyRow("GET", "/api/jobs"), [&](const ReplyVariant *variant) {
        runTask(link.refresh());
        QFile journal(link.profileDirectory() + QStringLiteral("/account-command.json"));
        ASSERT_TRUE(journal.open(QIODevice::WriteOnly | QIODevice::Truncate));
        journal.write(R"({"command_id":"cmd1","host_id":"dev1","action":"account_switch","state":"accepted"})");
        journal.close();
        AccountControlsModel controls(link, [](QString) -> QCoro::Task<bool> { co_return false; });
        QSignalSpy read(&controls, &AccountControlsModel::changed);
        ASSERT_TRUE(waitUntil([&] { return read.count() > 0; })) << "the controls read the jobs";
        ASSERT_TRUE(controls.commandState().has_value());
        const QString state = *controls.commandState();
        if (!controls.pending()) {
            const Json reply = variant ? Json::parse(variant->bytes, nullptr, false) : relayReplyRow("GET", "/api/jobs").valid;
            EXPECT_TRUE(listsCommandState(reply, state)) << "a settled state the relay did not give: " << state.left(200).toStdString();
        }
        if (!variant) {
            EXPECT_EQ(state, QStringLiteral("completed"));
        }
    });
}

} // namespace
} // namespace brevanta::test
