#pragma once

#include "app/studio/remote_control/phone_wake.h"

namespace brevanta::test {

// A remote control's wake that cannot wake any computer: it saves nothing and so lets every
// normal send through; each wake call fails with the wake client's own text.
class UnavailablePhoneWake final : public PhoneWake
{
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

} // namespace brevanta::test
