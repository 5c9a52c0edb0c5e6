/*
 * Keeps the period, filters, page offset and latest report of the usage page, and derives the
 * page's texts and rows from them on request. Setters change the selection and drop the report
 * through filtersChanged but ask for nothing; fetch brings the new report, and the paging methods
 * call it themselves. A generation counter, raised by each fetch, selection change, loss of access
 * and close, lets a reply that comes too late be recognised and dropped. Listeners of changed()
 * are expected to read everything again, since the signal carries no details.
 */
#include "app/studio/usage_page/usage_page_model.h"

#include "app/common/json_members.h"
#include "app/studio/usage_page/usage_page_format.h"
#include "app/usage/usage_accounting.h"

#include <algorithm>
#include <utility>

namespace brevanta {

const QString UsagePageModel::title = QStringLiteral("Расход ИИ");
const QString UsagePageModel::introText = QStringLiteral("Расход всех пользователей приложения. Одно поручение — одна запись.");
const QString UsagePageModel::deniedText = QStringLiteral("Раздел доступен только разработчикам");
const QString UsagePageModel::invertedPeriodText = QStringLiteral("Конец периода должен быть позже начала");
const QString UsagePageModel::failedText = QStringLiteral("Не удалось получить статистику. Проверьте связь и доступ.");
const QString UsagePageModel::applyLabel = QStringLiteral("Показать");
const QString UsagePageModel::backLabel = QStringLiteral("Назад");
const QString UsagePageModel::nextLabel = QStringLiteral("Далее");
const QString UsagePageModel::operationLabel = QStringLiteral("Операция");
const QString UsagePageModel::userLabel = QStringLiteral("Логин Kelvaro");
const QString UsagePageModel::aiLabel = QStringLiteral("Аккаунт Codex");
const QString UsagePageModel::codexTitle = QStringLiteral("Аккаунты Codex пользователей");
const QString UsagePageModel::codexSubtitle =
    QStringLiteral("Текущее подключение и расход с подтверждённой привязкой — разные сведения.");
const QString UsagePageModel::codexEmptyText = QStringLiteral("Данные об аккаунтах Codex ещё не поступили");
const QString UsagePageModel::codexOldRowsText = QStringLiteral(
    "Для старых записей аккаунт Codex не фиксировался. Нынешний аккаунт компьютера к ним не приписывается.");
const QString UsagePageModel::sourcesNote = QStringLiteral(
    "Учёт появляется после обновления AI-исполнителя. Старые версии и недоступные счётчики могут оставлять пробелы.");
const QString UsagePageModel::categoryNote = QStringLiteral(
    "Категория определяется приблизительно на устройстве. Кэш уже входит во вход, рассуждения — в выход. Оценка API "
    "Standard не является счётом подписки и не включает внешние платные инструменты.");
const QString UsagePageModel::summaryNote = QStringLiteral(
    "Минимум, максимум и средние рассчитаны по оконченным поручениям с полным учётом. Частичные и отсутствующие "
    "данные не подменяются нулём.");
const QString UsagePageModel::noItemsText = QStringLiteral("За этот период записей пока нет");

namespace {

constexpr qint64 daySeconds = 86'400;

// The object elements of the list `key` of `report`.
JsonArray objectElements(const Json &report, std::string_view key)
{
    // The elements are copied, so the directories built from them outlive the report. A missing
    // member or one that is not a list gives an empty array, and elements that are not objects are
    // skipped.
    JsonArray found;
    if (const Json *list = jsonMember(report, key); list && list->is_array()) {
        for (const Json &element : *list) {
            if (element.is_object())
                found.push_back(element);
        }
    }
    return found;
}

const Json &objectOf(const Json *value)
{
    // Static because the function returns a reference: callers chain lookups on the result without
    // null checks, and a local object would be gone by then.
    static const Json empty = Json::object();
    return value && value->is_object() ? *value : empty;
}

QDateTime localMidnight(const QDate &day)
{
    return QDateTime(day, QTime(0, 0), Qt::LocalTime);
}

} // namespace

// Each label comes with the day count that choosePreset takes, today included.
const std::vector<std::pair<QString, int>> &UsagePageModel::presets()
{
    static const std::vector<std::pair<QString, int>> all = {
        {QStringLiteral("Сегодня"), 1}, {QStringLiteral("7 дней"), 7}, {QStringLiteral("30 дней"), 30}};
    return all;
}

// Each label comes with the code that setOperationFilter stores and fetch passes to the report.
const std::vector<std::pair<QString, QString>> &UsagePageModel::operationChoices()
{
    static const std::vector<std::pair<QString, QString>> all = {{QStringLiteral("Все операции"), QStringLiteral("all")},
                                                                 {QStringLiteral("кодинг"), QStringLiteral("coding")},
                                                                 {QStringLiteral("бытовуха"), QStringLiteral("household")}};
    return all;
}

UsagePageModel::UsagePageModel(UsageAccounting &usage, QObject *parent) : QObject(parent), m_usage(&usage)
{
    // The first period is the current local day, from its midnight for 86,400 seconds, by the
    // accounting's clock rather than the system's.
    const QDate today = QDateTime::fromMSecsSinceEpoch(usage.clock().wallMs(), Qt::LocalTime).date();
    m_start = localMidnight(today);
    m_end = m_start.addSecs(daySeconds);
    // The identity is recorded before listening starts, because accessChanged compares against it
    // to tell a change of user from any other change.
    m_identity = usage.identity();
    m_listening = connect(&usage, &UsageAccounting::changed, this, &UsagePageModel::accessChanged);
    // Comes last, since the coroutine runs at once up to its first real wait and reads the period
    // and identity set above.
    if (usage.canView())
        fetch();
}

UsagePageModel::~UsagePageModel()
{
    close();
}

// Can be called more than once; the destructor calls it again. Raising the generation makes a
// fetch still waiting give up its reply, and m_closed turns later setters and fetches into no-ops.
void UsagePageModel::close()
{
    m_closed = true;
    ++m_generation;
    disconnect(m_listening);
}

bool UsagePageModel::canView() const
{
    // The order matters: the accounting may already be gone or disposed, and is asked about access
    // only after both are ruled out.
    return m_usage && !m_usage->disposed() && m_usage->canView();
}

void UsagePageModel::accessChanged()
{
    if (m_closed || !m_usage)
        return;
    // While the same user keeps access, the data stays and only the signal goes out. Otherwise the
    // report, both directories and the filters chosen from them are wiped, so nothing read under
    // one identity is shown under another. The period and the operation filter stay, and no new
    // fetch is started here.
    if (!(canView() && m_usage->identity() == m_identity)) {
        m_report.reset();
        m_errorText.reset();
        m_userFilter.reset();
        m_aiAccountFilter.reset();
        m_accounts.clear();
        m_codexAccounts.clear();
        // Cleared here because the fetch in flight will not do it: the raised generation makes it
        // return before it reaches its own reset.
        m_loading = false;
        ++m_generation;
        m_identity = m_usage->identity();
    }
    emit changed();
}

// Runs one request at a time: a call during another fetch, after close or without access returns
// silently. Callers need not await it; the outcome arrives through changed().
QCoro::Task<> UsagePageModel::fetch()
{
    if (m_closed || !canView() || m_loading)
        co_return;
    // A period of zero length is refused like an inverted one, before loading starts, so the
    // controls stay usable for correcting it.
    if (m_end <= m_start) {
        m_errorText = invertedPeriodText;
        emit changed();
        co_return;
    }
    // Both values are taken before the first wait and compared after it, to tell whether the reply
    // still belongs to this request and this user.
    const quint64 generation = ++m_generation;
    const std::optional<QString> identity = m_usage->identity();
    m_loading = true;
    m_errorText.reset();
    emit changed();

    // The model or the accounting can be destroyed while the coroutine is suspended. The guards
    // live in the coroutine's own frame, so they can be tested without touching members of a
    // deleted model.
    const QPointer<UsagePageModel> alive(this);
    const QPointer<UsageAccounting> usage = m_usage;
    // Stays empty unless the report arrives, so an exception and a vanished accounting end in the
    // same failure branch.
    std::optional<JsonObject> reply;
    try {
        QCoro::Task<> syncing = usage->sync();
        co_await std::move(syncing);
        if (!alive)
            co_return;
        // Without the accounting (its last user let it go) the fetch fails like a relay error.
        if (usage) {
            // Sent only after the sync has finished. The period goes as Unix milliseconds, and the
            // offset and filters are read at this moment.
            QCoro::Task<JsonObject> asking =
                usage->report(m_start.toMSecsSinceEpoch(), m_end.toMSecsSinceEpoch(), m_operationFilter, m_offset,
                              m_aiAccountFilter, m_userFilter);
            reply = co_await std::move(asking);
        }
    } catch (const std::exception &) {
        reply.reset();
    }
    // The guard has to come first, as the other two tests read members. A stale reply leaves
    // without touching m_loading, which may already belong to a newer fetch: if this one took
    // number 4 and access changed meanwhile, the counter is 5 and the reply is dropped.
    if (!alive || m_closed || generation != m_generation)
        co_return;
    // A failure removes the report but leaves both directories, so the users and accounts from the
    // last good reply can still be chosen.
    if (!reply) {
        m_report.reset();
        // Access and identity are checked once more before storing; if either differs, the reply
        // is discarded without an error text.
        m_errorText = failedText;
    } else if (canView() && m_usage->identity() == identity) {
        m_report = Json(std::move(*reply));
        m_codexAccounts = objectElements(*m_report, "codex_accounts");
        m_accounts = objectElements(*m_report, "accounts");
    }
    m_loading = false;
    emit changed();
}

// Shared end of all setters. The offset returns to the first page because a position in the old
// selection means nothing in the new one, and the report goes so that old figures never stand
// under new filters. The directories stay to keep the choice lists filled. No fetch is started.
void UsagePageModel::filtersChanged()
{
    m_offset = 0;
    m_report.reset();
    m_errorText.reset();
    ++m_generation;
    emit changed();
}

void UsagePageModel::setStart(const QDateTime &start)
{
    if (m_loading || m_closed)
        return;
    // Not compared with the end here: moving both bounds may pass through an inverted period,
    // which fetch refuses.
    m_start = start;
    filtersChanged();
}

void UsagePageModel::setEnd(const QDateTime &end)
{
    if (m_loading || m_closed)
        return;
    m_end = end;
    filtersChanged();
}

void UsagePageModel::choosePreset(int days)
{
    if (m_loading || m_closed || !m_usage)
        return;
    const QDate today = QDateTime::fromMSecsSinceEpoch(m_usage->clock().wallMs(), Qt::LocalTime).date();
    // The end is tomorrow's midnight, so today counts in full. With 7 days on 10 May the period
    // runs from 4 May 00:00 to 11 May 00:00.
    m_end = localMidnight(today.addDays(1));
    m_start = m_end.addSecs(-daySeconds * days);
    filtersChanged();
}

void UsagePageModel::setOperationFilter(const QString &operation)
{
    if (m_loading || m_closed)
        return;
    m_operationFilter = operation;
    filtersChanged();
}

// No value means all users. The agent account filter is reset as well, since an account picked for
// one user could leave another's report empty; chooseAiAccount, in contrast, keeps the user.
void UsagePageModel::chooseUser(std::optional<qint64> userId)
{
    if (m_loading || m_closed)
        return;
    m_userFilter = userId;
    m_aiAccountFilter.reset();
    filtersChanged();
}

void UsagePageModel::chooseAiAccount(std::optional<QString> accountId)
{
    if (m_loading || m_closed)
        return;
    m_aiAccountFilter = std::move(accountId);
    filtersChanged();
}

void UsagePageModel::previousPage()
{
    if (!canGoBack())
        return;
    // The lower bound matters because offsets going forward come from the relay and need not be
    // multiples of pageSize; a step back from less than one page ends at 0.
    m_offset = std::max<qint64>(0, m_offset - pageSize);
    fetch();
}

void UsagePageModel::nextPage()
{
    if (!canGoForward())
        return;
    // Dereferenced without a check because canGoForward has just confirmed both the report and a
    // readable next_offset.
    m_offset = *jsonMemberAs<std::int64_t>(*m_report, "next_offset");
    fetch();
}

bool UsagePageModel::canGoBack() const
{
    return !m_loading && m_offset != 0;
}

bool UsagePageModel::canGoForward() const
{
    // Only a boolean true counts as more pages; a missing member or another type ends the paging.
    if (m_loading || !m_report || jsonMemberAs<bool>(*m_report, "has_more") != true)
        return false;
    // Without a next offset past this page's there is no way to ask for a further page.
    const std::optional<std::int64_t> next = jsonMemberAs<std::int64_t>(*m_report, "next_offset");
    // With m_offset at 50, a next_offset of 50 or less gives false, so the page cannot reload
    // itself or jump back.
    return next && *next > m_offset;
}

QString UsagePageModel::pageText() const
{
    // Integer division with pages counted from one: offset 0 is page 1, twice pageSize is page 3,
    // and an offset between multiples belongs to the page it falls in.
    return QStringLiteral("Страница ") + QString::number(m_offset / pageSize + 1);
}

QString UsagePageModel::startText() const
{
    return QStringLiteral("С: ") + usageDateText(m_start.toMSecsSinceEpoch());
}

QString UsagePageModel::endText() const
{
    return QStringLiteral("До: ") + usageDateText(m_end.toMSecsSinceEpoch());
}

std::vector<UsagePageModel::UserChoice> UsagePageModel::userChoices() const
{
    // The leading entry has no id and clears the filter. An account without an integer user_id is
    // left out, as there would be nothing to filter by, though accountRows still lists it.
    std::vector<UserChoice> choices{{QStringLiteral("Все пользователи"), std::nullopt}};
    for (const Json &account : m_accounts) {
        if (const std::optional<std::int64_t> id = jsonMemberAs<std::int64_t>(account, "user_id"))
            choices.push_back({jsonMemberText(account, "username"), *id});
    }
    return choices;
}

// Builds the choices in a fixed order: all accounts, the unrecorded one, a selected account
// missing from the directory, then the directory itself with each id once.
std::vector<UsagePageModel::AiChoice> UsagePageModel::aiChoices() const
{
    std::vector<AiChoice> choices{{QStringLiteral("Все аккаунты Codex"), std::nullopt},
                                  {QStringLiteral("Аккаунт не зафиксирован"), QStringLiteral("unknown")}};
    std::vector<AiChoice> listed;
    for (const Json &account : m_codexAccounts) {
        const std::optional<QString> id = jsonMemberAs<QString>(account, "id");
        if (!id)
            continue;
        const QString label = jsonMemberText(account, "label");
        // A repeated id keeps its first place but takes the latest label: A "x", B "y", A "z"
        // become A "z", B "y".
        const auto known = std::find_if(listed.begin(), listed.end(), [&](const AiChoice &c) { return c.accountId == id; });
        if (known != listed.end())
            known->text = label;
        else
            listed.push_back({label, id});
    }
    // The current selection must stay among the choices even when the directory no longer has it,
    // or the list could not show what is being filtered. "unknown" is excluded because it already
    // has a fixed entry.
    if (m_aiAccountFilter && *m_aiAccountFilter != QLatin1String("unknown")
        && std::none_of(listed.begin(), listed.end(), [&](const AiChoice &c) { return c.accountId == m_aiAccountFilter; }))
        choices.push_back({QStringLiteral("Выбранный аккаунт (нет записей)"), m_aiAccountFilter});
    choices.insert(choices.end(), listed.begin(), listed.end());
    return choices;
}

QString UsagePageModel::accountsTitle() const
{
    return QStringLiteral("Логины Kelvaro: ") + QString::number(m_accounts.size());
}

std::vector<std::array<QString, 3>> UsagePageModel::accountRows() const
{
    std::vector<std::array<QString, 3>> rows;
    for (const Json &account : m_accounts)
        rows.push_back({jsonMemberText(account, "username"), usageNumberText(account, "requests"),
                        usageCoverageText(jsonMember(account, "coverage_state"))});
    return rows;
}

// Gives one entry per directory element without merging equal ids, unlike aiChoices, because each
// line also names the user the account was seen with.
std::vector<UsagePageModel::CodexEntry> UsagePageModel::codexEntries() const
{
    std::vector<CodexEntry> entries;
    for (const Json &account : m_codexAccounts) {
        const QString state = jsonMemberAs<bool>(account, "current") == true ? QStringLiteral("Сейчас подключён")
                                                                             : QStringLiteral("Ранее наблюдался");
        entries.push_back({jsonMemberText(account, "label") + QStringLiteral(" · ") + jsonMemberText(account, "username"),
                           state + QStringLiteral(" · привязанных поручений за период: ")
                               + usageNumberText(account, "requests")});
    }
    return entries;
}

// Returns a reference into the stored report, or to a shared empty object when the report or
// member is missing. It is good only until the report is replaced or reset, so it should not be
// kept across a fetch.
const Json &UsagePageModel::reportObject(std::string_view key) const
{
    return objectOf(m_report ? jsonMember(*m_report, key) : nullptr);
}

const Json &UsagePageModel::summary() const
{
    return reportObject("summary");
}

QString UsagePageModel::summaryTitle() const
{
    if (!m_userFilter)
        return QStringLiteral("Все пользователи · выбранный период");
    for (const Json &account : m_accounts) {
        // The filter is known to hold a value here, so an account without a user_id cannot match
        // it. If no account matches, the title falls back to the bare number.
        if (jsonMemberAs<std::int64_t>(account, "user_id") == m_userFilter)
            return QStringLiteral("Пользователь: ") + jsonMemberText(account, "username");
    }
    return QStringLiteral("Пользователь: ") + QString::number(*m_userFilter);
}

// Without a report the tiles still appear, filled with dashes, so the layout does not depend on
// loading. Only the five token totals are conditional: there are 14 tiles when the reply has a
// totals object and 9 when it does not.
std::vector<UsagePageModel::Tile> UsagePageModel::tiles() const
{
    const Json &all = summary();
    const Json &tokens = objectOf(jsonMember(all, "tokens"));
    std::vector<Tile> tiles = {
        {QStringLiteral("Поручений всего"), usageNumberText(all, "requests")},
        {QStringLiteral("Пользователей с записями"), usageNumberText(all, "users")},
        {QStringLiteral("С полным учётом"), usageNumberText(all, "measured_requests")},
        {QStringLiteral("Всего токенов"), usageNumberText(tokens, "sum")},
    };
    if (const Json *totals = jsonMember(tokens, "totals"); totals && totals->is_object()) {
        tiles.push_back({QStringLiteral("Вход всего"), usageNumberText(*totals, "input_tokens")});
        tiles.push_back({QStringLiteral("Из кэша"), usageNumberText(*totals, "cached_input_tokens")});
        tiles.push_back({QStringLiteral("Запись кэша"), usageNumberText(*totals, "cache_write_input_tokens")});
        tiles.push_back({QStringLiteral("Выход всего"), usageNumberText(*totals, "output_tokens")});
        tiles.push_back({QStringLiteral("Рассуждения в выходе"), usageNumberText(*totals, "reasoning_output_tokens")});
    }
    tiles.push_back({QStringLiteral("Минимум на поручение"), usageNumberText(tokens, "min")});
    tiles.push_back({QStringLiteral("Максимум на поручение"), usageNumberText(tokens, "max")});
    tiles.push_back({QStringLiteral("Среднее"), usageNumberText(tokens, "mean")});
    tiles.push_back({QStringLiteral("Медиана"), usageNumberText(tokens, "median")});
    tiles.push_back({QStringLiteral("Разброс: максимум − минимум"), usageNumberText(tokens, "range")});
    return tiles;
}

// No value means the line is to be left out altogether, unlike apiLine and rateLine, which show
// dashes for missing data.
std::optional<QString> UsagePageModel::aiCoverageLine() const
{
    const Json *coverage = jsonMember(summary(), "ai_account_coverage");
    if (!coverage || !coverage->is_object())
        return std::nullopt;
    return QStringLiteral("Аккаунт Codex зафиксирован у ")
        + usageCountText(*coverage, "observed_requests", QStringLiteral("поручения"), QStringLiteral("поручений"),
                         QStringLiteral("поручений"))
        + QStringLiteral("; не зафиксирован или менялся у ") + usageNumberText(*coverage, "unknown_requests")
        + QStringLiteral(".");
}

QString UsagePageModel::apiLine() const
{
    const Json &api = objectOf(jsonMember(summary(), "api_equivalent"));
    return QStringLiteral("Оценка API: ") + usageMoneyText(jsonMember(api, "sum_usd")) + QStringLiteral(" · минимум ")
        + usageMoneyText(jsonMember(api, "min_usd")) + QStringLiteral(" · максимум ")
        + usageMoneyText(jsonMember(api, "max_usd")) + QStringLiteral(" · среднее ")
        + usageMoneyText(jsonMember(api, "mean_usd"));
}

QString UsagePageModel::rateLine() const
{
    const Json &api = objectOf(jsonMember(summary(), "api_equivalent"));
    // The two counts come from different objects, the priced one from the API estimate and the
    // measured one from the summary itself.
    return QStringLiteral("Тариф известен для ") + usageNumberText(api, "priced_requests") + QStringLiteral(" из ")
        + usageCountText(summary(), "measured_requests", QStringLiteral("измеренного поручения"),
                         QStringLiteral("измеренных поручений"), QStringLiteral("измеренных поручений"))
        + QStringLiteral(". Проверка тарифов: ")
        + jsonMemberTextForm(api, "rate_date").value_or(QStringLiteral("нет данных")) + QStringLiteral(".");
}

std::vector<QString> UsagePageModel::categoryLines() const
{
    const Json &groups = reportObject("groups");
    std::vector<QString> lines;
    // The keys are fixed here, so both lines appear in this order even when the reply has no
    // groups, and a group of another name is not shown.
    for (const auto &[key, name] : {std::pair{"coding", "кодинг"}, std::pair{"household", "бытовуха"}}) {
        const Json &group = objectOf(jsonMember(groups, key));
        const Json &tokens = objectOf(jsonMember(group, "tokens"));
        lines.push_back(QString::fromUtf8(name) + QStringLiteral(": ")
                        + usageCountText(group, "requests", QStringLiteral("поручение"), QStringLiteral("поручения"),
                                         QStringLiteral("поручений"))
                        + QStringLiteral(" · среднее ")
                        + usageCountText(tokens, "mean", QStringLiteral("токен"), QStringLiteral("токена"),
                                         QStringLiteral("токенов")));
    }
    return lines;
}

QString UsagePageModel::sourcesLine() const
{
    const Json &coverage = reportObject("coverage");
    QString line = QStringLiteral("Источников учёта: ")
        + jsonMemberTextForm(coverage, "reporting_sources").value_or(QStringLiteral("—"))
        + QStringLiteral("; недавно на связи: ")
        + jsonMemberTextForm(coverage, "recent_sources").value_or(QStringLiteral("—")) + QStringLiteral(".");
    const std::optional<double> unreported = jsonMemberAs<double>(coverage, "unreported_ai_hosts");
    // The request to update devices is added only for a count above zero; a missing or unreadable
    // count adds nothing rather than a dash.
    if (unreported && *unreported > 0)
        line += QStringLiteral(" AI-исполнителей без свежего учёта: ") + usageNumberText(coverage, "unreported_ai_hosts")
            + QStringLiteral(". Обновите эти устройства.");
    return line;
}

JsonArray UsagePageModel::items() const
{
    if (!m_report)
        return {};
    // Returned as a copy, so the caller may keep it while the report changes. Elements are not
    // filtered by type here; usageTableRow writes fallbacks for what it cannot read.
    return jsonMemberAs<JsonArray>(*m_report, "items").value_or(JsonArray());
}

} // namespace brevanta
