#pragma once

#include "app/common/completion.h"
#include "app/common/failures.h"
#include "app/studio/wake_pages/wake_setup_client.h"

#include <QString>

#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace brevanta::test {

// A route of the computer "pc-1" of net1 over `mediator`.
inline WakeRoute routeOver(const QString &mediator)
{
    WakeRoute route;
    route.id = QString(64, QLatin1Char('a'));
    route.network = QStringLiteral("net1");
    route.target = QStringLiteral("pc-1");
    route.targetKey = QStringLiteral("dGFyZ2V0");
    route.mediator = mediator;
    route.mediatorKey = QStringLiteral("bWVkaWF0b3I=");
    route.configuration = QString(64, QLatin1Char('c'));
    route.revision = QString(64, QLatin1Char('b'));
    return route;
}

inline WakeCheckPlan planWith(const Json &inspection, const QString &mediator = QStringLiteral("med"))
{
    return WakeCheckPlan{routeOver(mediator), inspection, 1};
}

// The shared wake client as the page sees it: a check that finds `plan` or fails with
// `prepareFailure`, a test that succeeds (once `testGate` completes, when set) or fails with
// `testFailure`, reporting their steps as the real client does.
class ScriptedSetupClient final : public WakeSetupClient
{
public:
    bool valid() const override { return open; }
    QCoro::Task<WakeCheckPlan> prepare(QString computer, Progress progress) override
    {
        prepared.push_back(computer);
        progress(QStringLiteral("Проверяем возможности компьютера"));
        if (prepareFailure)
            throw ValidationFailure(*prepareFailure);
        co_return plan;
    }
    QCoro::Task<WakeProof> test(WakeCheckPlan tested, WakeMode mode, Progress progress) override
    {
        tests.push_back(mode);
        progress(QStringLiteral("Сигнал отправлен. Ждём подтверждения пробуждения"));
        const std::shared_ptr<Completion> gate = testGate;
        const std::optional<QString> failure = testFailure;
        if (gate)
            co_await *gate;
        if (failure)
            throw TimeoutFailure(*failure);
        progress(mode == WakeMode::Sleep ? QStringLiteral("Проверено пробуждение из сна")
                                         : QStringLiteral("Проверено пробуждение из гибернации"));
        co_return WakeProof{tested.route.binding(), QStringLiteral("wake-1"), mode, {}, {}};
    }
    std::optional<VerifiedWakeTarget> target(const QString &) const override { return verified; }
    std::set<WakeMode> modesFor(const QString &) const override { return modes; }

    bool open = true;
    WakeCheckPlan plan = planWith(Json{{"power_modes", {"sleep", "hibernate", "shutdown"}}});
    std::optional<QString> prepareFailure;
    std::optional<QString> testFailure;
    std::shared_ptr<Completion> testGate;
    std::optional<VerifiedWakeTarget> verified;
    std::set<WakeMode> modes;
    std::vector<QString> prepared;
    std::vector<WakeMode> tests;
};

// The answer a person gives the setup page's question, at once.
inline QCoro::Task<bool> answered(bool yes)
{
    co_return yes;
}

} // namespace brevanta::test
