#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace brevanta {

class NetworkLink;

// Whether the studio window shows the local studio or the account network's shared
// conversation, which may live on another computer. It looks the shared conversation up once per
// scope (relay base, network, device) on its own while the studio is idle, and again whenever the
// user asks; a lookup overtaken by a change of scope, sign-in or permission has no effect.
class DesktopSharedConversationModel : public QObject
{
    Q_OBJECT

public:
    using Permission = std::function<bool()>;

    // Listens to `link` and schedules the first lookup.
    DesktopSharedConversationModel(NetworkLink &link, Permission automaticAllowed, Permission explicitAllowed,
                                   QObject *parent = nullptr);
    ~DesktopSharedConversationModel() override;

    // Another link: the listener moves to it and the inspected scope is forgotten.
    void setLink(NetworkLink &link);
    NetworkLink &link() const { return *m_link; }

    // "<relay base>|<network>|<device>", a missing value written as null.
    QString scope() const;
    bool showShared() const { return m_showShared; }
    const std::optional<QString> &sharedScope() const { return m_sharedScope; }
    const std::optional<QString> &inspectedScope() const { return m_inspectedScope; }
    bool inspecting() const { return m_inspecting; }

    // A shared conversation was found for the current scope and the link is still usable: the
    // network page may exist.
    bool sharedAvailable() const;
    // The shared conversation is in front.
    bool sharedInFront() const;
    // The window's back action stays on this screen while the shared conversation is in front.
    bool holdsBack() const { return sharedInFront(); }

    // The user asked for the shared conversation.
    QCoro::Task<> requestShared();
    // Back to the local studio, unless an account change is blocked.
    void showLocal();
    bool maySwitch(bool explicitRequest) const;
    // Looks the shared conversation up and brings it to the front when the rules allow.
    QCoro::Task<> inspect(bool explicitRequest = false);
    // An automatic lookup after the next turn of the event loop, once however often asked.
    void schedule();

signals:
    void changed();

private:
    void listen();

    NetworkLink *m_link;
    Permission m_automaticAllowed;
    Permission m_explicitAllowed;
    bool m_showShared = false;
    std::optional<QString> m_sharedScope;
    std::optional<QString> m_inspectedScope;
    bool m_inspecting = false;
    bool m_scheduled = false;
};

} // namespace brevanta
