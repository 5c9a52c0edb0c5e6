#pragma once

#include "app/common/json.h"
// The code generator of Qt cannot parse the standard headers these bring in.
#ifndef Q_MOC_RUN
#include "app/wake/wake_records.h"
#endif

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <set>

namespace brevanta {

// What the wake test setup page asks of the shared wake client while it is open: the capability
// check, the real wake test and the proofs the client keeps. A change notifier.
class WakeSetupClient : public QObject
{
    Q_OBJECT

public:
    using Progress = std::function<void(QString text)>;

    using QObject::QObject;

    // The client is still open in the account scope it had when the page opened, and the link is
    // signed in and trusted.
    virtual bool valid() const = 0;
    // Finds out whether and how `computer` can be woken.
    virtual QCoro::Task<WakeCheckPlan> prepare(QString computer, Progress progress) = 0;
    // Puts the plan's computer into `mode`, wakes it and keeps the proof.
    virtual QCoro::Task<WakeProof> test(WakeCheckPlan plan, WakeMode mode, Progress progress) = 0;
    // The route a real test proved for `computer`, while its proof holds.
    virtual std::optional<VerifiedWakeTarget> target(const QString &computer) const = 0;
    // The modes a real test proved over that route.
    virtual std::set<WakeMode> modesFor(const QString &computer) const = 0;

signals:
    void changed();
};

} // namespace brevanta
