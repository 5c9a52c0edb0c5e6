/*
 * Opens a chat's history source, keeps its messages in a scrollback and its polled status in
 * m_status, and works out from these what the screen shows. open() swaps in a new source and
 * scrollback, loads, polls once and starts the timer that repeats poll(); the changed signal then
 * tells the view to ask the const methods again. When a source stops being valid, its messages and
 * status are cleared. The model may be destroyed during a wait, so open(), poll() and
 * continueChat() check a QPointer to it before they touch members afterwards.
 */
#include "app/studio/conversation/vscode_history_reader_model.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/russian_plural.h"
#include "app/control/conversation_scrollback.h"
#include "app/network/network_link.h"

#include <QPointer>

#include <chrono>

namespace brevanta {

namespace {

constexpr std::chrono::milliseconds pollInterval{2000};
// In pixels, like the argument of scrolled(): at 119 an older page may be asked for, at 120 not
// yet.
constexpr double olderPagesWithin = 120;

const QString accountReopenText = QStringLiteral("Изменился аккаунт. Откройте историю заново.");
const QString readerTitle = QStringLiteral("История чата");

// A format failure's own text; nothing for any other failure.
std::optional<QString> formatText(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ValidationFailure &refused) {
        return refused.message();
    } catch (...) {
        return std::nullopt;
    }
}

// A failure's text form.
QString failureMessage(const std::exception_ptr &failure)
{
    // Rethrowing is how the type behind an exception_ptr is found. What is neither a Failure nor a
    // std::exception gives an empty text, which leaves open() with its own prefix alone.
    try {
        std::rethrow_exception(failure);
    } catch (const Failure &other) {
        return other.message();
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QString();
    }
}

// The first of the two members that is present and not null wins; with neither, entries() falls
// back to the message's position.
std::optional<QString> keyOf(const Json &message)
{
    for (const char *name : {"history_key", "archive_item_id"}) {
        if (const Json *key = jsonMember(message, name); key && !key->is_null())
            return jsonTextForm(*key);
    }
    return std::nullopt;
}

} // namespace

const QString VscodeHistoryReaderModel::pendingNote =
    QStringLiteral("В конце есть сохранённые сообщения незавершённого хода.");
const QString VscodeHistoryReaderModel::copiedNotice = QStringLiteral("Сообщение скопировано");

VscodeHistoryReaderModel::VscodeHistoryReaderModel(Input input, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_input(std::move(input))
    , m_clock(clock)
{
}

VscodeHistoryReaderModel::~VscodeHistoryReaderModel()
{
    // QPointers to this stay set until the QObject destructor runs, after this body, so until then
    // the new generation is what tells a waiting open() to stop.
    ++m_openGeneration;
    m_pollTimer.reset();
    disconnect(m_linkConnection);
    if (m_scrollback)
        m_scrollback->dispose();
}

bool VscodeHistoryReaderModel::sourceValid() const
{
    return m_source && m_source->valid && m_source->valid();
}

// Releasing the pointer leaves m_scrollback null at once, so open() can put the next one in place
// while the old object waits for the event loop to delete it.
void VscodeHistoryReaderModel::dropScrollback()
{
    if (!m_scrollback)
        return;
    m_scrollback->dispose();
    // A fetch of the old scrollback may still be on the stack; it finds it gone through its guard.
    m_scrollback.release()->deleteLater();
}

QCoro::Task<> VscodeHistoryReaderModel::open(bool force)
{
    QPointer<VscodeHistoryReaderModel> self(this);
    // If a second open starts while the first waits, the counter goes from 1 to 2; the first then
    // compares 2 with its own 1 and leaves the screen's state to the second.
    const quint64 generation = ++m_openGeneration;
    const auto current = [self, generation] { return self && self->m_openGeneration == generation; };
    m_opening = true;
    emit changed();
    std::exception_ptr failure;
    try {
        QCoro::Task<VscodeHistorySource> opening = m_input.openSource(m_input.chat);
        VscodeHistorySource opened = co_await std::move(opening);
        if (current()) {
            // Thrown before anything is replaced, so a source that is already invalid leaves the
            // earlier source and scrollback in place.
            if (!opened.valid || !opened.valid())
                throw ValidationFailure(accountReopenText);
            disconnect(m_linkConnection);
            // Shared, because the scrollback's callbacks and a running poll() may still use this
            // source after m_source has moved on to another.
            auto source = std::make_shared<const VscodeHistorySource>(std::move(opened));
            m_source = source;
            if (source->link)
                m_linkConnection = connect(source->link.data(), &NetworkLink::changed, this, &VscodeHistoryReaderModel::sourceChanged);
            dropScrollback();
            // The first callback fetches a page by its path; the second gives the source's scope,
            // or nothing once the model is gone or the source invalid. Both hold this source and
            // not m_source, so an old scrollback can't read from a newer one.
            m_scrollback = std::make_unique<ConversationScrollback>(
                [source](QString path) { return source->page(std::move(path)); },
                [self, source]() -> std::optional<QString> {
                    if (self && source->valid())
                        return source->id;
                    return std::nullopt;
                });
            connect(m_scrollback.get(), &ConversationScrollback::changed, this, &VscodeHistoryReaderModel::changed);
            if (source->load) {
                QCoro::Task<> loading = source->load(force);
                co_await std::move(loading);
            }
            if (current()) {
                // Cleared before the poll and not after it, so that a failure which poll() records
                // itself is kept.
                m_error.reset();
                // Asks for a status right away instead of at the first tick of the timer; if
                // another poll is still running, this one returns at once.
                QCoro::Task<> polling = poll();
                co_await std::move(polling);
                if (current()) {
                    m_pollTimer = m_clock.startTimer(pollInterval, false);
                    connect(m_pollTimer.get(), &Timer::timeout, this, [this] { QCoro::Task<> polling = poll(); });
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // An overtaken open must not clear m_opening or set an error, since the newer one is still
    // loading.
    if (!current())
        co_return;
    if (failure)
        m_error = formatText(failure).value_or(QStringLiteral("Не удалось открыть полную историю: ")
                                               + failureMessage(failure));
    m_opening = false;
    emit changed();
}

QCoro::Task<> VscodeHistoryReaderModel::poll()
{
    // A tick that comes while the previous status request still runs is skipped, so slow answers
    // don't pile up.
    if (!m_source || m_polling)
        co_return;
    QPointer<VscodeHistoryReaderModel> self(this);
    const std::shared_ptr<const VscodeHistorySource> source = m_source;
    m_polling = true;
    std::exception_ptr failure;
    try {
        if (!source->valid()) {
            if (m_scrollback)
                m_scrollback->reset();
            m_status = Json::object();
            throw ValidationFailure(accountReopenText);
        }
        QCoro::Task<JsonObject> asking = source->status();
        JsonObject view = co_await std::move(asking);
        // An open may have replaced the source during the wait; the old source's answer is then
        // dropped.
        if (self && source == m_source && source->valid()) {
            m_status = Json(std::move(view));
            if (m_scrollback)
                m_scrollback->observe(source->id, m_status);
            m_error.reset();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        m_error = formatText(failure).value_or(
            QStringLiteral("Не удалось обновить историю. Полученные сообщения остаются на экране."));
    // Reached after a failure too, since the exception was caught above; a flag left set would
    // stop all later polls.
    m_polling = false;
    emit changed();
}

// Acts at once instead of at the next tick. A link change that leaves the source valid does
// nothing; otherwise the timer stops too, and polling by timer resumes only through a new open().
void VscodeHistoryReaderModel::sourceChanged()
{
    if (!m_source || sourceValid())
        return;
    if (m_scrollback)
        m_scrollback->reset();
    m_status = Json::object();
    m_pollTimer.reset();
    m_error = accountReopenText;
    emit changed();
}

void VscodeHistoryReaderModel::scrolled(double distanceToOldest)
{
    if (!m_scrollback || distanceToOldest >= olderPagesWithin)
        return;
    // The scroll bar reports each move, so a running fetch must not be doubled, nor a failed one
    // repeated with every pixel.
    if (!m_scrollback->loading() && !m_scrollback->error() && m_scrollback->hasOlder())
        m_scrollback->older();
}

QCoro::Task<> VscodeHistoryReaderModel::showLatest()
{
    if (m_scrollback && !m_scrollback->following()) {
        QCoro::Task<> fetching = m_scrollback->latest();
        co_await std::move(fetching);
    }
}

void VscodeHistoryReaderModel::newer()
{
    if (m_scrollback)
        m_scrollback->newer();
}

// Emits no signal itself, because the view calls it from the rebuild that changed starts. The
// timer and the error are left to sourceChanged() and poll().
void VscodeHistoryReaderModel::checkSource()
{
    if (!m_source || sourceValid())
        return;
    if (m_scrollback)
        m_scrollback->reset();
    m_status = Json::object();
}

QCoro::Task<> VscodeHistoryReaderModel::continueChat()
{
    if (!m_input.onContinue || m_continuing)
        co_return;
    QPointer<VscodeHistoryReaderModel> self(this);
    m_continuing = true;
    emit changed();
    try {
        // Having no source yet is no obstacle to continuing; only one that was opened and then
        // became invalid is refused.
        if (m_source && !sourceValid())
            throw ValidationFailure(QStringLiteral("Изменился аккаунт или источник истории"));
        QCoro::Task<bool> continuing = m_input.onContinue(m_input.chat);
        const bool done = co_await std::move(continuing);
        if (done && self && (!m_source || sourceValid())) {
            // The flag is cleared before the signal, whose receiver may close the screen and this
            // model with it; nothing is touched after the emit.
            m_continuing = false;
            emit continued();
            co_return;
        }
    } catch (...) {
        if (self)
            m_error = failureMessage(std::current_exception());
    }
    if (!self)
        co_return;
    m_continuing = false;
    emit changed();
}

QString VscodeHistoryReaderModel::title() const
{
    // The chat's own name shows only while its source is valid. With a null name and the label "A"
    // the title is "A".
    if (!sourceValid())
        return readerTitle;
    for (const char *name : {"name", "label"}) {
        if (const Json *value = jsonMember(m_input.chat, name); value && !value->is_null())
            return jsonTextForm(*value);
    }
    return readerTitle;
}

bool VscodeHistoryReaderModel::busy() const
{
    const auto state = jsonMemberAs<std::string>(m_status, "history_state");
    // An empty optional equals no string, so a status without this member, such as the initial
    // empty object, counts as not busy.
    return state == "queued" || state == "loading" || state == "not_loaded";
}

std::optional<QString> VscodeHistoryReaderModel::statusLine() const
{
    if (!m_scrollback) {
        if (!m_opening)
            return std::nullopt;
        return QStringLiteral("Загружаем полную историю…");
    }
    const std::int64_t count = jsonMemberAs<std::int64_t>(m_status, "archive_total").value_or(0);
    if (busy())
        return QStringLiteral("Загружаем всю переписку с компьютера… Уже получено: %1.").arg(count);
    // The three forms are the Russian ones for 1, 2 and 5; a missing total counts as 0.
    return QStringLiteral("Полная сохранённая переписка · ") +
           countedNoun(count, QStringLiteral("сообщение"), QStringLiteral("сообщения"), QStringLiteral("сообщений"));
}

bool VscodeHistoryReaderModel::showsPendingNote() const
{
    return jsonMemberAs<bool>(m_status, "history_has_pending") == true;
}

bool VscodeHistoryReaderModel::showsStaleButton() const
{
    return jsonMemberAs<std::string>(m_status, "history_state") == "stale";
}

std::optional<QString> VscodeHistoryReaderModel::errorLine() const
{
    // A failure gives way to the next open while it runs, also over history already shown.
    if (m_opening)
        return std::nullopt;
    // The model's own error takes precedence over the one reported in the status.
    if (m_error)
        return m_error;
    if (const Json *failure = jsonMember(m_status, "history_error"))
        return jsonTextForm(*failure);
    return std::nullopt;
}

bool VscodeHistoryReaderModel::showsNewerButton() const
{
    return m_scrollback && m_scrollback->hasNewer() && !m_scrollback->following();
}

bool VscodeHistoryReaderModel::newerEnabled() const
{
    return m_scrollback && !m_scrollback->loading();
}

QString VscodeHistoryReaderModel::continueText() const
{
    return m_continuing ? QStringLiteral("Открываем исходный чат…") : QStringLiteral("Продолжить в Kelvaro");
}

QString VscodeHistoryReaderModel::sourceId() const
{
    return m_source ? m_source->id : QString();
}

std::vector<VscodeHistoryReaderModel::Entry> VscodeHistoryReaderModel::entries() const
{
    std::vector<Entry> entries;
    if (!m_scrollback)
        return entries;
    const ConversationScrollback::Messages &messages = m_scrollback->messages();
    entries.reserve(messages.size());
    const QString id = sourceId();
    for (std::size_t index = 0; index < messages.size(); ++index) {
        const Json &message = *messages[index];
        const std::optional<QString> key = keyOf(message);
        Entry entry;
        // With source id "s1", a message keyed "m7" gets key "m7" and cardKey "s1:m7"; one without
        // a key at index 3 gets "preview-3" and "s1:3". The prefix keeps equal keys of different
        // sources apart.
        entry.key = key.value_or(QStringLiteral("preview-") + QString::number(index));
        entry.cardKey = id + QLatin1Char(':') + key.value_or(QString::number(index));
        entry.text = jsonMemberTextForm(message, "text").value_or(QString());
        entry.fromUser = jsonMemberAs<std::string>(message, "role") == "user";
        entry.phase = jsonMemberAs<std::string>(message, "phase");
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace brevanta
