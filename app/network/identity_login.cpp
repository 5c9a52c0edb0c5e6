/*
 * Carries a browser sign-in from request to result, with a journal file in the profile as its
 * lasting state. runFlow opens the flow, checks the reply, writes the journal and shows the page;
 * poll, which resume enters directly, then asks for the outcome and hands a finished one to
 * complete. The order is what makes a restart work: the journal exists before the browser opens,
 * is marked adopted before the acknowledgement and is deleted last. This object can be destroyed
 * during an await, so the coroutines test a QPointer before touching members again.
 */
#include "app/network/identity_login.h"

#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/private_files.h"
#include "app/network/identity_result.h"
#include "app/network/network_link.h"
#include "app/relay/relay_path.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>

namespace brevanta {

namespace {

// Tasks are named before their await: GCC 12 destroys a temporary of a co_await expression twice.

constexpr qint64 journalLimit = 65536;

const QString badFlow = QStringLiteral("Некорректный запрос входа");

// Scheme, host and port, with the scheme's default port spelled out.
QString originOf(const QUrl &address)
{
    // With this default, an https address without a port and the same one with :443 give equal
    // origins.
    const int defaultPort = address.scheme() == QLatin1String("https") ? 443 : 80;
    return address.scheme() + QStringLiteral("://") + address.host() + QLatin1Char(':')
           + QString::number(address.port(defaultPort));
}

// Only the relay's own browser page of this flow, over HTTPS, may be opened.
bool trustedBrowserAddress(const QString &address, const QUrl &base, const QString &flowId)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty() || url.hasFragment()
        || originOf(url) != originOf(base))
        return false;
    // The expected path is resolved against the base, so a base path of /relay/ requires
    // /relay/api/auth/browser/ followed by the flow id.
    if (url.path() != base.resolved(QUrl(QStringLiteral("api/auth/browser/") + flowId)).path())
        return false;
    const auto items = QUrlQuery(url).queryItems();
    // An address with no query passes too, since all_of is true for an empty list; one parameter
    // with another name is enough to refuse it.
    return std::all_of(items.begin(), items.end(), [](const auto &item) { return item.first == QLatin1String("state"); });
}

// A Unix time in seconds, as the relay writes it.
double nowSeconds(const Clock &clock)
{
    return double(clock.wallMs()) / 1000.0;
}

} // namespace

IdentityLogin::IdentityLogin(NetworkLink &link)
    : m_link(link)
{
}

QString IdentityLogin::journal() const
{
    return m_link.profileDirectory() + QStringLiteral("/identity-flow.private.json");
}

QCoro::Task<> IdentityLogin::openIdentityBrowser(NetworkLink &link, QString address)
{
    QCoro::Task<> opening = link.openUrl(std::move(address));
    co_await std::move(opening);
}

QCoro::Task<> IdentityLogin::refresh()
{
    const QPointer<IdentityLogin> alive(this);
    try {
        QCoro::Task<JsonObject> reading = m_link.call(QStringLiteral("/api/auth/methods"));
        JsonObject offered = co_await std::move(reading);
        if (!alive)
            co_return;
        methods = std::move(offered);
        if (m_link.signedIn()) {
            QCoro::Task<JsonObject> readingAccount = m_link.call(QStringLiteral("/api/auth/account"));
            JsonObject own = co_await std::move(readingAccount);
            if (!alive)
                co_return;
            account = std::move(own);
        }
    } catch (const std::exception &) {
        if (!alive)
            co_return;
        // Failure of either request ends here, so methods is emptied even when only the account
        // request failed, while account keeps its earlier value.
        methods = JsonObject();
    }
    notify();
}

QCoro::Task<> IdentityLogin::start(QString method, bool link, std::optional<QString> password, bool reauthenticate)
{
    if (busy || m_link.accountChangeBlocked())
        co_return;
    // There is one journal path per profile, and it holds the secret and result key that resuming
    // or cancelling the earlier flow needs, so a second flow must not be written over it.
    if (pathExists(journal()))
        throw StateRefusal(
            QStringLiteral("Предыдущий вход ещё ожидает проверки. Сначала проверьте его результат или отмените."));
    waiting = false;
    message.reset();
    // The lambda borrows this coroutine's parameters by reference; they stay in its frame until
    // the await below has finished.
    QCoro::Task<> running = whileBusy([&] { return runFlow(std::move(method), link, std::move(password), reauthenticate); });
    co_await std::move(running);
}

QCoro::Task<> IdentityLogin::runFlow(QString method, bool link, std::optional<QString> password, bool reauthenticate)
{
    // Reauthentication wins when both flags are set.
    const QString purpose = reauthenticate ? QStringLiteral("reauth") : link ? QStringLiteral("link") : QStringLiteral("login");
    JsonObject request{{"method", method},
                       {"purpose", purpose},
                       {"device_name", "Мой компьютер"},
                       {"kind", m_link.controlOnly() ? "phone" : "host"}};
    if (password)
        request["password"] = *password;
    // The step-up token is sent only when linking and only before its expiry; a missing expiry
    // counts as 0, so such a token is left out.
    if (link && m_link.stepUpToken() && m_link.stepUpExpires().value_or(0) > nowSeconds(m_link.clock()))
        request["step_up"] = *m_link.stepUpToken();
    const QPointer<IdentityLogin> alive(this);
    // Tracked apart from this object, because the link may outlive it. The base and the journal
    // path are copied below for the same reason: after the await, m_link can no longer be reached
    // through this.
    const QPointer<NetworkLink> owner(&m_link);
    const QUrl base = m_link.base();
    const QString journalPath = journal();
    QCoro::Task<JsonObject> opening = m_link.call(QStringLiteral("/api/auth/flows"), std::move(request));
    const JsonObject reply = co_await std::move(opening);
    // A card closed meanwhile stops only the notices and the poll: the opened flow is still
    // journaled and its page shown, so that it can be resumed or cancelled later.
    if (!owner)
        co_return;
    // Checked before anything is written or opened, so a refused reply leaves no journal behind
    // and shows no page.
    checkFlowReply(reply, base);
    Json flow = reply;
    // Both additions are read back later, possibly after a restart: poll compares the base with
    // the link's, and complete chooses its branch by the purpose.
    flow["base"] = base.toString();
    flow["purpose"] = purpose;
    if (!QDir().mkpath(owner->profileDirectory()))
        throw Failure(QStringLiteral("Не удалось создать папку профиля"));
    // Written before the browser opens; otherwise a restart during the sign-in would lose the
    // secret and key needed to collect the result.
    writeJournal(journalPath, flow);
    if (alive) {
        waiting = true;
        message = QStringLiteral("Завершите вход в системном браузере, затем вернитесь в приложение.");
        notify();
    }
    QCoro::Task<> browsing = openIdentityBrowser(*owner, jsonMemberText(flow, "browser_url"));
    co_await std::move(browsing);
    if (!alive)
        co_return;
    QCoro::Task<> polling = poll();
    co_await std::move(polling);
}

void IdentityLogin::checkFlowReply(const JsonObject &reply, const QUrl &base)
{
    static const QRegularExpression flowId(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")));
    const Json flow(reply);
    const auto id = jsonField<QString>(flow, "flow_id");
    const Json *expires = jsonMember(flow, "expires");
    // The id must be exactly 32 lowercase hex digits before it is used to build the expected page
    // address below.
    if (!id.present() || !flowId.match(id.value).hasMatch() || !jsonField<QString>(flow, "secret").present()
        || !jsonField<QString>(flow, "result_key").present() || !expires || !expires->is_number())
        throw ValidationFailure(badFlow);
    const auto address = jsonField<QString>(flow, "browser_url");
    if (!address.present() || !trustedBrowserAddress(address.value, base, id.value))
        throw ValidationFailure(QStringLiteral("Недоверенный адрес входа"));
}

QCoro::Task<> IdentityLogin::resume()
{
    if (busy)
        co_return;
    QCoro::Task<> polling = whileBusy([this] { return poll(); });
    co_await std::move(polling);
}

// Marks the flow busy while the work runs, and idle again after, unless the flow went away meanwhile.
QCoro::Task<> IdentityLogin::whileBusy(std::function<QCoro::Task<>()> work)
{
    busy = true;
    notify();
    const QPointer<IdentityLogin> alive(this);
    // Held back so that busy is cleared and announced before the caller sees the failure.
    std::exception_ptr failure;
    try {
        QCoro::Task<> running = work();
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive) {
        busy = false;
        notify();
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Asks for the result, pausing pollDelay between questions, until the flow reaches a final phase
// or its expiry. Without a journal it returns silently. An exception from a request leaves the
// journal in place, so resume can continue the same flow.
QCoro::Task<> IdentityLogin::poll()
{
    if (!pathExists(journal()))
        co_return;
    Json flow = readJournal();
    if (jsonMemberText(flow, "base") != m_link.base().toString())
        throw ValidationFailure(QStringLiteral("Запрос входа принадлежит другой сети"));
    // An expiry that is missing or not a number becomes 0: the loop is then skipped and the flow
    // is dropped as expired.
    const double expires = flow.value("expires", Json(0)).is_number() ? flow.at("expires").get<double>() : 0;
    const QPointer<IdentityLogin> alive(this);
    while (alive && !disposed && nowSeconds(m_link.clock()) < expires) {
        QCoro::Task<JsonObject> asking = m_link.call(flowPath(flow, "result"), JsonObject{{"secret", flow.value("secret", Json())}});
        JsonObject reply = co_await std::move(asking);
        if (!alive || disposed)
            co_return;
        // The answer must name the flow that was asked about before its phase is believed.
        if (jsonMemberText(reply, "flow_id") != jsonMemberText(flow, "flow_id"))
            throw ValidationFailure(QStringLiteral("Изменилась привязка входа"));
        const QString phase = jsonMemberText(reply, "phase");
        const bool adopted = flow.value("adopted", Json()) == true;
        if (phase == QLatin1String("complete")) {
            QCoro::Task<> completing = complete(std::move(flow), std::move(reply));
            co_await std::move(completing);
            co_return;
        }
        // Reached when an earlier acknowledgement got to the relay but the journal was not
        // removed. The adopted mark shows that the result was already applied here, so only the
        // cleanup remains.
        if (phase == QLatin1String("acknowledged") && adopted) {
            removeJournal();
            waiting = false;
            message = QStringLiteral("Вход завершён.");
            notify();
            co_return;
        }
        // An acknowledged flow arriving here lacks the adopted mark, so this profile has no record
        // of applying its result; it is ended like a failed one.
        if (phase == QLatin1String("failed") || phase == QLatin1String("cancelled") || phase == QLatin1String("acknowledged")) {
            removeJournal();
            waiting = false;
            throw ValidationFailure(QStringLiteral("Вход не завершён. Можно начать заново."));
        }
        waiting = true;
        QCoro::Task<> pausing = m_link.clock().sleep(pollDelay);
        co_await std::move(pausing);
    }
    // The loop also ends when this object is gone or disposed, and then the journal must stay for
    // a later resume; only a real expiry goes on to delete it.
    if (!alive || disposed)
        co_return;
    waiting = false;
    message = QStringLiteral("Время входа истекло. Начните заново.");
    removeJournal();
    notify();
}

QCoro::Task<> IdentityLogin::complete(Json flow, JsonObject reply)
{
    // The flow id is passed as the authenticated context, so a result sealed for another flow does
    // not open. This comes before any change, so a result that cannot be opened leaves the journal
    // as it was.
    Json result = decryptIdentityResult(jsonMemberText(reply, "encrypted_result"), jsonMemberText(flow, "result_key"), jsonMemberText(flow, "flow_id"));
    const QString purpose = jsonMemberText(flow, "purpose");
    const QPointer<IdentityLogin> alive(this);
    // Taken now because the journal is written after an await that this object may not survive.
    const QString journalPath = journal();
    // When the acknowledgement below fails, the journal already says adopted, so the next resume
    // skips this block and only acknowledges again.
    if (flow.value("adopted", Json()) != true) {
        QCoro::Task<> applying = applyResult(purpose, std::move(result));
        co_await std::move(applying);
        // Recorded whether or not this flow is still there: a later resume must not apply the result again.
        flow["adopted"] = true;
        writeJournal(journalPath, flow);
        if (!alive)
            co_return;
    }
    QCoro::Task<JsonObject> acknowledging = m_link.call(flowPath(flow, "ack"), JsonObject{{"secret", flow.value("secret", Json())}});
    co_await std::move(acknowledging);
    if (!alive)
        co_return;
    removeJournal();
    waiting = false;
    if (purpose == QLatin1String("reauth"))
        message = QStringLiteral("Вход подтверждён. Можно добавить способ входа.");
    else if (purpose == QLatin1String("link"))
        message = QStringLiteral("Способ входа привязан. Устройства и права не изменены.");
    else
        message = QStringLiteral("Вход выполнен. Подтвердите новое устройство на доверенном устройстве.");
    notify();
}

QCoro::Task<> IdentityLogin::applyResult(const QString &purpose, Json result)
{
    // Only a literal false counts: a missing member reads as null and is refused by both branches
    // that test this.
    const bool authorityKept = result.value("device_authority_changed", Json()) == false;
    if (purpose == QLatin1String("link")) {
        if (result.value("linked", Json()) != true || !authorityKept)
            throw ValidationFailure(QStringLiteral("Привязка входа не подтверждена"));
        co_return;
    }
    if (purpose == QLatin1String("reauth")) {
        if (result.value("reauthenticated", Json()) != true || !authorityKept)
            throw ValidationFailure(QStringLiteral("Повторный вход не подтверждён"));
        const auto stepUp = jsonField<QString>(result, "step_up");
        const auto expires = jsonField<double>(result, "step_up_expires");
        // The link keeps the token and its expiry, and runFlow reads them back when a sign-in
        // method is linked afterwards. An absent value is handed over as none.
        m_link.takeStepUp(stepUp.present() ? std::optional(stepUp.value) : std::nullopt,
                          expires.present() ? std::optional(expires.value) : std::nullopt);
        co_return;
    }
    // Any purpose other than link and reauth ends here and adopts the identity.
    QCoro::Task<> adopting = m_link.adoptIdentity(std::move(result));
    co_await std::move(adopting);
}

QCoro::Task<> IdentityLogin::cancel()
{
    if (!pathExists(journal()))
        co_return;
    const Json flow = readJournal();
    if (jsonMemberText(flow, "base") != m_link.base().toString())
        throw ValidationFailure(QStringLiteral("Изменилась сеть входа"));
    const QPointer<IdentityLogin> alive(this);
    QCoro::Task<JsonObject> cancelling = m_link.call(flowPath(flow, "cancel"), JsonObject{{"secret", flow.value("secret", Json())}});
    // The journal is removed only after the relay has answered; if the request throws, it remains
    // and the cancellation can be tried again.
    co_await std::move(cancelling);
    if (!alive)
        co_return;
    removeJournal();
    waiting = false;
    message = QStringLiteral("Вход отменён.");
    notify();
}

void IdentityLogin::dispose()
{
    disposed = true;
    disconnect(this, &IdentityLogin::changed, nullptr, nullptr);
}

QString IdentityLogin::flowPath(const Json &journal, const char *action)
{
    return QStringLiteral("/api/auth/flows/%1/%2").arg(relayIdSegment(jsonMemberText(journal, "flow_id"), badFlow), QLatin1String(action));
}

Json IdentityLogin::readJournal() const
{
    Json flow = parseJson(readRegularFile(journal(), journalLimit), journalLimit);
    if (!flow.is_object())
        throw ValidationFailure(badFlow);
    return flow;
}

// Static and given its path, so that runFlow and complete can still record a flow after the object
// that started it is gone.
void IdentityLogin::writeJournal(const QString &path, const Json &flow)
{
    // Private from its first byte: it holds the flow's secret and result key.
    writePrivateFile(path, QByteArray::fromStdString(plainJson(flow)), QStringLiteral(".new-") + deviceRandom(8));
}

void IdentityLogin::removeJournal() const
{
    // A journal that is already gone is no error, but one that cannot be deleted is, because it
    // would make start refuse the next sign-in.
    if (pathExists(journal()) && !QFile::remove(journal()))
        throw Failure(QStringLiteral("Не удалось удалить журнал входа"));
}

void IdentityLogin::notify()
{
    if (!disposed)
        emit changed();
}

} // namespace brevanta
