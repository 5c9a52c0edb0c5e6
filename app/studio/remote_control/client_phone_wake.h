#pragma once

#include "app/studio/remote_control/phone_wake.h"

#include <QPointer>

namespace brevanta {

class NetworkLink;
class RemoteWakeClient;

// The remote control's wake over the link's shared wake client: it holds one use of the client
// for its life and redraws the screen whenever the client changes.
class ClientPhoneWake final : public PhoneWake
{
    Q_OBJECT

public:
    explicit ClientPhoneWake(NetworkLink &link, QObject *parent = nullptr);
    ~ClientPhoneWake() override;

    bool canWake(const std::optional<QString> &hostId) const override;
    QCoro::Task<> guardNormal(QString hostId) override;
    QCoro::Task<> execute(QString hostId, QString commandId, Json request, Deliver deliver, Progress progress) override;
    JsonArray pendingFor(const QString &hostId) const override;
    QCoro::Task<QString> savedText(QString taskId) override;
    QCoro::Task<QString> reconcile(QString taskId) override;
    QCoro::Task<> cancelWaiting(QString taskId) override;

private:
    // The client, failing with the wake client's own text once the link has let it go.
    RemoteWakeClient &client() const;

    QPointer<RemoteWakeClient> m_client;
};

} // namespace brevanta
