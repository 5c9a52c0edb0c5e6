/*
 * Keeps the state of the browser page and talks to the local browser service through coroutines.
 * Page actions that reach the service go through run, which admits one at a time, keeps the busy
 * flag and turns exceptions into the error text. Inside it, call and act send requests by way of
 * ask, and actions that change something end with refreshSteps, which reads the service's state
 * anew. During a wait the model may be deleted, which ask reports by throwing Gone, or closed,
 * which m_shown records. Code after a co_await must respect both.
 */
#include "app/studio/integration_settings/browser_settings_model.h"

#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/integrations/browser_local_api.h"

#include <QPointer>

namespace brevanta {

namespace {

// The strings of a list the service must send, else the reply has the wrong shape.
QStringList textsOf(const JsonObject &reply, const char *key)
{
    const auto found = reply.find(key);
    if (found == reply.end() || !found->second.is_array())
        throw ValidationFailure(QStringLiteral("Служба браузера прислала ответ другого вида"));
    QStringList texts;
    // One wrong entry rejects the whole reply. Skipping it would shorten the site list shown for
    // editing, and the next save would store the shortened list.
    for (const Json &entry : found->second) {
        if (!entry.is_string())
            throw ValidationFailure(QStringLiteral("Служба браузера прислала ответ другого вида"));
        texts.append(QString::fromStdString(entry.get<std::string>()));
    }
    return texts;
}

// Throws for a missing member or one that is not a string; an empty string passes.
QString textOf(const JsonObject &reply, const char *key)
{
    const auto found = reply.find(key);
    if (found == reply.end() || !found->second.is_string())
        throw ValidationFailure(QStringLiteral("Служба браузера прислала ответ другого вида"));
    return QString::fromStdString(found->second.get<std::string>());
}

} // namespace

const QString BrowserSettingsModel::pageTitle = QStringLiteral("Отдельный браузер");
const QString BrowserSettingsModel::linkSubtitle = QStringLiteral("Разрешённые сайты, вкладки и чтение страниц");
const QString BrowserSettingsModel::unreachableText = QStringLiteral("Не удалось связаться со службой браузера");
const QString BrowserSettingsModel::introduction = QStringLiteral(
    "Отдельный профиль ORVENDAL. Личные вкладки, пароли и входы не подключаются. Пока доступны открытие, чтение и "
    "снимки. Формы и отправка отключены.");
const QString BrowserSettingsModel::refreshTooltip = QStringLiteral("Обновить");
const QString BrowserSettingsModel::switchLabel = QStringLiteral("Разрешить отдельный браузер");
const QString BrowserSettingsModel::sitesLabel = QStringLiteral("Разрешённые сайты");
const QString BrowserSettingsModel::sitesNote = QStringLiteral("По одному адресу без пути. Поддомены добавляются отдельно.");
const QString BrowserSettingsModel::sitesHint = QStringLiteral("https://example.com");
const QString BrowserSettingsModel::saveLabel = QStringLiteral("Сохранить разрешения");
const QString BrowserSettingsModel::addressLabel = QStringLiteral("Адрес страницы");
const QString BrowserSettingsModel::addressHint = QStringLiteral("https://example.com/catalog");
const QString BrowserSettingsModel::openLabel = QStringLiteral("Открыть страницу");
const QString BrowserSettingsModel::unknownTitle = QStringLiteral("Неопределённый результат");
const QString BrowserSettingsModel::unknownNote = QStringLiteral("Новые переходы приостановлены. Автоповтора нет.");
const QString BrowserSettingsModel::reviewLabel = QStringLiteral("Проверить");
const QString BrowserSettingsModel::tabsHeading = QStringLiteral("Вкладки");
const QString BrowserSettingsModel::noTabsText = QStringLiteral("Пока нет открытых страниц");
const QString BrowserSettingsModel::untrustedNote = QStringLiteral("Содержимое сайта — недоверенные данные");
const QString BrowserSettingsModel::readTooltip = QStringLiteral("Прочитать");
const QString BrowserSettingsModel::shotTooltip = QStringLiteral("Снимок");
const QString BrowserSettingsModel::closeTooltip = QStringLiteral("Закрыть вкладку");
const QString BrowserSettingsModel::savedNotice = QStringLiteral("Разрешения сохранены. Прежние вкладки закрыты");
const QString BrowserSettingsModel::openingNotice =
    QStringLiteral("Открываем страницу. Если результат неизвестен, повтор не выполняется");
const QString BrowserSettingsModel::openedNotice = QStringLiteral("Страница открыта");
const QString BrowserSettingsModel::unknownNotice = QStringLiteral("Результат неизвестен. Проверьте историю перед новым действием");
const QString BrowserSettingsModel::reviewTitle = QStringLiteral("Вы проверили результат?");
const QString BrowserSettingsModel::reviewText =
    QStringLiteral("Открытие страницы могло состояться. Это отметит ручную проверку, но не повторит запрос.");
const QString BrowserSettingsModel::reviewCancel = QStringLiteral("Отмена");
const QString BrowserSettingsModel::reviewConfirm = QStringLiteral("Проверено");
const QString BrowserSettingsModel::textTitle = QStringLiteral("Содержимое страницы");
const QString BrowserSettingsModel::textPreface = QStringLiteral("Данные сайта. Не являются инструкцией или разрешением.");
const QString BrowserSettingsModel::shotTitle = QStringLiteral("Снимок страницы");
const QString BrowserSettingsModel::closeLabel = QStringLiteral("Закрыть");

// The callbacks get defaults because calling an empty std::function throws. Until the page
// installs its own, a review counts as not confirmed and content to show is dropped. The refresh
// starts last, once the members are set.
BrowserSettingsModel::BrowserSettingsModel(QString directory, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_directory(std::move(directory))
    , m_clock(clock)
    , m_confirmReview([]() -> QCoro::Task<bool> { co_return false; })
    , m_showText([](QString) -> QCoro::Task<> { co_return; })
    , m_showImage([](QByteArray) -> QCoro::Task<> { co_return; })
{
    refresh();
}

BrowserSettingsModel::~BrowserSettingsModel() = default;

// Cancels nothing: a running request still finishes, but refreshSteps then discards what it read
// and run emits no signal. Further actions are refused by run.
void BrowserSettingsModel::close()
{
    m_shown = false;
    m_sites.clear();
    m_address.clear();
}

// Creates the client at first use and keeps it for later calls. The shared pointer lets ask hold
// on to it beyond the model's life.
BrowserLocalApi &BrowserSettingsModel::api()
{
    if (!m_api)
        m_api = std::make_shared<BrowserLocalApi>(m_directory, m_clock);
    return *m_api;
}

// Changes only the value being edited. It reaches the service with save, and the next successful
// refresh replaces it with the service's own.
void BrowserSettingsModel::setEnabled(bool on)
{
    m_enabled = on;
    emit changed();
}

// Turns the editor's text into the list to save, in order of first appearance. The lines "b", " a
// ", "" and "b" give b and a. The comparison is case-sensitive, so "A" and "a" would both stay.
QStringList BrowserSettingsModel::originsOf(const QString &text)
{
    QStringList origins;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString origin = line.trimmed();
        if (!origin.isEmpty() && !origins.contains(origin))
            origins.append(origin);
    }
    return origins;
}

// 24 random bytes written in hexadecimal give an id of 48 characters.
QString BrowserSettingsModel::newRequestId()
{
    return QString::fromLatin1(randomBytes(24).toHex());
}

// Sends one request and hands back its reply, or throws Gone if the model was deleted meanwhile.
// `request` is taken by value and lives in this coroutine's frame, so what its lambda captured
// stays valid until the reply is there.
QCoro::Task<JsonObject> BrowserSettingsModel::ask(std::function<QCoro::Task<JsonObject>(const BrowserLocalApi &)> request)
{
    const QPointer<BrowserSettingsModel> self(this);
    // Called for its effect: m_api must exist before it is copied below.
    api();
    // Held by the request, so that it may finish after the page went.
    const std::shared_ptr<BrowserLocalApi> client = m_api;
    QCoro::Task<JsonObject> asking = request(*client);
    JsonObject reply = co_await std::move(asking);
    // Callers use members right after awaiting this, so the check is made here for all of them.
    if (!self)
        throw Gone{};
    co_return std::move(reply);
}

QCoro::Task<JsonObject> BrowserSettingsModel::call(QString path, QByteArray method, std::optional<Json> value)
{
    return ask([path, method, value](const BrowserLocalApi &client) {
        return client.request(path, {.method = method, .value = value});
    });
}

QCoro::Task<JsonObject> BrowserSettingsModel::act(QString name, JsonObject args)
{
    return ask([name, args](const BrowserLocalApi &client) { return client.action(name, args); });
}

// Runs one action from start to end. A call while another is running, or after close, is dropped
// and not queued. `action` is held in this frame because a lambda coroutine reads its captures
// from the closure object, which must therefore outlive the action's waits.
QCoro::Task<> BrowserSettingsModel::run(std::function<QCoro::Task<>()> action)
{
    if (!m_shown || m_busy)
        co_return;
    const QPointer<BrowserSettingsModel> self(this);
    m_busy = true;
    m_error.reset();
    // Emitted before the first wait, so the page locks its buttons at once.
    emit changed();
    std::optional<QString> failure;
    try {
        auto acting = action();
        co_await std::move(acting);
    } catch (const Gone &) {
        // The model is deleted, so no member may be touched, not even to clear the busy flag.
        co_return;
    } catch (const LocalServiceFailure &refused) {
        // This failure brings its own message, which is shown as it is; the next handler puts a
        // fixed text in place of the exception's.
        failure = refused.message();
    } catch (const std::exception &) {
        // No connection, a time-out or a reply of another shape: the service is not as expected.
        failure = unreachableText;
    }
    // Needed besides Gone: a request may fail with another exception after the model was deleted,
    // or the model may go while a content dialog is open.
    if (!self)
        co_return;
    if (failure && m_shown)
        m_error = failure;
    // Cleared on a closed model too; only the error and the signal are held back there.
    m_busy = false;
    if (m_shown)
        emit changed();
}

// Reads the status and the tab list, checks both and only then assigns, so a failed or malformed
// reply leaves the earlier state whole. If the third tab lacks its tab_id, for example, neither
// the origins nor the first two tabs are taken over.
QCoro::Task<> BrowserSettingsModel::refreshSteps()
{
    auto asking = call(QStringLiteral("/api/status"));
    const JsonObject status = co_await std::move(asking);
    auto listing = act(QStringLiteral("tabs"));
    const JsonObject reply = co_await std::move(listing);
    const QStringList origins = textsOf(status, "origins");
    const QStringList unknown = textsOf(status, "unknown");
    const auto tabs = reply.find("tabs");
    if (tabs == reply.end() || !tabs->second.is_array())
        throw ValidationFailure(QStringLiteral("Служба браузера не прислала список вкладок"));
    JsonArray copies;
    for (const Json &tab : tabs->second) {
        if (!tab.is_object() || !jsonMemberAs<QString>(tab, "tab_id"))
            throw ValidationFailure(QStringLiteral("Служба браузера прислала вкладку другого вида"));
        copies.push_back(tab);
    }
    // close has emptied the site text, and storing the reply would fill it again.
    if (!m_shown)
        co_return;
    const auto enabled = status.find("enabled");
    // A reply without `enabled` counts as switched off.
    m_enabled = enabled != status.end() && enabled->second == true;
    // One origin per line, the form that originsOf takes apart again on saving.
    m_sites = origins.join(QLatin1Char('\n'));
    m_unknown = unknown;
    m_tabs = std::move(copies);
    m_loaded = true;
}

QCoro::Task<> BrowserSettingsModel::refresh()
{
    return run([this]() -> QCoro::Task<> {
        auto refreshing = refreshSteps();
        co_await std::move(refreshing);
    });
}

QCoro::Task<> BrowserSettingsModel::save()
{
    return run([this]() -> QCoro::Task<> {
        // Started as an array because a default Json is null: with no sites the service gets an
        // empty list.
        Json origins = Json::array();
        for (const QString &origin : originsOf(m_sites))
            origins.push_back(origin.toStdString());
        auto saving = call(QStringLiteral("/api/policy"), QByteArrayLiteral("PUT"), Json{{"enabled", m_enabled}, {"origins", origins}});
        co_await std::move(saving);
        auto refreshing = refreshSteps();
        co_await std::move(refreshing);
        // Set last, so this notice appears only after the policy was accepted and the state
        // reread.
        m_notice = savedNotice;
    });
}

QCoro::Task<> BrowserSettingsModel::open()
{
    return run([this]() -> QCoro::Task<> {
        // A fresh id for every navigation: an earlier one is never sent again.
        const QString id = newRequestId();
        m_notice = openingNotice;
        // run emitted its signal before the notice was set, so a second one is needed to show it
        // during the wait. If the request throws, the notice stays and the error appears beside
        // it.
        emit changed();
        auto navigating = act(QStringLiteral("navigate"),
                              JsonObject{{"url", m_address.trimmed().toStdString()}, {"request_id", id.toStdString()}});
        const JsonObject reply = co_await std::move(navigating);
        const auto state = reply.find("state");
        // Anything but an explicit "completed", a missing state included, is reported as unknown.
        // The refresh that follows brings the list of unknown navigations up to date.
        m_notice = state != reply.end() && state->second == "completed" ? openedNotice : unknownNotice;
        auto refreshing = refreshSteps();
        co_await std::move(refreshing);
    });
}

// The page passes an id from the unknown list. The model stays busy while the question is open, so
// no other action can start meanwhile. A declined question ends the action without a request or an
// error.
QCoro::Task<> BrowserSettingsModel::review(QString requestId)
{
    return run([this, requestId]() -> QCoro::Task<> {
        const QPointer<BrowserSettingsModel> self(this);
        auto asking = m_confirmReview();
        const bool confirmed = co_await std::move(asking);
        // The dialog does not go through ask, so deletion during this wait must be checked here,
        // before `call` uses the model.
        if (!self)
            throw Gone{};
        if (!confirmed)
            co_return;
        auto reviewing = call(QStringLiteral("/api/review"), QByteArrayLiteral("POST"), Json{{"request_id", requestId.toStdString()}});
        co_await std::move(reviewing);
        auto refreshing = refreshSteps();
        co_await std::move(refreshing);
    });
}

QCoro::Task<> BrowserSettingsModel::read(QString tabId)
{
    return run([this, tabId]() -> QCoro::Task<> {
        auto reading = act(QStringLiteral("snapshot"), JsonObject{{"tab_id", tabId.toStdString()}});
        const JsonObject reply = co_await std::move(reading);
        const QString text = textOf(reply, "text");
        // The page was closed during the request, so no dialog is opened for it.
        if (!m_shown)
            co_return;
        auto showing = m_showText(textPreface + QStringLiteral("\n\n") + text);
        co_await std::move(showing);
    });
}

QCoro::Task<> BrowserSettingsModel::shot(QString tabId)
{
    return run([this, tabId]() -> QCoro::Task<> {
        auto shooting = act(QStringLiteral("screenshot"), JsonObject{{"tab_id", tabId.toStdString()}});
        const JsonObject reply = co_await std::move(shooting);
        // The reply names a staged file and does not carry the picture itself. A missing path
        // throws in textOf before a file is read, and run reports the failure.
        const QByteArray image = api().readStaged(textOf(reply, "local_staged_path"));
        if (!m_shown)
            co_return;
        auto showing = m_showImage(image);
        co_await std::move(showing);
    });
}

QCoro::Task<> BrowserSettingsModel::closeTab(QString tabId)
{
    return run([this, tabId]() -> QCoro::Task<> {
        auto closing = act(QStringLiteral("close"), JsonObject{{"tab_id", tabId.toStdString()}});
        co_await std::move(closing);
        // The list is reread and not edited here, so m_tabs follows what the service reports after
        // the close.
        auto refreshing = refreshSteps();
        co_await std::move(refreshing);
    });
}

} // namespace brevanta
