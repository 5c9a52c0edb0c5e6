#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/trust/exclusive_turn.h"
#include "app/trust/linux_device_store.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace brevanta {

// The installation identity of one profile and relay base, its device key and one JSON state
// map kept in the broker's vault. Native (a computer): the broker holds the key. Otherwise (a
// remote control): the key grows from a seed this vault creates in the broker's vault once.
class DeviceVault
{
public:
    DeviceVault(QString profileDirectory, QString relayBase, bool native, Clock &clock = Clock::system());

    // "orvendal-device-v1-" and the digest of the relay base and the installation id. The first
    // call for a profile and base in this process sets the installation up; later ones share it.
    QCoro::Task<QString> alias() const;

    // The state map (an object), empty while the vault holds none.
    QCoro::Task<Json> state() const;
    QCoro::Task<> save(Json map) const;

    // Runs `action` (a callable returning a QCoro::Task) alone for this profile: after the
    // earlier ones of this process, in call order, and never beside another process, which fails
    // at once instead of waiting. An action must not take the section again.
    template <typename Action>
    auto exclusive(Action action) const -> std::invoke_result_t<Action &>
    {
        QCoro::Task<std::unique_ptr<ExclusiveTurn>> taking = ExclusiveTurn::take(m_shared->profileDirectory);
        const std::unique_ptr<ExclusiveTurn> turn = co_await std::move(taking);
        auto running = action();
        co_return co_await std::move(running);
    }

    // A signed record {body, signature} of `map`; on a computer, the broker's proof of a
    // remembered-session context.
    QCoro::Task<Json> sign(Json map) const;
    // Whether `record` is {body, signature} signed by `publicKey` (standard base64); never fails.
    static bool verify(const Json &record, const QString &publicKey);
    // This installation's Ed25519 public key, standard base64.
    QCoro::Task<QString> publicKey() const;

    // Records that a relay accepted this installation's key for this base: on a remote control its
    // seed, should it go missing, is never replaced by a new one.
    void keyAccepted() const;

    // Ends the remembered session of the profile, unless a renewal of it is pending.
    QCoro::Task<> endLogin() const;

    bool native() const { return m_shared->store.native(); }
    // The relay base this vault belongs to, as text.
    const QString &relayBase() const { return m_shared->relayBase; }
    const LinuxDeviceStore &store() const { return m_shared->store; }

private:
    // What the operations need after their waits: they hold it, not the vault.
    struct Shared
    {
        QString profileDirectory;
        QString relayBase;
        LinuxDeviceStore store;
        QString alias;
    };

    static QCoro::Task<QString> aliasOf(std::shared_ptr<Shared> shared);
    static QCoro::Task<QString> initialise(std::shared_ptr<Shared> shared);
    static QCoro::Task<Json> stateOf(std::shared_ptr<Shared> shared);
    static QCoro::Task<> saveTo(std::shared_ptr<Shared> shared, Json map);
    static QCoro::Task<QByteArray> seed(std::shared_ptr<Shared> shared);
    static QCoro::Task<> endLoginNow(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> m_shared;
};

} // namespace brevanta
