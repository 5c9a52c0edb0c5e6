#pragma once

#include "app/common/json.h"
#include "app/network/relayed_job.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace brevanta {

class LinkHost;
class NetworkLink;
class SecurityIngress;

// Runs the `command`, `stop` and `approval` frames a remote control sends to this computer, each
// only after the broker admitted its signed intent, keeps the journal of accepted job ids
// (remote-accepted.json) and reports each job's progress as `job_state` frames.
class RelayedCommands
{
public:
    // What the bridge lends: sending one frame to the relay, publishing the snapshot now, the
    // link's debounced change pass, and the signer that admits each frame (none on a remote control).
    struct Bridge
    {
        std::function<void(Json frame)> send;
        std::function<void()> publish;
        std::function<void()> changed;
        std::function<std::unique_ptr<SecurityIngress>()> signer;
    };

    // The texts remote controls read in `job_state` frames and the link's `detail`.
    static inline const QString securityRefusal = QStringLiteral(
        "Проверка безопасности: команда не подтверждена. Нужен обновлённый привязанный пульт; при потере ответа не "
        "повторяйте автоматически.");
    static inline const QString busyRefusal = QStringLiteral("Компьютер занят");
    static inline const QString redeliveryRefusal = QStringLiteral("Повторная доставка отклонена. Проверьте состояние.");
    static inline const QString busyFolder
        = QStringLiteral("В выбранной папке уже выполняется задача; новое поручение не отправлено");

    // Runs the frames for `link` on `host`, keeping the state of the one relayed job in `job`.
    RelayedCommands(NetworkLink &link, LinkHost &host, RelayedJob &job, Bridge bridge);
    ~RelayedCommands();

    // Handles one frame through the broker's two-phase dispatch. Never fails: every failure ends
    // in a `job_state` frame or in the link's `detail`.
    QCoro::Task<> secureEvent(Json frame);

    // The end of a task's job, for the change pass after its snapshot: once the controller is idle,
    // reports the job's final state and lets it go.
    void reportJobEnd();

    // Every job id this profile accepted, first accepted first.
    const QStringList &acceptedJobs() const { return m_acceptedJobs; }

private:
    // The admitted action of a frame.
    QCoro::Task<> effect(Json frame);
    QCoro::Task<> command(Json frame, QString jobId);
    QCoro::Task<> runCommand(const Json &frame, const QString &jobId, bool &handedOver);
    QCoro::Task<> accountCommand(Json frame, QString jobId);
    QCoro::Task<> task(Json frame, QString jobId);
    QCoro::Task<> stop(Json frame);
    void approve(const Json &frame);

    // The checks a command passes before the broker is asked: nothing else running, a job id not
    // accepted before. A refused command gets its `job_state` here.
    bool admitsCommand(const QString &jobId);
    // Reads remote-accepted.json into the accepted set.
    void readJournal();
    // Records a newly accepted job id in remote-accepted.json.
    void recordAccepted(const QString &jobId);

    void sendState(const QString &jobId, const QString &state, std::optional<QString> detail);
    QString journalPath() const;

    NetworkLink &m_link;
    LinkHost &m_host;
    RelayedJob &m_job;
    Bridge m_bridge;
    QStringList m_acceptedJobs;
    // Lets a dispatch that outlives this object find it gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace brevanta
