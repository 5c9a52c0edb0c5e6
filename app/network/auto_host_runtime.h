#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/relay/relay_call.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace brevanta {

// The relay lease of one link: while the device is signed in and trusted it tells the relay every
// 10 s that this running instance of the application is alive, and keeps the last lease the relay
// answered that passed the checks. The link's listeners hear of every pulse.
class AutoHostRuntime : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds period{10};

    // What the runtime takes from its link.
    struct Link
    {
        RelayCall call;
        // Not disposed, access not refused, signed in and trusted with a token.
        std::function<bool()> enabled;
        // The relay base as text, "|" and the device id: a lease counts only for the scope it
        // was asked for.
        std::function<QString()> scope;
        std::function<void()> changed;
    };

    AutoHostRuntime(Link link, Clock &clock);
    ~AutoHostRuntime() override;

    // Starts the 10 s pulse with one pulse at once, when enabled and not yet started.
    void start();
    // Starts a pulse unless one runs, when enabled, and completes with the pulse that runs.
    QCoro::Task<> tick();
    // Stops for good.
    void dispose();

    // 32 lowercase hex digits naming this instance for the runtime's whole life.
    const QString &instanceId() const { return m_instanceId; }
    // The last lease that passed the checks.
    const std::optional<JsonObject> &lastLease() const { return m_lastLease; }
    bool running() const { return m_timer != nullptr; }

signals:
    void pulseEnded();

private:
    // Starts a pulse unless one runs, when enabled; nothing waits for it, so nothing is left
    // suspended when the runtime goes before the pulse ends.
    void beginPulse();
    QCoro::Task<> pulse();
    // Whether `lease` may follow the last lease.
    bool acceptable(const JsonObject &lease) const;

    Link m_link;
    Clock &m_clock;
    QString m_instanceId;
    bool m_disposed = false;
    OwnedTimer m_timer;
    bool m_pulseInFlight = false;
    std::optional<QString> m_lastScope;
    std::optional<JsonObject> m_lastLease;
};

} // namespace brevanta
