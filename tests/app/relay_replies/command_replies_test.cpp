#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "app/common/json_members.h"
#include "app/relay/relay_path.h"
#include "app/studio/conversation/desktop_shared_conversation_model.h"
#include "app/studio/network_pages/account_controls_model.h"
#include "app/studio/remote_control/phone_controls_model.h"
#include "app/studio/remote_control/phone_screen_values.h"
#include "app/studio/remote_control/phone_task_stop_model.h"
#include "tests/support/app/unavailable_phone_wake.h"
#include "tests/support/app/wait_until.h"

#include <QFile>
#include <QSignalSpy>
#include <QUrlQuery>

#include <algorithm>
#include <memory>

namespace brevanta::test {
namespace {

// The view of conversation `id` of computer dev2 on folder `selected`, as the relay gives it.
Json conversationView(const std::string &id, const std::string &selected)
{
    return Json{{"conversation_id", id}, {"host_id", "dev2"}, {"selected_id", selected}, {"thread_id", "th-1"},
                {"online", true},        {"project_selection", true},
                {"projects", Json::array({{{"id", "p1"}, {"name", "Проект"}}, {{"id", "p2"}, {"name", "Второй"}}})}};
}

// The reply a case answers with, read as the link reads it; discarded when it is no JSON.
Json readReply(const ReplyVariant *variant, const Json &valid)
{
    if (!variant)
        return valid;
    try {
        return parseJson(variant->bytes, variant->bytes.size() + 1);
    } catch (const ValidationFailure &) {
        return Json(Json::value_t::discarded);
    }
}

// Whether each of `keys` of `reply` is a text.
bool texts(const Json &reply, std::initializer_list<const char *> keys)
{
    return std::all_of(keys.begin(), keys.end(), [&reply](const char *key) { return jsonMemberAs<QString>(reply, key).has_value(); });
}

// The remote control of this device over computer dev2 of the account, online and listed first,
// whose conversation c1 on folder p1 is the shared one; its running job job2 waits for an answer.
// Only the routes a case changes answer otherwise than these.
class StudioCommandReplyTest : public RelayReplyTest
{
protected:
    StudioCommandReplyTest()
    {
        rewriteReplies([](const RelayReplyRow &row, const RelayRequest &request, QByteArray body) {
            if (row.method != "GET")
                return body;
            if (row.pattern == "/api/devices") {
                Json devices = relayDeviceList();
                devices.insert(devices.begin(), Json{{"id", "dev2"}, {"name", "Второй"}, {"trusted", true}, {"kind", "host"},
                                                     {"lifecycle_generation", 0}, {"online", true}});
                return QByteArray::fromStdString(devices.dump());
            }
            if (row.pattern == "/api/conversations/*" && request.path.endsWith(QStringLiteral("/resolve"))) {
                const QString folder = QUrlQuery(request.query).queryItemValue(QStringLiteral("project_id"));
                return QByteArray::fromStdString(conversationView("c2", folder.toStdString()).dump());
            }
            if (row.pattern == "/api/conversations/*")
                return QByteArray::fromStdString(conversationView("c1", "p1").dump());
            if (row.pattern == "/api/jobs") {
                const Json job{{"id", "job2"}, {"command_id", "cmd2"}, {"host_id", "dev2"}, {"state", "running"}};
                return QByteArray::fromStdString(Json{{"items", {job}}}.dump());
            }
            return body;
        });
    }

    void TearDown() override
    {
        if (m_phone)
            m_phone->dispose();
        m_phone.reset();
        RelayReplyTest::TearDown();
    }

    // A new remote-control screen's model once its first pass ended, remembering no earlier choice.
    PhoneControlsModel &startedPhone()
    {
        if (m_phone)
            m_phone->dispose();
        QFile::remove(link.profileDirectory() + QStringLiteral("/phone-selection.json"));
        m_phone = std::make_unique<PhoneControlsModel>(link, wake, []() -> QCoro::Task<std::optional<QString>> {
            co_return std::nullopt;
        });
        m_phone->start();
        idle();
        return *m_phone;
    }

    void idle() { EXPECT_TRUE(waitUntil([this] { return !m_phone->refreshing(); })); }

    // What the screen shows of the model: every message in Russian, and a computer only by an id
    // that may name a relay path.
    void expectShownSoundly() const
    {
        const PhoneScreenValues values = phoneScreenValues(*m_phone, true, QSize(600, 800));
        EXPECT_EQ(values.chosenComputer.has_value(), m_phone->host() == QStringLiteral("dev2"));
        for (const std::optional<QString> &text : {m_phone->status(), m_phone->connectionError(), m_phone->otherDeviceNote()}) {
            if (text) {
                EXPECT_TRUE(inRussian(*text)) << text->left(300).toStdString();
            }
        }
        if (m_phone->host()) {
            EXPECT_TRUE(validRelayId(*m_phone->host())) << m_phone->host()->left(300).toStdString();
        }
        if (m_phone->conversation()) {
            EXPECT_TRUE(validRelayId(*m_phone->conversation())) << m_phone->conversation()->left(300).toStdString();
        }
    }

    UnavailablePhoneWake wake;

private:
    std::unique_ptr<PhoneControlsModel> m_phone;
};

// The shared conversation a remote control and the studio take from the relay: taken only with
// its conversation, computer and folder as texts, the computer's an id fit for a relay path.
TEST_F(StudioCommandReplyTest, TheSharedConversation)
{
    const RelayReplyRow &row = relayReplyRow("GET", "/api/conversations/current");
    eachReply(row, [&](const ReplyVariant *variant) {
        const Json reply = readReply(variant, row.valid);
        PhoneControlsModel &phone = startedPhone();
        expectShownSoundly();
        if (phone.conversation() == QStringLiteral("c1")) {
            EXPECT_TRUE(texts(reply, {"conversation_id", "host_id", "selected_id"})) << "a conversation taken from a partial view";
        }

        DesktopSharedConversationModel studio(link, [] { return true; }, [] { return true; });
        runTask(studio.requestShared());
        ASSERT_TRUE(waitUntil([&] { return !studio.inspecting(); }));
        EXPECT_EQ(studio.sharedInFront(), texts(reply, {"conversation_id", "host_id"}));
        if (!variant) {
            EXPECT_EQ(phone.conversation(), QStringLiteral("c1"));
            EXPECT_EQ(phone.host(), QStringLiteral("dev2"));
            EXPECT_EQ(phone.project(), QStringLiteral("p1"));
            EXPECT_EQ(phone.selectionRevision(), 7);
            EXPECT_EQ(phone.connectionError(), std::nullopt);
        }
    });
}

// Another folder chosen on the remote control: the computer is asked to open it, and the
// conversation found for it is announced as the shared choice. A failed step shows in Russian;
// the revision the relay confirms is taken only as an integer.
TEST_F(StudioCommandReplyTest, TheChoiceOfAnotherFolder)
{
    for (const char *pattern : {"/api/commands", "/api/conversations/*/select"}) {
        const RelayReplyRow &row = relayReplyRow("POST", pattern);
        eachReply(row, [&](const ReplyVariant *variant) {
            PhoneControlsModel &phone = startedPhone();
            ASSERT_EQ(phone.conversation(), QStringLiteral("c1"));
            runTask(phone.chooseDirectory(QStringLiteral("p2")));
            idle();
            expectShownSoundly();
            const Json reply = readReply(variant, row.valid);
            if (row.pattern == "/api/conversations/*/select" && !phone.selectionPending()) {
                const std::optional<std::int64_t> given = jsonMemberAs<std::int64_t>(reply, "selection_revision");
                EXPECT_EQ(phone.selectionRevision(), given.value_or(7));
            }
            if (row.pattern == "/api/commands" && !phone.switching()) {
                ASSERT_TRUE(phone.status().has_value()) << "the folder's command ended unseen";
                EXPECT_TRUE(phone.status()->startsWith(QStringLiteral("Не подтверждено открытие папки"))) << phone.status()->toStdString();
            }
            if (!variant) {
                EXPECT_TRUE(phone.switching()) << "the computer's answer is awaited";
                EXPECT_EQ(phone.conversation(), QStringLiteral("c2"));
                EXPECT_EQ(phone.selectionRevision(), 8);
                EXPECT_EQ(phone.status(), std::nullopt);
            }
        });
    }
}

// A task sent to the shared conversation: it leaves the composer once the relay took it, and
// otherwise stays there with a Russian text.
TEST_F(StudioCommandReplyTest, TheTaskSentToTheConversation)
{
    eachReply(relayReplyRow("POST", "/api/conversations/*/commands"), [&](const ReplyVariant *variant) {
        PhoneControlsModel &phone = startedPhone();
        phone.setComposerText(QStringLiteral("Почини тесты"));
        runTask(phone.send());
        idle();
        expectShownSoundly();
        EXPECT_FALSE(phone.sending());
        if (phone.composerText().isEmpty()) {
            EXPECT_EQ(phone.status(), std::nullopt);
        } else {
            EXPECT_TRUE(phone.status().has_value()) << "a task neither sent nor failed";
        }
        if (!variant) {
            EXPECT_TRUE(phone.composerText().isEmpty());
        }
    });
}

// The answer to the running job's request and its stop, as the screen's sheet and stop button
// send them: a stop is shown requested only once the relay took it, else as to be checked.
TEST_F(StudioCommandReplyTest, TheAnswerAndTheStopOfTheRunningJob)
{
    eachReply(relayReplyRow("POST", "/api/jobs/*/reply"), [&](const ReplyVariant *variant) {
        PhoneControlsModel &phone = startedPhone();
        runTask(phone.answerRequest(QStringLiteral("job2"), QStringLiteral("5"), true));
        idle();
        expectShownSoundly();
        if (!variant) {
            EXPECT_EQ(phone.status(), std::nullopt);
        }
    });
    eachReply(relayReplyRow("POST", "/api/jobs/*/stop"), [&](const ReplyVariant *variant) {
        PhoneControlsModel &phone = startedPhone();
        PhoneTaskStopModel stop([&phone](QString job) { return phone.stopJob(std::move(job)); }, [&phone] { return phone.refresh(); });
        stop.setInputs(QStringLiteral("job2"), true);
        runTask(stop.press());
        idle();
        expectShownSoundly();
        EXPECT_TRUE(inRussian(stop.label()) && inRussian(stop.toolTip()));
        if (!variant) {
            EXPECT_EQ(stop.toolTip(), QStringLiteral("Запрос отправлен. Ждём подтверждения остановки Codex"));
        }
    });
}

// An account switch sent from the account controls of "Моя сеть": the command is followed as
// pending unless the relay answered it with a state as a text, and that state is what the card
// and its journal keep.
TEST_F(StudioCommandReplyTest, TheAccountSwitchSentToTheComputer)
{
    const RelayReplyRow &row = relayReplyRow("POST", "/api/commands");
    eachReply(row, [&](const ReplyVariant *variant) {
        QFile::remove(link.profileDirectory() + QStringLiteral("/account-command.json"));
        runTask(link.refresh());
        AccountControlsModel controls(link, [](QString) -> QCoro::Task<bool> { co_return true; });
        QSignalSpy read(&controls, &AccountControlsModel::changed);
        ASSERT_TRUE(waitUntil([&] { return read.count() > 0; })) << "the controls read the computer";
        runTask(controls.act(QStringLiteral("account_switch")));
        ASSERT_TRUE(waitUntil([&] { return !controls.busy(); }));
        if (controls.error()) {
            EXPECT_TRUE(inRussian(*controls.error())) << controls.error()->left(300).toStdString();
        }
        const Json reply = readReply(variant, row.valid);
        const std::optional<QString> given = jsonMemberAs<QString>(reply, "state");
        ASSERT_TRUE(controls.commandState().has_value());
        if (!controls.pending() && *controls.commandState() != QStringLiteral("not sent")) {
            EXPECT_TRUE(given && !given->isEmpty()) << "a settled state the relay did not give";
            EXPECT_EQ(controls.commandState(), given);
        }
        if (!variant) {
            EXPECT_EQ(controls.commandState(), QStringLiteral("queued"));
        }
    });
}

} // namespace
} // namespace brevanta::test
