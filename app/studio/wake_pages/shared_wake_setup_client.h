#pragma once

#include "app/studio/wake_pages/wake_setup_client.h"

#include <QPointer>

namespace brevanta {

class NetworkLink;
class RemoteWakeClient;

// The setup page's view of the link's shared wake client: it holds one use of the client for its
// life and keeps the client's scope of its making as the scope it serves.
class SharedWakeSetupClient final : public WakeSetupClient
{
    Q_OBJECT

public:
    // Takes one use of the link's client.
    explicit SharedWakeSetupClient(NetworkLink &link, QObject *parent = nullptr);
    // Takes over one use of `client` already taken for it.
    explicit SharedWakeSetupClient(RemoteWakeClient &client, QObject *parent = nullptr);
    ~SharedWakeSetupClient() override;

    bool valid() const override;
    QCoro::Task<WakeCheckPlan> prepare(QString computer, Progress progress) override;
    QCoro::Task<WakeProof> test(WakeCheckPlan plan, WakeMode mode, Progress progress) override;
    std::optional<VerifiedWakeTarget> target(const QString &computer) const override;
    std::set<WakeMode> modesFor(const QString &computer) const override;

private:
    // The client, failing with its own text once it is gone or serves another scope.
    RemoteWakeClient &client() const;

    QPointer<RemoteWakeClient> m_client;
    QString m_identity;
};

} // namespace brevanta
