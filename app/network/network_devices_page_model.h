#pragma once

#include "app/common/clock.h"
#include "app/common/run_turns.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace brevanta {

class NetworkLink;

// The page "Моя сеть" around the devices panel, without a window: it refreshes the link when
// opened and every 15 s while shown and idle, and runs one change at a time for the panel (a change
// asked for meanwhile waits for its turn), keeping the last failure's text until the next run a
// person starts; a periodic refresh clears only its own. A change notifier, also for every change
// of the link.
class NetworkDevicesPageModel : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds refreshPeriod{15};
    static inline const QString title = QStringLiteral("Моя сеть");
    static inline const QString refreshTooltip = QStringLiteral("Обновить устройства");
    static inline const QString localAccessLabel = QStringLiteral("Разрешения этого компьютера");

    NetworkDevicesPageModel(NetworkLink &link, Clock &clock, QObject *parent = nullptr);

    NetworkLink &link() const { return m_link; }
    bool busy() const { return m_turns.held(); }
    // The last failure's text; empty when none.
    const QString &failure() const { return m_failure; }

    // The page opened: a refresh starts, not awaited, and so does the 15 s timer.
    void open();
    // The page was shown or hidden: shown again, it refreshes at once and the timer restarts;
    // hidden, the timer stops.
    void setShown(bool shown);
    bool ticking() const { return bool(m_timer); }
    // Runs `action` once no other run holds the page, after those that asked before; its failure
    // becomes the failure line and goes no further.
    QCoro::Task<> run(std::function<QCoro::Task<>()> action);
    QCoro::Task<> refresh();

signals:
    void changed();

private:
    // Who started a run: a periodic one keeps the failure a person's run left.
    enum class Starter { Person, Period };

    // A refresh of the page's own, unless a run holds the page.
    void tick();
    QCoro::Task<> runAs(Starter starter, std::function<QCoro::Task<>()> action);

    NetworkLink &m_link;
    Clock &m_clock;
    OwnedTimer m_timer;
    bool m_shownBefore = false;
    RunTurns m_turns;
    QString m_failure;
    Starter m_failureStarter = Starter::Person;
};

} // namespace brevanta
