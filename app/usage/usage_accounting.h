#pragma once

#include "app/common/clock.h"
#include "app/common/completion.h"
#include "app/common/json.h"
#include "app/usage/usage_link.h"
#include "app/usage/usage_store.h"
#include "app/usage/usage_values.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace brevanta {

// The token-usage recorder of one account link: it turns the agent's notifications into one row
// per request the user gives the agent in the selected project, with one part per agent turn
// (sub-agent turns included), binds the agent account that served the request, and keeps the
// rows' state through agent disconnections. One instance per link, shared by the screens that
// show usage through acquire and release. On a remote control it records nothing.
class UsageAccounting : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds tickPeriod{30};
    static constexpr std::chrono::seconds accountReadLimit{5};
    static constexpr std::chrono::seconds accountCacheLife{60};
    static constexpr std::chrono::milliseconds saveDelay{400};
    // How long the last save at disposal waits for a save that is writing.
    static constexpr std::chrono::seconds finalWriteLimit{5};
    static constexpr std::chrono::seconds accessPeriod{60};
    static constexpr std::size_t ingestBatch = 40;
    static constexpr std::size_t auditsPerTick = 3;
    static constexpr std::size_t auditParts = 12;
    static constexpr const char *appVersion = "0.27.0+180";

    using LinkView = std::function<std::unique_ptr<UsageLink>()>;

    // The instance of `link`, made with the view `makeView` gives on first use; adds one user. The
    // table holds the link by address only and forgets it at the last release or when it dies.
    static UsageAccounting &acquire(const QObject &link, const LinkView &makeView);
    // Gives one use back; the last one disposes the instance.
    void release();

    // "<base>|<network>|<device>" while the link is signed in, trusted and knows its network.
    std::optional<QString> identity() const;
    // The account network rows are recorded under: "<base>|<network>" while signed in and
    // trusted, else the last one seen as long as the device id is unchanged; else none.
    std::optional<QString> scope() const;
    // Completes once the first load of the stored rows has ended.
    QCoro::Task<> initialized();

    // The row under a store key ("<scope>:<request id>"), or null.
    const Json *row(const QString &key) const;
    // The store keys, oldest row first.
    const std::vector<QString> &rowKeys() const { return m_order; }
    int useCount() const { return m_useCount; }
    bool disposed() const { return m_disposed; }
    // The relay lets this account view usage.
    bool canView() const { return m_canView; }
    // The clock of the link, for the screens that show usage.
    Clock &clock() const { return m_link->clock(); }
    // The relay asks for agent accounts on rows and uploads.
    bool aiAccountTracking() const { return m_aiAccountTracking; }
    // A tick (access check and upload) is running.
    bool ticking() const { return m_ticking; }
    // An audit of the row under `key` is running.
    bool auditing(const QString &key) const { return m_auditing.contains(key); }

    // Runs a forced tick and ends with it; at once when a tick is already running.
    QCoro::Task<> sync();
    // The relay's usage report for the page; relay failures reach the caller. Instants are Unix
    // milliseconds; `operation` is "all", "coding" or "household".
    QCoro::Task<JsonObject> report(qint64 startMs, qint64 endMs, QString operation, qint64 offset,
                                   std::optional<QString> aiAccountId, std::optional<qint64> userId);
    // Measures the row under `key` again from the agent's session log; ends when it is done.
    QCoro::Task<> audit(QString key);

    // The agent account as usage may keep it: the cached one while it is valid unless `fresh`,
    // a read already running, or a new "account/read" of at most 5 s. Nothing while disposed,
    // on a remote control, without the agent, or when the read failed, ran out of time or the
    // account changed meanwhile.
    QCoro::Task<std::optional<Json>> readAccount(bool fresh = false);

signals:
    // The view permission was withdrawn, an access check ended, an ingest or a save failed.
    void changed();

private:
    struct AccountRead
    {
        Completion done;
        std::optional<Json> value;
    };

    UsageAccounting(const QObject &link, std::unique_ptr<UsageLink> view);

    void dispose();
    void forget();
    // Every change notification of the link.
    void linkChanged();

    // --- Agent events ---
    void handleEvent(const Json &message);
    void accountChanged();
    void agentGone();
    void threadStarted(const Json &params);
    void turnStarted(const QString &threadId, const Json &params);
    void tokenUsageUpdated(const QString &threadId, const std::optional<QString> &partKey, Json *row,
                           const Json &params);
    void childrenCalled(const QString &key, Json &row, const Json &item);
    void turnCompleted(const QString &key, Json &row, const QString &threadId, const std::optional<QString> &partKey,
                       const Json &params);
    // The row a turn event of `threadId` belongs to, through its part or else its thread.
    std::optional<QString> rowKeyOf(const QString &threadId, const std::optional<QString> &partKey) const;
    // The key of the new request started by the selected project's root turn, made when new.
    std::optional<QString> requestOf(const QString &threadId, const Json &turn, const QString &turnId);
    Json newRow(const QString &requestId, const QString &scope, const QString &threadId, const QString &rootTurn) const;

    // --- Rows ---
    Json *mutableRow(const QString &key);
    // One change the relay should learn: the revision grows by 1 and a save is due.
    void revise(Json &row);
    // Unix seconds with the millisecond fraction.
    double now() const;

    // --- Account ---
    void invalidateAccount();
    QCoro::Task<> bindAccount(QString key);
    void applyAccount(Json &row, const Json &read);

    // --- Store and sync ---
    QString storePath() const;
    QCoro::Task<> load();
    void takeStored(UsageStoreRead read);
    // Saves 400 ms after the last change; changes closer together give one save.
    void scheduleSave();
    QCoro::Task<> save();
    // The disposal's last save, written before it returns: no event loop may be left to finish
    // one that waits for it.
    void saveAtEnd();
    // The queue's text now, pruned first.
    QByteArray encodeRows();
    QString damagedPath() const;
    // Prunes finished, acknowledged rows, oldest first, down to the store's row count.
    void prune();
    void startAudit(const QString &key);
    // Talks to the relay: access, upload; `force` skips the 30 s wait for the upload.
    void tick(bool force);
    QCoro::Task<> runTick(bool force);
    QCoro::Task<> checkAccess(QString identity, qint64 nowMs);
    QCoro::Task<> ingest(QString identity, qint64 nowMs);
    // Takes the relay's version of a row, which asks for one more audit.
    void takeRecord(Json &row, const Json &record);
    // Applies an audit's results to the row under `key`.
    void mergeAudit(const QString &key, const std::vector<std::pair<QString, Json>> &audited);

    const QObject *m_linkKey;
    std::unique_ptr<UsageLink> m_link;
    std::unordered_map<QString, Json> m_rows;
    std::vector<QString> m_order;
    QHash<QString, QString> m_threadRows;
    QHash<QString, QString> m_childThreads;
    QHash<QString, QString> m_partRows;
    QHash<QString, UsageCounters> m_lastTotals;
    int m_useCount = 0;
    bool m_disposed = false;

    std::optional<Json> m_account;
    qint64 m_accountValidUntil = 0;
    std::shared_ptr<AccountRead> m_accountRead;
    quint64 m_accountGeneration = 0;

    std::optional<QString> m_storedScope;
    std::optional<QString> m_storedDevice;
    bool m_canView = false;
    std::optional<QString> m_accessIdentity;
    bool m_dirty = false;
    bool m_loaded = false;
    bool m_saving = false;
    bool m_ticking = false;
    bool m_aiAccountTracking = false;
    // Shared with the saves under way, which may outlive the instance.
    std::shared_ptr<UsageQueueWrites> m_writes = std::make_shared<UsageQueueWrites>();
    qint64 m_nextAccessMs = 0;
    qint64 m_nextIngestMs = 0;
    QSet<QString> m_auditing;
    Completion m_loadDone;
    OwnedTimer m_saveTimer;

    OwnedTimer m_tickTimer;
    QMetaObject::Connection m_events;
    QMetaObject::Connection m_linkChanges;
    QMetaObject::Connection m_linkDeath;
};

} // namespace brevanta
