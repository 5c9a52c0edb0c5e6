#pragma once

#include "app/common/json.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace brevanta {

// What the remote control asks of the shared wake client: waking a sleeping computer before a
// task, the guard before a normal send, and the tasks saved for a computer that sleeps. A change
// notifier whose notifications only redraw the screen.
class PhoneWake : public QObject
{
    Q_OBJECT

public:
    // Posts the saved request {"route", "body"} once the computer is ready.
    using Deliver = std::function<QCoro::Task<>(QString commandId, Json request)>;
    using Progress = std::function<void(const QString &text)>;

    using QObject::QObject;

    virtual bool canWake(const std::optional<QString> &hostId) const = 0;
    // Fails with the user's text while a normal send to `hostId` must not go.
    virtual QCoro::Task<> guardNormal(QString hostId) = 0;
    // Wakes `hostId`, waits until it is ready and calls `deliver` at most once.
    virtual QCoro::Task<> execute(QString hostId, QString commandId, Json request, Deliver deliver,
                                  Progress progress) = 0;
    // The saved tasks for `hostId`, maps with at least "id" and "target", in list order.
    virtual JsonArray pendingFor(const QString &hostId) const = 0;
    virtual QCoro::Task<QString> savedText(QString taskId) = 0;
    // The text that tells what the relay knows of the saved task's delivery.
    virtual QCoro::Task<QString> reconcile(QString taskId) = 0;
    virtual QCoro::Task<> cancelWaiting(QString taskId) = 0;

signals:
    void changed();
};

} // namespace brevanta
