#pragma once

#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/wake/wake_route.h"
#include "tests/app/wake/scripted_wake_link.h"

#include <QString>

#include <functional>
#include <optional>

namespace brevanta::test {

// A route of "tgt" in net1 through the mediator "med", with sample keys and digests.
inline WakeRoute sampleWakeRoute()
{
    WakeRoute route;
    route.id = QString(64, QLatin1Char('a'));
    route.network = QStringLiteral("net1");
    route.target = QStringLiteral("tgt");
    route.targetKey = QStringLiteral("target-key");
    route.mediator = QStringLiteral("med");
    route.mediatorKey = QStringLiteral("mediator-key");
    route.configuration = QString(64, QLatin1Char('c'));
    route.revision = QString(64, QLatin1Char('b'));
    return route;
}

// What a scripted target says about itself in one probe answer.
struct TargetState
{
    QString boot = QStringLiteral("boot-1");
    std::optional<std::int64_t> sleepCounter = 4;
    std::optional<std::int64_t> hibernateCounter = 1;
    // "armed": the test the target armed last; any other text is reported as it is.
    std::optional<QString> preparedTest;
    std::optional<QString> confirmedMode;
    bool ready = true;
    bool probeCompleted = true;
    std::optional<QString> configuration; // the route's when none
    std::optional<QString> powerTestError;
};

// The mediator and target of `route` answering a requester's device actions: the mediator has no
// cooldown, reserves for a minute and accepts every signal; the target arms every test and answers
// each probe from `state` (called with the number of the probe, from 0; nothing: offline).
class ScriptedWakeRoute
{
public:
    ScriptedWakeRoute(ScriptedWakeRelay &relay, ScriptedWakeActions &actions, WakeRoute route = sampleWakeRoute())
        : route(std::move(route)), m_relay(relay)
    {
        actions.keys[this->route.mediator] = this->route.mediatorKey;
        actions.keys[this->route.target] = this->route.targetKey;
        relay.replies[QStringLiteral("/api/wake-permission/") + this->route.target] = [] {
            return JsonObject{{"signed", Json{{"body", "b"}, {"signature", "s"}}}};
        };
        actions.answer = [this](const ScriptedWakeActions::Call &call) { return answer(call); };
    }

    Json answer(const ScriptedWakeActions::Call &call)
    {
        if (call.action == "power.routes")
            return Json{{"profiles", Json::array({Json{{"profile", route.id.toStdString()},
                                                       {"revision", route.revision.toStdString()},
                                                       {"cooldown_seconds", 0}}})}};
        if (call.action == "power.reserve")
            return Json{{"reserved", true}, {"signal_id", call.value.at("signal_id")}, {"expires", now() + 60}};
        if (call.action == "power.signal")
            return Json{{"state", "signal_accepted"}, {"signal_confirmed", true}};
        if (call.action == "power.prepare") {
            armed = call.value.at("test_id").get<QString>();
            return Json{{"prepared", true}, {"test_id", call.value.at("test_id")}};
        }
        if (call.action == "power.probe")
            return probe(call.value.at("nonce").get<QString>());
        throw ValidationFailure(QStringLiteral("unexpected action ") + call.action);
    }

    std::function<std::optional<TargetState>(int probe)> state = [](int) { return TargetState{}; };
    const WakeRoute route;
    std::optional<QString> armed;
    int probes = 0;

private:
    std::int64_t now() const { return m_relay.clock().wallMs() / 1000; }

    Json probe(const QString &nonce)
    {
        const std::optional<TargetState> now = state(probes++);
        if (!now)
            throw ValidationFailure(QStringLiteral("Устройство не в сети"));
        Json answer{{"protocol", 1},
                    {"nonce", nonce.toStdString()},
                    {"configuration", now->configuration.value_or(route.configuration).toStdString()},
                    {"boot", now->boot.toStdString()},
                    {"ready", now->ready},
                    {"probe_completed", now->probeCompleted}};
        if (now->sleepCounter)
            answer["sleep_counter"] = *now->sleepCounter;
        if (now->hibernateCounter)
            answer["hibernate_counter"] = *now->hibernateCounter;
        if (now->preparedTest)
            answer["prepared_test"] = (*now->preparedTest == QLatin1String("armed") ? armed.value_or(QString())
                                                                                   : *now->preparedTest)
                                          .toStdString();
        if (now->confirmedMode)
            answer["confirmed_mode"] = now->confirmedMode->toStdString();
        if (now->powerTestError) {
            answer["power_test_nonce"] = nonce.toStdString();
            answer["power_test_error"] = now->powerTestError->toStdString();
        }
        return answer;
    }

    ScriptedWakeRelay &m_relay;
};

} // namespace brevanta::test
