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

// The wake client of a control that cannot wake any computer yet: it wakes nothing, saves nothing
// and so lets every normal send through; each wake call fails with the wake client's own text.
class UnavailablePhoneWake final : public PhoneWake
{
    Q_OBJECT

public:
    using PhoneWake::PhoneWake;

    bool canWake(const std::optional<QString> &) const override { return false; }
    QCoro::Task<> guardNormal(QString hostId) override;
    QCoro::Task<> execute(QString hostId, QString commandId, Json request, Deliver deliver, Progress progress) override;
    JsonArray pendingFor(const QString &) const override { return {}; }
    QCoro::Task<QString> savedText(QString taskId) override;
    QCoro::Task<QString> reconcile(QString taskId) override;
    QCoro::Task<> cancelWaiting(QString taskId) override;
};

} // namespace brevanta
