#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "app/common/json_members.h"
#include "app/wake/frozen_wake_requests.h"
#include "app/network/link_resources.h"
#include "app/wake/remote_wake_client.h"
#include "app/wake/vault_wake_journal.h"
#include "tests/app/wake/scripted_power_tools.h"
#include "tests/app/wake/scripted_wake_link.h"
#include "tests/support/app/paired_devices.h"
#include "tests/support/app/wake_machine.h"

#include <memory>

namespace brevanta::test {
namespace {

// The requesting side of wake on the fixture's link: its relay calls go to the relay double, its
// records stay in memory and the test answers its device actions.
class RelayWakeClientLink final : public WakeClientLink
{
public:
    explicit RelayWakeClientLink(NetworkLink &link) : m_link(link) {}

    RelayClient &relay() override { return m_link; }
    JsonArray devices() const override { return m_link.devices(); }
    std::unique_ptr<PowerJournal> journal(QString) override { return std::make_unique<MemoryWakeJournal>(records); }
    WakeDeviceActions &actions() override { return scripted; }
    QCoro::Task<Json> inspect() override { co_return Json{{"interfaces", Json::array({"eth0"})}}; }
    void registerAccountGuard(const void *, std::function<bool()>) override {}
    void unregisterAccountGuard(const void *) override {}

    ScriptedWakeActions scripted;
    std::map<QString, Json> records;

private:
    NetworkLink &m_link;
};

// Computer h1, asleep, whose owner permits waking it; the requester dev1 finds no mediator.
class WakeReplyTest : public RelayReplyTest
{
protected:
    WakeReplyTest()
    {
        wakeLink->scripted.keys[QStringLiteral("h1")] = TestDeviceKey('1').publicKey();
        wakeLink->scripted.answer = [](const ScriptedWakeActions::Call &call) {
            if (call.action == "power.inspect")
                return Json{{"configuration", wakeConfiguration.toStdString()}};
            if (call.action == "power.offer")
                return Json{{"configuration", wakeConfiguration.toStdString()}, {"offer_proof", {{"body", "o"}, {"signature", "s"}}}};
            return Json{{"profiles", Json::array()}};
        };
    }

    void TearDown() override
    {
        client.reset();
        RelayReplyTest::TearDown();
    }

    std::shared_ptr<RelayWakeClientLink> wakeLink = std::make_shared<RelayWakeClientLink>(link);
    std::unique_ptr<RemoteWakeClient> client = std::make_unique<RemoteWakeClient>(wakeLink);
};

// The check a person starts from the power menu reads the owner's permission from the relay: one
// it cannot verify ends the check failed in Russian before any route is looked for, and the valid
// one lets it go on to the routes (none here).
TEST_F(WakeReplyTest, TheOwnersPermissionOfACheck)
{
    eachReply(relayReplyRow("GET", "/api/wake-permission/*"), [&](const ReplyVariant *variant) {
        wakeLink->scripted.calls.clear();
        QString failure;
        const bool prepared = succeedsOrFailsInRussian([&] {
            try {
                runTask(client->prepare(QStringLiteral("h1")));
            } catch (const Failure &failed) {
                failure = failed.message();
                throw;
            }
        });
        EXPECT_FALSE(prepared) << "no route answers, so no check is ever ready";
        if (!variant) {
            EXPECT_EQ(failure, RemoteWakeClient::noMediator);
        } else if (failure != RemoteWakeClient::noMediator) {
            EXPECT_TRUE(wakeLink->scripted.of(QStringLiteral("power.routes")).empty()) << "routes looked for on an unverified permission";
        }
    });
}

// "Проверить доставку" of a saved wake request asks the relay what became of it: the person reads
// a Russian text, and the request is resolved only on a state the relay named for this very
// request; a state that is no text or says nothing leaves it waiting.
TEST_F(WakeReplyTest, TheStateOfASavedRequest)
{
    eachReply(relayReplyRow("GET", "/api/wake-task-status/*"), [&](const ReplyVariant *variant) {
        wakeLink->records.clear();
        const MemoryWakeJournal records(wakeLink->records);
        runTask(FrozenWakeRequests(records).freeze(QStringLiteral("wake-cmd-1"), QStringLiteral("h1"),
                                                   Json{{"text", "включи"}}, clock.wallMs()));
        QString told;
        const bool answered = succeedsOrFailsInRussian([&] { told = runTask(client->reconcile(QStringLiteral("wake-cmd-1"))); });
        const bool resolved = runTask(FrozenWakeRequests(records).pending()).empty();
        const Json reply = variant ? Json::parse(variant->bytes, nullptr, false) : relayReplyRow("GET", "/api/wake-task-status/*").valid;
        const Json *state = jsonMember(reply, "state");
        const bool named = state && state->is_string() && !state->get<std::string>().empty() && *state != "unknown";
        if (answered) {
            EXPECT_TRUE(inRussian(told)) << told.toStdString();
            EXPECT_LE(told.size(), 200) << "the text a person reads holds the relay's whole value";
        }
        EXPECT_EQ(resolved, answered && named);
        if (!variant) {
            EXPECT_EQ(told, "Запрос принят. Состояние: running. Повторного выполнения не было.");
        }
    });
}

// Computer "med" of the same network, whose broker signs the owner's wake permission.
class WakePublicationReplyTest : public RelayReplyTest
{
protected:
    static QCoro::Task<Json> signing(Json request)
    {
        co_return Json{{"signed", TestDeviceKey('m').sign(request.at("resource_result"))}};
    }

    PowerHostTools tools()
    {
        PowerHostTools scripted = scriptedPowerTools(keys, settings);
        scripted.broker = [](Json request) { return signing(std::move(request)); };
        return scripted;
    }

    Json record()
    {
        const VaultWakeJournal journal(computer.link.deviceVault(), wakeScope(computer.link.relayBaseUrl().toString(),
                                                                              QStringLiteral("net1"), QStringLiteral("med")));
        return runTask(journal.read(QStringLiteral("owner-permission-v2")));
    }

    Computer computer{relay, clock, "med"};
    WakeMachine machine{"127.0.0.10", "02:00:00:00:00:10", "255.0.0.0"};
    std::map<QString, QString> keys;
    Json settings{{"wake_enabled", true}};
    RemoteWakeHost host{wakeHostLink(computer.link), tools(), machine.system()};
};

// The owner's permission is published only when the relay says it saved this very generation:
// any other reply leaves it waiting to be posted again, and the next valid reply takes it.
TEST_F(WakePublicationReplyTest, TheSavedPermission)
{
    eachReply(relayReplyRow("POST", "/api/wake-permission"), [&](const ReplyVariant *variant) {
        const bool published = runTask(host.publishPermission());
        const Json saved = record();
        ASSERT_TRUE(saved.is_object());
        EXPECT_TRUE(saved.at("signed").is_object());
        EXPECT_EQ(saved.at("pending"), !published) << "a publication the relay did not confirm is journaled as done";
        if (!variant) {
            EXPECT_TRUE(published);
        }
    });
}

} // namespace
} // namespace brevanta::test
