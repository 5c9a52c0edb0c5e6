/*
 * Puts the link's shared RemoteWakeClient behind the interface the setup page uses. It remembers
 * the client's scope at construction and starts checks and tests only while that scope holds; the
 * kept proofs can be read as long as the client exists.
 */
#include "app/studio/wake_pages/shared_wake_setup_client.h"

#include "app/common/failures.h"
#include "app/network/link_wake_client.h"
#include "app/network/network_link.h"
#include "app/wake/remote_wake_client.h"

namespace brevanta {

SharedWakeSetupClient::SharedWakeSetupClient(NetworkLink &link, QObject *parent)
    : SharedWakeSetupClient(acquireWakeClient(link), parent)
{
    // The link's sign-in and trust change without the client noticing: the page redraws then too.
    connect(&link, &NetworkLink::changed, this, &WakeSetupClient::changed);
}

SharedWakeSetupClient::SharedWakeSetupClient(RemoteWakeClient &client, QObject *parent)
    : WakeSetupClient(parent)
    , m_client(&client)
    , m_identity(client.scope())
{
    connect(&client, &RemoteWakeClient::changed, this, &WakeSetupClient::changed);
}

SharedWakeSetupClient::~SharedWakeSetupClient()
{
    // The guarded pointer is null if the shared client was destroyed first, and then there is no
    // use to give back.
    if (m_client)
        m_client->release();
}

RemoteWakeClient &SharedWakeSetupClient::client() const
{
    if (!valid())
        throw StateRefusal(RemoteWakeClient::accountChanged);
    return *m_client;
}

bool SharedWakeSetupClient::valid() const
{
    // The order matters: the pointer is tested before it is followed, and the scope is compared
    // only for a client that is not disposed.
    return m_client && !m_client->disposed() && m_client->valid(m_identity);
}

QCoro::Task<WakeCheckPlan> SharedWakeSetupClient::prepare(QString computer, Progress progress)
{
    // client() is called inside the coroutine, so its refusal is kept in the task and thrown where
    // the caller awaits it.
    QCoro::Task<WakeCheckPlan> checking = client().prepare(std::move(computer), std::move(progress));
    co_return co_await std::move(checking);
}

QCoro::Task<WakeProof> SharedWakeSetupClient::test(WakeCheckPlan plan, WakeMode mode, Progress progress)
{
    QCoro::Task<WakeProof> testing = client().test(std::move(plan), mode, std::move(progress));
    co_return co_await std::move(testing);
}

std::optional<VerifiedWakeTarget> SharedWakeSetupClient::target(const QString &computer) const
{
    return m_client ? m_client->target(computer) : std::nullopt;
}

std::set<WakeMode> SharedWakeSetupClient::modesFor(const QString &computer) const
{
    return m_client ? m_client->modesFor(computer) : std::set<WakeMode>();
}

} // namespace brevanta
