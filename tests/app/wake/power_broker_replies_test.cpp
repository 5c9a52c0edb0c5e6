/*
 * Checks that a power action between two simulated devices goes ahead only on a proper reply from
 * the mediator's broker. The fixture plays the relay: a posted action is recorded and handed to
 * the executing device, whose reply is stored by command id and returned when the asker polls for
 * it. Each test names one broker operation for driveBrokerOp, asks for routes in the direction
 * that uses it, and judges the changed reply, the outcome and what was posted or journaled.
 */
#include "app/resources/device_resources.h"
#include "tests/app/trust/broker_reply_driver.h"
#include "tests/app/wake/wake_fakes.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wake_simulation.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace brevanta::test {
namespace {

// The computer "med" and the control "req" of net1, which know each other only through the
// owner's power membership: a power action between them is signed, admitted and answered by the
// mediator broker's power ops, whose replies are taken apart.
class PowerBrokerRepliesTest : public ::testing::Test
{
protected:
    PowerBrokerRepliesTest()
    {
        world.routeResourceActions();
        // Both devices get both settings, because the tests ask in either direction. The settings
        // are loaded first so that the other values are kept.
        for (DeviceResources *resources : {&world.mediatorResources, &world.requesterResources}) {
            Json settings = runTask(resources->local().settings());
            settings["power_network_enabled"] = true;
            settings["wake_mediator"] = true;
            runTask(resources->local().save(settings));
        }
        // The relay hands a posted action to its target from the device that signed it, and
        // keeps what each device posted.
        world.relay.route("POST", "/api/resource-actions", [this](const RelayRequest &request) {
            const Json packet = request.json();
            const QString host = packet.at("host_id").get<QString>();
            const QString id = packet.at("command_id").get<QString>();
            const std::string &intent = packet.at("intent").get_ref<const std::string &>();
            // The sender comes from the intent itself, so the frame names the device that the
            // intent states.
            const Json sender = parseJson(intent, intent.size()).at("sender");
            // Recorded before delivery, so a packet counts as posted even if the executor then
            // refuses it.
            posted[sender.get<std::string>()].push_back(packet);
            DeviceResources &executor = host == QLatin1String("req") ? world.requesterResources : world.mediatorResources;
            const Json frame{{"type", "resource_command"},   {"job_id", 7},
                             {"sender_id", sender},          {"command_id", id.toStdString()},
                             {"project_id", "resource-native-v1"}, {"full_access", false},
                             {"security", packet.at("security")},  {"text", packet.at("intent")}};
            // The reply may arrive after this route has answered, so the callback keeps its own
            // copy of the id. A later reply for the same command replaces the earlier one.
            executor.receive(frame, [this, id](Json reply) { jobStates[id] = std::move(reply); });
            return RelayReply::json({{"id", ("job-" + id).toStdString()}});
        });
        world.relay.route("GET", "/api/resource-actions/*", [this](const RelayRequest &request) {
            const auto found = jobStates.find(request.captures.value(0));
            // Until the executor has replied, the asker is told that the job is queued.
            if (found == jobStates.end())
                return RelayReply::json({{"state", "queued"}});
            return RelayReply::json({{"state", found->second.at("state")}, {"detail", found->second.at("detail")}});
        });
    }

    // The routes of `to` as `from` asks for them, to what its asker is shown.
    void askRoutes(DeviceResources &from, const QString &to)
    {
        // Kept in a member so that the checks can print what the asker saw when they fail.
        shown = world.run(from.request(to, QStringLiteral("power.routes"), Json::object()));
    }

    // Whatever the mediator posted carries a signed intent.
    void expectPostedSigned()
    {
        // If nothing was posted, the loop has nothing to judge and the check passes: holding an
        // action back is an acceptable result.
        for (const Json &packet : posted["med"]) {
            bool signedIntent = false;
            // A packet whose security field is missing, not a string or not JSON throws here. It
            // then counts as unsigned instead of ending the test.
            try {
                const std::string &security = packet.at("security").get_ref<const std::string &>();
                signedIntent = LinuxSecurityIngress::isSignedRecord(parseJson(security, security.size()));
            } catch (const std::exception &) {
            }
            EXPECT_TRUE(signedIntent) << "posted on: " << packet.dump().substr(0, 300);
        }
        // Emptied so that the next check judges only packets posted after this one.
        posted.clear();
    }

    // The mediator's journal holds an action done only with its signed result.
    void expectJournaledSigned()
    {
        const std::filesystem::path folder = (world.mediatorResources.local().root() + "/actions").toStdString();
        // Without a folder no action was journaled, so there is nothing to check.
        if (!std::filesystem::is_directory(folder))
            return;
        for (const std::filesystem::directory_entry &entry : std::filesystem::directory_iterator(folder)) {
            const Json record = readJsonFile(entry.path());
            // Either sign of completion is enough to demand a signature. A record with state
            // "completed" and no signed field yields null below and fails, while records with
            // neither are passed over.
            if (record.contains("signed") || record.value("state", Json()) == "completed") {
                EXPECT_TRUE(LinuxSecurityIngress::isSignedRecord(record.value("signed", Json())))
                    << "journaled as done: " << record.dump().substr(0, 300);
            }
        }
    }

    WakeFakes fakes;
    WakeSimulation world;
    // Must stay below world, since members are initialised in declaration order and this one wraps
    // the security of the mediator's broker.
    TamperingBroker broker{world.mediator.broker.security()};
    std::map<std::string, std::vector<Json>> posted;
    std::map<QString, Json> jobStates;
    Json shown;
};

TEST_F(PowerBrokerRepliesTest, APowerActionIsPostedOnlyWithTheIntentTheBrokerSigned)
{
    // The mediator is the asker here, because this operation signs the intent before it is posted.
    driveBrokerOp(broker, "power.prepare", [&] { askRoutes(world.mediatorResources, QStringLiteral("req")); },
                  [&](const Json &changed, const BrokerOutcome &outcome) {
                      if (outcome.done) {
                          EXPECT_TRUE(allows(changed) && LinuxSecurityIngress::isSignedRecord(changed.value("signed", Json())))
                              << "sent without the broker's signature";
                      }
                      // Runs whatever the outcome: a failed request must not have left an unsigned
                      // packet with the relay either.
                      expectPostedSigned();
                  });
}

TEST_F(PowerBrokerRepliesTest, APowerActionRunsOnlyOnTheIntentTheBrokerOpened)
{
    // The direction is reversed, so the mediator receives the action and its broker has to open
    // the intent.
    driveBrokerOp(broker, "power.open", [&] { askRoutes(world.requesterResources, QStringLiteral("med")); },
                  [&](const Json &changed, const BrokerOutcome &outcome) {
                      if (outcome.done) {
                          // An allowing reply is not enough; it must also carry a desktop object
                          // for the action to count as done.
                          EXPECT_TRUE(allows(changed) && changed.value("desktop", Json()).is_object())
                              << "run without the broker's word: " << shown.dump().substr(0, 300);
                      }
                      expectJournaledSigned();
                  });
}

TEST_F(PowerBrokerRepliesTest, APowerActionIsCompletedOnlyWithTheResultTheBrokerSigned)
{
    driveBrokerOp(broker, "power.result", [&] { askRoutes(world.requesterResources, QStringLiteral("med")); },
                  [&](const Json &changed, const BrokerOutcome &outcome) {
                      // A finished request requires that the changed reply still allowed the
                      // action and still held a signed record. An unfinished one is judged by the
                      // journal alone.
                      if (outcome.done) {
                          EXPECT_TRUE(allows(changed) && LinuxSecurityIngress::isSignedRecord(changed.value("signed", Json())))
                              << "completed without the broker's signature: " << shown.dump().substr(0, 300);
                      }
                      expectJournaledSigned();
                  });
}

} // namespace
} // namespace brevanta::test
