#include "app/network/link_wake_client.h"

#include "app/common/failures.h"
#include "app/network/link_account_guards.h"
#include "app/network/link_resources.h"
#include "app/network/network_link.h"
#include "app/wake/native_wake_inspector.h"

#include <QPointer>

namespace brevanta {

namespace {

class LinkWakeClientLink final : public LinkAccountGuards<WakeClientLink>
{
public:
    explicit LinkWakeClientLink(NetworkLink &link)
        : LinkAccountGuards(link)
        , m_link(&link)
        , m_resources(std::make_shared<LinkResources>(link))
        , m_actions(DeviceResources(m_resources))
    {
    }

    RelayClient &relay() override { return link(); }
    JsonArray devices() const override { return m_link ? m_link->devices() : JsonArray(); }
    std::unique_ptr<PowerJournal> journal(QString scope) override { return m_resources->powerJournal(std::move(scope)); }
    WakeDeviceActions &actions() override { return m_actions; }
    // Through the link's wake host when it has one, so both read the machine the same way.
    QCoro::Task<Json> inspect() override
    {
        if (m_link) {
            if (auto *host = m_link->findChild<RemoteWakeHost *>(QString(), Qt::FindDirectChildrenOnly))
                return host->inspect();
        }
        return inspecting();
    }

private:
    static QCoro::Task<Json> inspecting()
    {
        const NativeWakeInspector inspector;
        QCoro::Task<Json> inspection = inspector.inspect();
        co_return co_await std::move(inspection);
    }

    NetworkLink &link() const
    {
        if (!m_link)
            throw ValidationFailure(RemoteWakeClient::accountChanged);
        return *m_link;
    }

    QPointer<NetworkLink> m_link;
    std::shared_ptr<LinkResources> m_resources;
    RequesterWakeActions m_actions;
};

// The object name that tells the link's own use apart from its other children: the class has no
// meta-object of its own to find it by.
const QString linkWakeUseName = QStringLiteral("brevanta-link-wake-use");

// The link's own use of the shared client, a child of the link.
class LinkWakeUse final : public QObject
{
public:
    LinkWakeUse(RemoteWakeClient &client, NetworkLink &link) : QObject(&link), client(&client)
    {
        setObjectName(linkWakeUseName);
    }

    QPointer<RemoteWakeClient> client;
};

LinkWakeUse *linkWakeUse(const NetworkLink &link)
{
    return static_cast<LinkWakeUse *>(link.findChild<QObject *>(linkWakeUseName, Qt::FindDirectChildrenOnly));
}

QCoro::Task<> configuringRoutes(QPointer<RemoteWakeClient> client)
{
    try {
        QCoro::Task<> configuring = client->configureAvailable();
        co_await std::move(configuring);
    } catch (const std::exception &) {
        // A lost scope or an unwritable record: the next publish starts again.
    }
}

} // namespace

std::shared_ptr<WakeClientLink> wakeClientLink(NetworkLink &link)
{
    return std::make_shared<LinkWakeClientLink>(link);
}

RemoteWakeClient &acquireWakeClient(NetworkLink &link)
{
    RemoteWakeClient *client = nullptr;
    for (RemoteWakeClient *existing : link.findChildren<RemoteWakeClient *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!existing->disposed())
            client = existing;
    }
    if (!client) {
        client = new RemoteWakeClient(wakeClientLink(link), QString::fromLatin1(RemoteWakeClient::currentVersion), &link);
        QObject::connect(&link, &NetworkLink::changed, client, [client] { client->linkChanged(); });
        // The link made it, so the link frees it once its last user left and its work ended.
        QObject::connect(client, &RemoteWakeClient::retired, client, &QObject::deleteLater);
    }
    client->acquire();
    return *client;
}

} // namespace brevanta

namespace brevanta {

void configureLinkWakeRoutes(NetworkLink &link)
{
    if (link.disposed())
        return;
    LinkWakeUse *use = linkWakeUse(link);
    if (!use)
        use = new LinkWakeUse(acquireWakeClient(link), link);
    if (use->client)
        configuringRoutes(use->client);
}

void releaseLinkWakeClient(NetworkLink &link)
{
    LinkWakeUse *use = linkWakeUse(link);
    if (!use)
        return;
    if (use->client)
        use->client->release();
    delete use;
}

RemoteWakeClient *linkWakeClient(const NetworkLink &link)
{
    LinkWakeUse *use = linkWakeUse(link);
    return use ? use->client.data() : nullptr;
}

} // namespace brevanta
