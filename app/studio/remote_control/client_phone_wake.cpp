/*
 * Implements the phone's wake interface by forwarding to a wake client acquired for the link and
 * shared with its other users. The acquisition lasts as long as this object, and the client's
 * change signal is passed on as its own. Plain queries answer with a default when the client is
 * gone, while coroutine calls fail through one common check.
 */
#include "app/studio/remote_control/client_phone_wake.h"

#include "app/common/failures.h"
#include "app/network/link_wake_client.h"
#include "app/wake/remote_wake_client.h"

namespace brevanta {

ClientPhoneWake::ClientPhoneWake(NetworkLink &link, QObject *parent)
    : PhoneWake(parent)
    , m_client(&acquireWakeClient(link))
{
    connect(m_client.data(), &RemoteWakeClient::changed, this, &PhoneWake::changed);
}

ClientPhoneWake::~ClientPhoneWake()
{
    // Pairs with the acquire in the constructor; skipped if the client has already gone.
    if (m_client)
        m_client->release();
}

RemoteWakeClient &ClientPhoneWake::client() const
{
    // Called inside a coroutine body, this throw reaches the caller when it awaits the task, not
    // at the call itself.
    if (!m_client || m_client->disposed())
        throw StateRefusal(RemoteWakeClient::accountChanged);
    return *m_client;
}

bool ClientPhoneWake::canWake(const std::optional<QString> &hostId) const
{
    // Without a client the answer is false rather than an exception, so a redraw can ask at any
    // time.
    return m_client && m_client->canWake(hostId);
}

QCoro::Task<> ClientPhoneWake::guardNormal(QString hostId)
{
    QCoro::Task<> guarding = client().guardNormal(std::move(hostId));
    co_await std::move(guarding);
}

QCoro::Task<> ClientPhoneWake::execute(QString hostId, QString commandId, Json request, Deliver deliver,
                                       Progress progress)
{
    RemoteWakeClient::Progress forward = [progress = std::move(progress)](QString text) {
        // Calling an empty std::function would throw, so without a callback progress texts are
        // dropped.
        if (progress)
            progress(text);
    };
    QCoro::Task<> waking = client().execute(std::move(hostId), std::move(commandId), std::move(request),
                                            std::move(deliver), std::move(forward));
    co_await std::move(waking);
}

JsonArray ClientPhoneWake::pendingFor(const QString &hostId) const
{
    return m_client ? m_client->pendingFor(hostId) : JsonArray();
}

QCoro::Task<QString> ClientPhoneWake::savedText(QString taskId)
{
    QCoro::Task<QString> reading = client().savedText(std::move(taskId));
    co_return co_await std::move(reading);
}

QCoro::Task<QString> ClientPhoneWake::reconcile(QString taskId)
{
    QCoro::Task<QString> asking = client().reconcile(std::move(taskId));
    co_return co_await std::move(asking);
}

QCoro::Task<> ClientPhoneWake::cancelWaiting(QString taskId)
{
    QCoro::Task<> cancelling = client().cancelWaiting(std::move(taskId));
    co_await std::move(cancelling);
}

} // namespace brevanta
