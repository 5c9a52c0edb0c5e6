#pragma once

#include "app/common/json.h"
#include "app/resources/local_resource_store.h"
#include "app/resources/resource_link.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <QByteArray>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace brevanta {

class PowerTarget;
struct RelayScope;

// Signed, direct actions between the devices of one account network: this side builds and signs
// a request, journals it before it leaves, posts it through the relay and verifies the signed
// result the target answers. Actions to this very device never travel: folder actions go to the
// local store and four power actions to the wake host. Holds nothing but its link, so instances
// are interchangeable, except for the executor's busy flag, which copies share; every journal and
// key lives in files, the vault or the relay. On a computer it also runs the actions other
// devices send: folder actions, voice messages and power actions, each journaled before it runs.
class DeviceResources
{
public:
    explicit DeviceResources(std::shared_ptr<ResourceLink> link);

    // The texts this side fails with.
    static const QString idInvalid;
    static const QString journalLink;
    static const QString idChanged;
    static const QString scopeChanged;
    static const QString deliveryUnconfirmed;
    static const QString resultUnknown;
    static const QString deviceRefused;
    static const QString signatureUnconfirmed;
    static const QString otherCommand;
    static const QString noAnswerYet;
    static const QString invalidLocalPower;
    static const QString executorBusy;
    static const QString contextDenied;
    static const QString earlierRunUnconfirmed;
    static const QString playbackFailed;
    static const QString audioUnavailable;

    // How long a request polls for its result, and the pause after a running answer.
    static constexpr qint64 pollLimitMs = 85'000;
    static constexpr qint64 pollPauseMs = 700;

    // How long a voice message may play, and the grace a stopped player gets before it is killed.
    static constexpr std::chrono::milliseconds playLimit{65'000};
    static constexpr std::chrono::milliseconds killGrace{2'000};

    // Sends one frame to the device that asked.
    using Reply = std::function<void(Json frame)>;

    // Runs the device action of one "resource_command" frame another device sent to this one and
    // answers it through `reply` with "job_state" frames. Fails only when even a failure could not
    // be answered. One frame at a time: a frame that arrives meanwhile is refused as busy.
    QCoro::Task<> receive(Json frame, Reply reply) const;
    bool busy() const { return *m_busy; }

    // Sends the recording at `recordedFile` to `target` as a voice message and has it played
    // there; completes once the target reported it played.
    QCoro::Task<> uploadVoice(QString target, QString recordedFile) const;
    // The body of `method` on the relay path `path`, with `body` sent when given.
    QCoro::Task<QByteArray> binary(QString method, QString path, std::optional<QByteArray> body = std::nullopt) const;
    // Plays the voice message file at `file` to its end.
    QCoro::Task<> play(QString file) const;

    // Runs `action` with `value` on `target` and returns its verified result. A given `commandId`
    // that is already journaled resumes that request: it polls again and never sends twice.
    QCoro::Task<Json> request(QString target, QString action, Json value, std::optional<QString> commandId = std::nullopt) const;
    // Whether a request with `commandId` is journaled on this device for `target`.
    QCoro::Task<bool> hasRequest(QString commandId, QString target) const;
    // The Signed record of `intent`: by the broker on a computer, else by the vault's key.
    QCoro::Task<Json> sign(Json intent) const;
    // One broker request of the session allow-list; its reply when allowed.
    QCoro::Task<Json> broker(Json request) const;
    // The public key (standard base64) results of `deviceId` must verify with.
    QCoro::Task<QString> peerKey(QString deviceId) const;
    // The same, falling back on the owner-signed power membership.
    QCoro::Task<QString> powerPeerKey(QString deviceId) const;
    // Switches network power, wake and mediation on or off together; the Wake-on-LAN report.
    QCoro::Task<Json> configureNetworkPower(bool enabled) const;

    // The store of the link's current scope, read anew on every call.
    LocalResourceStore local() const;
    // This computer's journal of its own power actions.
    std::unique_ptr<PowerJournal> localPowerJournal() const;
    PowerHost &wakeHost() const;
    PowerTarget &powerTarget() const;
    // What the link's wake host is made with: this service's broker, power keys and settings.
    PowerHostTools powerHostTools() const;

    // resourceHash of the canonical {"intent", "security"}: what ties a result to its request.
    static QString requestDigest(const Json &intent, const QString &security);
    // Whether `commandId` may name a device action.
    static bool validCommandId(const QString &commandId);
    // Whether `action` is one of the power actions ("power." and a name).
    static bool isPower(const QString &action);

private:
    struct Scope;
    struct Delivery;

    static QCoro::Task<> receiving(DeviceResources self, Json frame, Reply reply);
    static QCoro::Task<> handlingFrame(DeviceResources self, Delivery &delivery);
    static QCoro::Task<> admitting(DeviceResources self, Delivery &delivery);
    static QCoro::Task<Json> executing(DeviceResources self, Delivery &delivery);
    static QCoro::Task<Json> inspectingPower(DeviceResources self, Delivery &delivery, Json value);
    static QCoro::Task<Json> playingVoice(DeviceResources self, Delivery &delivery, Json value);
    static QCoro::Task<Json> signingResult(DeviceResources self, Json body, QString action);
    static QCoro::Task<> uploadingVoice(DeviceResources self, QString target, QString recordedFile);
    static QCoro::Task<QByteArray> transferring(DeviceResources self, QString method, QString path,
                                                std::optional<QByteArray> body);
    static QCoro::Task<> playing(QString file, Clock &clock);
    // The eleven keys of the signed result of `delivery`, issued now.
    Json resultBody(const Delivery &delivery, const QString &digest, const QString &state, const Json &result,
                    const QString &error) const;
    // The body with as many of its page's entries as keep its canonical form within the broker's
    // limit; the page's "next" then names the last entry kept.
    static Json fitted(Json body);
    QCoro::Task<Json> signResult(Json body, QString action) const;

    static QCoro::Task<Json> requesting(DeviceResources self, QString target, QString action, Json value,
                                        std::optional<QString> commandId);
    static QCoro::Task<Json> sending(DeviceResources self, Scope scope, QString target, QString action, Json value,
                                     QString commandId, QString journal);
    static QCoro::Task<Json> resuming(DeviceResources self, Scope scope, QString target, QString action, Json value,
                                      QString commandId, QString journal);
    static QCoro::Task<Json> polling(DeviceResources self, Scope scope, Json intent, Json packet, Json record,
                                     QString journal);
    static QCoro::Task<Json> localPower(DeviceResources self, QString action, Json value,
                                        std::optional<QString> commandId);
    static QCoro::Task<bool> hasRequestNow(DeviceResources self, QString commandId, QString target);
    static QCoro::Task<Json> signing(DeviceResources self, Json intent);
    static QCoro::Task<Json> brokering(DeviceResources self, Json request);
    static QCoro::Task<QString> peerKeyOf(DeviceResources self, QString deviceId);
    static QCoro::Task<QString> powerPeerKeyOf(DeviceResources self, QString deviceId);
    static QCoro::Task<Json> configuringNetworkPower(DeviceResources self, bool enabled);

    // The key of a power action's target through the membership, else a paired device's key.
    QCoro::Task<QString> keyFor(QString action, QString target) const;
    // The ten keys of a device action's intent, issued now.
    Json intent(const Scope &scope, const QString &target, const QString &commandId, const QString &action,
                const Json &value) const;
    // "<base>|<network>|<device>" of the link now.
    QString powerScope() const;

    std::shared_ptr<ResourceLink> m_link;
    // Set while this service handles a frame; shared by its copies.
    std::shared_ptr<bool> m_busy = std::make_shared<bool>(false);
};

} // namespace brevanta
