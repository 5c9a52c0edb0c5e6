/*
 * Decides which conversation is in front by asking the link for the current shared one. Link
 * changes and the constructor queue an automatic inspect for the next event loop turn, while
 * requestShared runs an explicit one directly. A result counts only for the scope string it was
 * asked under, so the state rests on comparing the stored scopes with scope(). One lookup runs at
 * a time.
 */
#include "app/studio/conversation/desktop_shared_conversation_model.h"

#include "app/common/json.h"
#include "app/network/network_link.h"

#include <QTimer>

namespace brevanta {

namespace {

QString orNull(const std::optional<QString> &value)
{
    return value.value_or(QStringLiteral("null"));
}

bool usable(const NetworkLink &link)
{
    return link.signedIn() && link.trusted();
}

} // namespace

DesktopSharedConversationModel::DesktopSharedConversationModel(NetworkLink &link, Permission automaticAllowed,
                                                               Permission explicitAllowed, QObject *parent)
    : QObject(parent)
    , m_link(&link)
    , m_automaticAllowed(std::move(automaticAllowed))
    , m_explicitAllowed(std::move(explicitAllowed))
{
    listen();
    schedule();
}

DesktopSharedConversationModel::~DesktopSharedConversationModel() = default;

void DesktopSharedConversationModel::listen()
{
    QObject::connect(m_link, &NetworkLink::changed, this, [this] {
        emit changed();
        schedule();
    });
}

void DesktopSharedConversationModel::setLink(NetworkLink &link)
{
    if (&link == m_link)
        return;
    m_link->disconnect(this);
    m_link = &link;
    m_inspectedScope.reset();
    listen();
    emit changed();
    schedule();
}

QString DesktopSharedConversationModel::scope() const
{
    return m_link->base().toString() + QLatin1Char('|') + orNull(m_link->networkId()) + QLatin1Char('|') +
           orNull(m_link->deviceId());
}

bool DesktopSharedConversationModel::sharedAvailable() const
{
    // The stored scope is not cleared when the scope moves: with base|7|a stored and base|7|b
    // current, the comparison alone makes this false.
    return m_sharedScope == scope() && usable(*m_link);
}

bool DesktopSharedConversationModel::sharedInFront() const
{
    return m_showShared && sharedAvailable();
}

QCoro::Task<> DesktopSharedConversationModel::requestShared()
{
    co_await inspect(true);
}

void DesktopSharedConversationModel::showLocal()
{
    if (m_link->accountChangeBlocked())
        return;
    // The shared scope stays stored, so sharedAvailable can remain true behind the local view.
    m_showShared = false;
    emit changed();
}

bool DesktopSharedConversationModel::maySwitch(bool explicitRequest) const
{
    if (explicitRequest)
        return !m_link->accountChangeBlocked() && m_explicitAllowed();
    return m_automaticAllowed();
}

void DesktopSharedConversationModel::schedule()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before inspect, so a change arriving during the lookup can queue another turn.
        m_scheduled = false;
        inspect(false);
    });
}

QCoro::Task<> DesktopSharedConversationModel::inspect(bool explicitRequest)
{
    if (!usable(*m_link)) {
        const bool wasShown = m_showShared || m_sharedScope || m_inspectedScope;
        m_inspectedScope.reset();
        m_sharedScope.reset();
        m_showShared = false;
        if (wasShown)
            emit changed();
        co_return;
    }
    if (m_inspecting)
        co_return;
    const QString current = scope();
    if (!explicitRequest && m_inspectedScope == current)
        co_return;
    if (!m_link->deviceId() || !maySwitch(explicitRequest))
        co_return;
    // Marked before the wait and kept when the call fails or finds nothing, so automatic lookups
    // do not repeat for this scope; an explicit one skips that check.
    m_inspectedScope = current;
    m_inspecting = true;
    // The model may be destroyed during the wait, so no member may be touched until this pointer
    // is checked.
    const QPointer<DesktopSharedConversationModel> alive(this);
    JsonObject reply;
    try {
        reply = co_await m_link->call(QStringLiteral("/api/conversations/current"));
    } catch (const std::exception &) {
        // The lookup is a convenience: its failure leaves the studio as it is.
        if (alive)
            m_inspecting = false;
        co_return;
    }
    if (!alive)
        co_return;
    const bool sameScope = scope() == current;
    if (!sameScope || !usable(*m_link) || !maySwitch(explicitRequest)) {
        // With the scope unchanged, the mark is taken back so that a later change can look again,
        // for example once permission returns.
        if (sameScope)
            m_inspectedScope.reset();
        m_inspecting = false;
        co_return;
    }
    const auto conversation = reply.find("conversation_id");
    const auto host = reply.find("host_id");
    if (conversation == reply.end() || !conversation->second.is_string() || host == reply.end() ||
        !host->second.is_string()) {
        m_inspecting = false;
        co_return;
    }
    // A conversation hosted by this very device does not push the local studio aside by itself; an
    // explicit request still shows it.
    if (!explicitRequest && QString::fromStdString(host->second.get<std::string>()) == m_link->deviceId()) {
        m_inspecting = false;
        co_return;
    }
    m_sharedScope = current;
    m_showShared = true;
    m_inspecting = false;
    emit changed();
}

} // namespace brevanta
