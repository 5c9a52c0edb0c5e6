#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/wake/c_library.h"
#include "app/wake/wake_modes.h"

#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

namespace brevanta {

// Puts this computer to sleep, into hibernation or off through the systemd system manager, and
// proves the return from sleep and hibernation afterwards. It holds only its sources: the clock
// of its waits, the root of "/sys/power/..." and the C library of the suspend clocks.
class NativePowerTransition
{
public:
    explicit NativePowerTransition(Clock &clock, QString root = QStringLiteral("/"),
                                   CLibrary &library = CLibrary::system());

    // Completes once the return from `mode` is proven: the suspend counter rose (sleep only), the
    // unit's journal holds the return message logged after the request, or the unit ran anew and
    // ended with "success"; each only after at least 400 ms of suspension.
    QCoro::Task<> run(WakeMode mode);
    // Completes once the system has accepted the power-off request.
    QCoro::Task<> shutdown();
    // True when no sleep job is queued and neither sleep unit is running.
    QCoro::Task<bool> safeToRelease();

private:
    using UnitState = QHash<QString, QString>;

    QCoro::Task<UnitState> unitState(QString unit);
    QCoro::Task<bool> journalProof(QString unit, WakeMode mode, qint64 since);
    std::optional<qint64> suspendCounter() const;
    qint64 suspendedSince(qint64 start) const;

    Clock &m_clock;
    QString m_root;
    CLibrary &m_library;
};

// Whether one journal entry is the kernel's return from `mode` logged by root for `unit` at or
// after `since` (monotonic microseconds).
bool linuxWakeJournalEvidence(const Json &entry, const QString &unit, WakeMode mode, qint64 since);

} // namespace brevanta
