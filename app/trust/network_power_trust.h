#pragma once

#include "app/common/json.h"
#include "app/relay/relay_client.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace brevanta {

class DeviceVault;
class LinuxSecurityIngress;

// The owner-signed power membership of one relay link's network, kept verified and current: the
// owner's computer publishes it, every other device fetches it, and each keeps the copy it
// accepted in its device vault state (a computer in its broker as well). Power actions between
// devices that never paired directly rest on it.
//
// One instance per link, a child of the link, so it goes away with it.
class NetworkPowerTrust : public QObject
{
    Q_OBJECT

public:
    // The trust of the link `relay` talks for, whose installation identity `vault` gives; a
    // child of `parent`.
    NetworkPowerTrust(RelayClient &relay, std::function<DeviceVault &()> vault, QObject *parent);

    // Brings the stored membership up to date, at most once per 30 s unless `force`. Single
    // flight: a caller that comes while a sync runs waits for that sync and shares its outcome.
    QCoro::Task<> refresh(bool force = false);
    // A membership was accepted in the link's current scope, which is signed in and trusted.
    bool ready() const;
    // The key (standard base64) under which `deviceId` may exchange power actions.
    QCoro::Task<QString> peerKey(QString deviceId);
    // Switches network power for this computer in its broker; refreshes when switching on.
    QCoro::Task<> enable(bool on);
    void close();

    // Steps of the above.
    QCoro::Task<QString> pinnedRoot();
    // The membership body of `packet` once it passed every check against `root`.
    QCoro::Task<Json> validate(Json packet, QString root);
    QCoro::Task<Json> accept(Json packet, QString root);
    // Fails unless the instance is open and the link is still signed in and trusted in `scope`.
    void check(const QString &scope) const;
    // A power op of the broker; its `code` behind the power prefix when it is refused.
    QCoro::Task<Json> broker(Json request);

    static const QString scopeChanged;

private:
    struct Sync;

    QString scope() const;
    bool linkUsable() const;
    std::int64_t now() const;
    QString networkId() const;
    QString deviceId() const;
    bool native() const;

    QCoro::Task<> sync(QString scope);
    // On a computer, before fetching: publishes the membership; false when it cannot issue it.
    QCoro::Task<bool> publishAsOwner(QString scope, QString root);
    QCoro::Task<> fetch(QString scope, QString root);
    QCoro::Task<QString> rootFromGrants(QString scope);
    // Stores the accepted record in the vault state, inside the vault's exclusive section.
    static QCoro::Task<> storeRecord(QPointer<NetworkPowerTrust> alive, QString scope, Json body, Json packet,
                                     QString root);

    RelayClient &m_relay;
    std::function<DeviceVault &()> m_vault;
    std::shared_ptr<Sync> m_sync;
    bool m_closed = false;
    std::int64_t m_nextRefreshMs = 0;
    std::optional<QString> m_lastScope;
    std::optional<QString> m_acceptedScope;
};

} // namespace brevanta
