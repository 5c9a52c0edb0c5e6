#pragma once

#include "app/common/json.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brevanta {

// Which way a history fetch goes: the newest page, a page before the oldest stored entry, a
// page after the newest stored one, or the newest page again without forgetting the rest.
enum class HistoryDirection { Tail, Older, Newer, Refresh };

// The cost limits of a scrollback's stored archive entries and of its live messages.
struct ScrollbackBudgets
{
    std::int64_t archive = 25'165'824;
    std::int64_t live = 8'388'608;
};

// The verified history of one relay conversation: archive pages fetched by sequence and checked
// strictly before they are stored, merged with the live messages of each new status view.
// Memory stays within two byte budgets. A change notifier; `messages` is computed once per change
// and shares the stored maps, so paging costs the page and the merge, never a copy of the history.
class ConversationScrollback : public QObject
{
    Q_OBJECT

public:
    using Loader = std::function<QCoro::Task<JsonObject>(QString path)>;
    using ScopeReader = std::function<std::optional<QString>()>;
    using Messages = std::vector<std::shared_ptr<const Json>>;

    using Budgets = ScrollbackBudgets;

    ConversationScrollback(Loader loader, ScopeReader scopeReader, Budgets budgets = {}, QObject *parent = nullptr);

    // Adopts a new status view for a history scope; may start a fetch, notifies nothing itself.
    void observe(const std::optional<QString> &scope, const Json &view);
    // The merged, ordered messages for display.
    const Messages &messages() const;

    std::optional<std::int64_t> firstSequence() const;
    std::optional<std::int64_t> lastSequence() const;
    bool hasOlder() const;
    bool hasNewer() const;

    // Fetches the newest page; completes when that fetch ended or was not needed.
    QCoro::Task<> latest();
    void older();
    void newer();
    void retry();
    // Forgets everything; no notification.
    void reset();
    // Every later call is ignored and nothing is notified again.
    void dispose();

    bool loading() const { return m_loading; }
    const std::optional<QString> &error() const { return m_error; }
    bool paging() const { return m_paging; }
    bool loaded() const { return m_loaded; }
    bool following() const { return m_following; }
    bool disposed() const { return m_disposed; }
    std::int64_t knownTotal() const { return m_knownTotal; }
    const std::optional<QString> &scope() const { return m_scope; }
    // Why the last refused page was refused; kept for diagnosis, never shown.
    const std::optional<QString> &lastRejection() const { return m_lastRejection; }
    // The summed costs of the stored archive entries and of the live messages.
    std::int64_t archiveCost() const { return m_archiveCost; }
    std::int64_t liveCost() const { return m_liveCost; }
    std::size_t storedCount() const { return m_pages.size(); }
    std::size_t liveCount() const { return m_live.size(); }

    // The text shown after any failed fetch.
    static const QString &loadFailureText();

signals:
    void changed();

private:
    // One stored or live message with what the merge and the budgets read of it, worked out once.
    struct Entry
    {
        std::shared_ptr<const Json> message;
        std::string identity;
        std::string signature;
        std::string itemId;
        std::int64_t cost = 0;
        bool pending = false;
        // Its place in the archive order, set by each merge.
        mutable std::size_t position = 0;
    };
    // A merged message with the live and stored maps it came from, kept while both stay shown.
    struct MergeMemo
    {
        std::shared_ptr<const Json> live;
        std::shared_ptr<const Json> stored;
        std::shared_ptr<const Json> result;
    };

    QCoro::Task<> fetch(HistoryDirection direction);
    void start(HistoryDirection direction);
    void signalChange();
    bool current(quint64 generation, const std::optional<QString> &scope) const;
    // A fetch whose result was dropped because the scope moved ends its loading, unless a reset
    // did, and leaves a refresh that was due still due.
    void settleDropped(quint64 generation, bool refreshWasPending);
    std::map<std::int64_t, Entry> validatedPage(const JsonObject &page, bool before, std::int64_t cursor,
                                                const QString &conversationId, std::int64_t &total) const;
    void trim(bool fromNewest);
    void store(std::int64_t sequence, Entry entry);
    std::map<std::int64_t, Entry>::iterator erase(std::map<std::int64_t, Entry>::iterator stored);
    void clearPages();
    std::optional<std::int64_t> highestSettled() const;
    void mergeLive(JsonArray incoming);
    Messages merged() const;
    static std::shared_ptr<const Json> combine(const Entry &live, const Entry &stored);

    const Loader m_loader;
    const ScopeReader m_scopeReader;
    const Budgets m_budgets;
    std::optional<QString> m_scope;
    std::optional<QString> m_conversationId;
    std::optional<QString> m_error;
    std::optional<QString> m_lastRejection;
    std::int64_t m_knownTotal = 0;
    quint64 m_generation = 0;
    std::uint64_t m_temporaryCounter = 0;
    bool m_loading = false;
    bool m_paging = false;
    bool m_loaded = false;
    bool m_following = true;
    bool m_disposed = false;
    HistoryDirection m_lastDirection = HistoryDirection::Tail;
    std::optional<std::string> m_pendingRevision;
    bool m_refreshPending = false;
    std::map<std::int64_t, Entry> m_pages;
    // The stored entries by identity and by signature, kept with the pages so that a merge only looks up.
    std::unordered_multimap<std::string, const Entry *> m_byIdentity;
    std::unordered_multimap<std::string, const Entry *> m_bySignature;
    std::deque<Entry> m_live;
    std::int64_t m_archiveCost = 0;
    std::int64_t m_liveCost = 0;
    mutable std::optional<Messages> m_mergedCache;
    mutable std::map<std::pair<const Json *, const Json *>, MergeMemo> m_mergeMemo;
};

} // namespace brevanta
