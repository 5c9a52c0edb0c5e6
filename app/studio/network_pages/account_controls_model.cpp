/*
 * Holds the account card's state for one of two sources: the controller of this computer, or a
 * host reached over a link. A timer calls refresh(), which reads the account again; act() asks the
 * user where needed, raises m_busy, runs the action and refreshes. A remote command is written to
 * a journal file before it is sent, and while its recorded state is an open one no further command
 * goes out. Later refreshes look it up in the job list, so a new card can take over a command that
 * an earlier card began.
 */
#include "app/studio/network_pages/account_controls_model.h"

#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/private_files.h"
#include "app/host/agent_sign_in.h"
#include "app/host/kelvaro_controller.h"
#include "app/network/network_link.h"
#include "app/relay/relay_path.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <exception>
#include <memory>

namespace brevanta {

namespace {

// Tasks are named before their await: GCC 12 destroys a temporary of a co_await expression twice.

constexpr qint64 journalLimit = 65536;

const QString remoteReadFailure = QStringLiteral("Не удалось проверить аккаунт. Повторите проверку связи.");
const QString localReadFailure = QStringLiteral("Не удалось проверить вход Codex. Проверьте подключение.");
const QString browserJobFailure = QStringLiteral(
    "Не удалось открыть вход на компьютере. Проверьте браузер на выбранном ПК. Вход автоматически не повторяется.");
const QString jobFailure = QStringLiteral("Действие аккаунта не выполнено. Проверьте связь и состояние хоста.");
const QString unconfirmedAction =
    QStringLiteral("Действие не подтверждено. Проверьте результат; автоматически не повторяем.");
const QString localActionFailure = QStringLiteral(
    "Вход не завершён. Откройте браузерный вход повторно или проверьте выбранный аккаунт. Если идёт задача, "
    "дождитесь её завершения.");
const QString browserFailure =
    QStringLiteral("Не удалось открыть браузер. Проверьте браузер по умолчанию и повторите открытие входа.");
const QString noHost = QStringLiteral("Выберите основной хост");
// The state of a command whose request never left this device.
const QString notSent = QStringLiteral("not sent");

bool isTrue(const Json &object, const char *key)
{
    // A missing key and a value of another type, such as the text "true", both count as false.
    const Json *value = jsonMember(object, key);
    return value && *value == true;
}

bool pendingState(const QString &state)
{
    // "unknown" counts as open too, since the command may still have run. States outside this
    // list, such as "failed", "rejected" or "not sent", free the card for the next command.
    static const QStringList open{QStringLiteral("submitting"), QStringLiteral("queued"), QStringLiteral("accepted"),
                                  QStringLiteral("running"), QStringLiteral("unknown")};
    return open.contains(state);
}

// Statuses at which the relay refused the command for good.
bool refusedStatus(int status)
{
    // Other statuses, such as 500, leave it open whether the command was taken, so its record
    // stays pending and is followed.
    return status == 400 || status == 401 || status == 403 || status == 404 || status == 409 || status == 422 || status == 429;
}

// Takes the path as an argument and touches no member, so actRemote() can still record a result
// after the model is gone.
void writeRecord(const QString &target, const Json &record)
{
    if (!QDir().mkpath(QFileInfo(target).path()))
        throw Failure(unconfirmedAction);
    writeStateFile(target, QByteArray::fromStdString(record.dump()), QStringLiteral(".tmp"));
}

// Ends the command `record` in `state`. A failed write leaves the record as it stands, which the
// next refresh reads; the failure that ended the command still shows.
void endRecord(const QString &target, Json record, const QString &state)
{
    // The parameter is a copy, so the caller's record keeps its old state.
    record["state"] = state;
    try {
        writeRecord(target, record);
    } catch (const std::exception &) {
    }
}

} // namespace

AccountControlsModel::AccountControlsModel(NetworkLink &link, Confirm confirm)
    : m_link(&link)
    , m_clock(link.clock())
    , m_confirm(std::move(confirm))
{
    start();
}

AccountControlsModel::AccountControlsModel(KelvaroController &controller, Clock &clock, Confirm confirm, OpenAddress open)
    : m_controller(&controller)
    , m_clock(clock)
    , m_confirm(std::move(confirm))
    , m_open(std::move(open))
{
    // The controller's state is read on demand and not copied here, so its own changes must be
    // passed on for the card to redraw.
    connect(m_controller, &KelvaroController::changed, this, &AccountControlsModel::changed);
    start();
}

AccountControlsModel::~AccountControlsModel() = default;

void AccountControlsModel::start()
{
    // QCoro starts the task at once and it goes on though the returned object is dropped. Nobody
    // awaits it, so the two read paths turn their failures into m_error.
    refresh();
    m_timer = m_clock.startTimer(refreshPeriod, false);
    connect(m_timer.get(), &Timer::timeout, this, [this] { refresh(); });
}

bool AccountControlsModel::pending() const
{
    // Only the remote path sets a command state, so this does not hold back the local card.
    return m_commandState && pendingState(*m_commandState);
}

QString AccountControlsModel::journal() const
{
    // One journal per link profile, not per host: an open command holds the card whichever host is
    // chosen. The local card keeps no journal and gets an empty path.
    return m_link ? m_link->profileDirectory() + QStringLiteral("/account-command.json") : QString();
}

Json AccountControlsModel::account() const
{
    if (m_controller)
        return m_controller->publicAccountState();
    const Json *own = jsonMember(m_hostView, "account");
    // Before a view has been read this is an empty object, which makes the flags read from it
    // false.
    return own && own->is_object() ? *own : Json::object();
}

bool AccountControlsModel::switchSupported() const
{
    return m_controller || isTrue(m_hostView, "account_controls");
}

bool AccountControlsModel::computerAvailable() const
{
    if (m_controller) {
        const KelvaroControllerState &state = m_controller->state();
        return state.connected && !state.busy && !state.uncertain;
    }
    // Right after chooseHost() the view is empty, so the host counts as unavailable until its own
    // view arrives.
    return isTrue(m_hostView, "online") && !isTrue(m_hostView, "busy");
}

bool AccountControlsModel::browserSupported() const
{
    return m_controller || isTrue(m_hostView, "account_browser");
}

bool AccountControlsModel::loginPending() const
{
    return isTrue(account(), "login_pending");
}

std::optional<QString> AccountControlsModel::deviceCode() const
{
    const Json own = account();
    const Json *expires = jsonMember(own, "expires_at");
    const Json *code = jsonMember(own, "user_code");
    if (!expires || !expires->is_number_integer() || !code || !code->is_string())
        return std::nullopt;
    // expires_at is in seconds and the clock in milliseconds. At 1700000000999 ms the division
    // gives 1700000000, so a code with expires_at 1700000000 is over and one with 1700000001 is
    // still shown.
    if (expires->get<std::int64_t>() <= m_clock.wallMs() / 1000)
        return std::nullopt;
    return jsonTextForm(*code);
}

std::vector<AccountControlsModel::Host> AccountControlsModel::hosts() const
{
    std::vector<Host> found;
    if (!m_link)
        return found;
    for (const Json &device : m_link->devices()) {
        // Offline hosts stay in the list; only devices of another kind, untrusted ones and revoked
        // ones are left out.
        if (!device.is_object() || jsonMemberText(device, "kind") != QLatin1String("host") || !isTrue(device, "trusted")
            || isTrue(device, "revoked"))
            continue;
        found.push_back({jsonMemberTextForm(device, "id").value_or(QString()), jsonMemberTextForm(device, "name").value_or(QString())});
    }
    return found;
}

QString AccountControlsModel::accountLine() const
{
    const Json own = account();
    const Json *email = jsonMember(own, "email");
    if (!email || !email->is_string())
        return QStringLiteral("Аккаунт не подтверждён");
    // A plan of another type is not named rather than shown as it came.
    const auto plan = jsonField<QString>(own, "plan");
    const QString planText = plan.present() ? plan.value : QStringLiteral("план не указан");
    return jsonTextForm(*email) + QStringLiteral(" · ") + planText;
}

QStringList AccountControlsModel::notes() const
{
    QStringList shown;
    if (!switchSupported())
        shown.append(QStringLiteral("Для смены аккаунта обновите основной хост."));
    if (!computerAvailable())
        shown.append(QStringLiteral("Хост недоступен или занят. Пульт и сохранённые данные остаются доступны."));
    const Json own = account();
    if (isTrue(own, "confirmation_required"))
        shown.append(QStringLiteral("Новый вход требует вашего подтверждения. Поручения пока не запускаются."));
    if (m_link) {
        shown.append(QStringLiteral("Без кода устройства: Google-вход откроется на выбранном компьютере. После входа "
                                    "подтвердите аккаунт на телефоне."));
        // Left out when switching is unsupported as well, because the first note already asks for
        // the host's update.
        if (!browserSupported() && switchSupported())
            shown.append(QStringLiteral("Для входа без кода обновите компьютерный хост."));
        if (loginPending() && jsonMemberText(own, "login_method") == QLatin1String("host_browser"))
            shown.append(QStringLiteral("Вход открыт на компьютере. Завершите его там; выбранный аккаунт появится "
                                        "здесь автоматически."));
    }
    return shown;
}

bool AccountControlsModel::offersBrowserLogin() const
{
    return m_controller && m_controller->state().browserLoginUrl.has_value();
}

std::optional<QString> AccountControlsModel::pendingLine() const
{
    if (!pending())
        return std::nullopt;
    return QStringLiteral("Проверяем результат: ") + *m_commandState + QStringLiteral(". Повторная команда не отправляется.");
}

bool AccountControlsModel::hostChoiceEnabled() const
{
    // Fixed while a command is being sent or is open, so the user cannot change the host under it.
    return !m_busy && !pending();
}

bool AccountControlsModel::phoneCodeEnabled() const
{
    return switchSupported() && computerAvailable() && !m_busy && !pending() && !loginPending();
}

bool AccountControlsModel::switchEnabled() const
{
    // For the local card browserSupported() is true, so this equals phoneCodeEnabled(); a remote
    // host must report account_browser too.
    return phoneCodeEnabled() && browserSupported();
}

bool AccountControlsModel::confirmShown() const
{
    const Json own = account();
    // A login still under way, by device code or in the browser, hides the confirmation, so it is
    // offered once that login has ended.
    return isTrue(own, "confirmation_required") && isTrue(own, "signed_in") && !deviceCode() && !loginPending()
           && (!m_controller || m_controller->canConfirmAccount());
}

bool AccountControlsModel::confirmEnabled() const
{
    return computerAvailable() && !m_busy && !pending();
}

bool AccountControlsModel::cancelShown() const
{
    return deviceCode() || loginPending() || (m_controller && m_controller->state().loginId);
}

bool AccountControlsModel::cancelEnabled() const
{
    // Does not ask computerAvailable(), so a login can be cancelled while the host is reported
    // busy or offline.
    return !m_busy && !pending();
}

QString AccountControlsModel::switchAction() const
{
    return m_link ? QStringLiteral("account_browser") : QStringLiteral("account_switch");
}

void AccountControlsModel::chooseHost(const QString &id)
{
    if (m_chosenHost == id)
        return;
    m_chosenHost = id;
    // Emptied before changed() goes out, or the card would show the previous host's account under
    // the new host's name.
    m_hostView = Json::object();
    emit changed();
    refresh();
}

QCoro::Task<> AccountControlsModel::refresh()
{
    // A tick during an action is skipped, not queued: act() refreshes by itself once it has
    // lowered m_busy.
    if (m_busy)
        co_return;
    if (m_controller) {
        QCoro::Task<> reading = refreshLocal();
        co_await std::move(reading);
    } else if (m_link->trusted()) {
        QCoro::Task<> reading = refreshRemote();
        co_await std::move(reading);
    }
}

QCoro::Task<> AccountControlsModel::refreshLocal()
{
    // The model can be deleted while a read is awaited. The outcome therefore waits in a local,
    // and members are touched only after the alive check.
    const QPointer<AccountControlsModel> alive(this);
    std::optional<QString> failure;
    try {
        QCoro::Task<> reading = m_controller->account();
        co_await std::move(reading);
    } catch (const std::exception &) {
        failure = localReadFailure;
    }
    if (!alive)
        co_return;
    m_error = failure;
    emit changed();
}

QCoro::Task<> AccountControlsModel::refreshRemote()
{
    const QPointer<AccountControlsModel> alive(this);
    try {
        if (!m_chosenHost) {
            const std::vector<Host> listed = hosts();
            // Takes the first host that is online, else the first listed. With A offline and B and
            // C online it picks B; with all three offline, A. With no hosts nothing is chosen, but
            // the journal is still followed.
            for (const Host &host : listed) {
                // hosts() carries only id and name, so the online flag has to be looked up in the
                // device list again.
                const auto device = std::find_if(m_link->devices().begin(), m_link->devices().end(), [&](const Json &entry) {
                    return jsonMemberTextForm(entry, "id") == host.id;
                });
                if (device != m_link->devices().end() && isTrue(*device, "online")) {
                    m_chosenHost = host.id;
                    break;
                }
            }
            if (!m_chosenHost && !listed.empty())
                m_chosenHost = listed.front().id;
        }
        if (m_chosenHost) {
            // A copy, because the user may choose another host during the await; the comparison
            // below needs the one asked for.
            const QString host = *m_chosenHost;
            const QString path = QStringLiteral("/api/hosts/") + relayIdSegment(host, remoteReadFailure) + QStringLiteral("/view");
            QCoro::Task<JsonObject> reading = m_link->call(path);
            Json view(co_await std::move(reading));
            if (!alive)
                co_return;
            // A view read for a host the user has left since is not shown.
            if (m_chosenHost == host)
                m_hostView = std::move(view);
        }
        // Read from the file at each remote refresh, which is how a fresh card learns of a command
        // sent before it existed.
        if (const std::optional<Json> record = readRecord()) {
            m_commandState = jsonMemberText(*record, "state");
            if (pending()) {
                QCoro::Task<> following = followRecord(*record);
                co_await std::move(following);
                if (!alive)
                    co_return;
            }
        }
        emit changed();
    } catch (const std::exception &) {
        if (!alive)
            co_return;
        // The last view and command state stay as they were; only the error is new.
        m_error = remoteReadFailure;
        emit changed();
    }
}

QCoro::Task<> AccountControlsModel::followRecord(Json record)
{
    const QPointer<AccountControlsModel> alive(this);
    QCoro::Task<JsonObject> listing = m_link->call(QStringLiteral("/api/jobs"));
    const Json jobs(co_await std::move(listing));
    if (!alive)
        co_return;
    const Json *items = jsonMember(jobs, "items");
    // The throw ends up in refreshRemote(), which shows the read failure and leaves the command
    // pending for the next refresh.
    if (!items || !items->is_array())
        throw Failure(remoteReadFailure);
    const QString commandId = jsonMemberText(record, "command_id");
    for (const Json &job : *items) {
        // If no job carries the id, the loop ends without a change and the command stays pending.
        if (!job.is_object() || jsonMemberTextForm(job, "command_id") != commandId)
            continue;
        // A journal changed since this list was asked for (a newer command, or a newer state
        // of this one) holds what is known now.
        const std::optional<Json> present = readRecord();
        if (!present || *present != record)
            break;
        // A job without its state as a text leaves the command pending, asked about again later.
        const auto given = jsonField<QString>(job, "state");
        if (!given.present() || given.value.isEmpty())
            break;
        const QString state = given.value;
        m_commandState = state;
        // With "running" the command stays open and the next refresh looks again; with "failed"
        // pending() turns false and a new command may be sent.
        record["state"] = state;
        if (state == QLatin1String("failed") || state == QLatin1String("rejected"))
            m_error = jsonMemberText(record, "action") == QLatin1String("account_browser") ? browserJobFailure : jobFailure;
        save(record);
        break;
    }
}

QCoro::Task<> AccountControlsModel::act(QString action)
{
    // Checked again after the question: while the dialog is open, a refresh may find an open
    // command in the journal or another action may start.
    if (m_busy || pending())
        co_return;
    const QPointer<AccountControlsModel> alive(this);
    // Confirming and cancelling go ahead without a question.
    if (action == QLatin1String("account_switch") || action == QLatin1String("account_browser")) {
        QCoro::Task<bool> asking = m_confirm(action);
        const bool confirmed = co_await std::move(asking);
        if (!alive || !confirmed || m_busy || pending())
            co_return;
    }
    // Nothing is awaited between the last check and this line, so two actions cannot both pass it.
    m_busy = true;
    m_error.reset();
    emit changed();
    // Failures the two helpers catch land in m_error, so control returns here and the flag is
    // lowered.
    QCoro::Task<> acting = m_link ? actRemote(action) : actLocal(action);
    co_await std::move(acting);
    if (!alive)
        co_return;
    // Lowered before refresh(), which would otherwise return at once.
    m_busy = false;
    emit changed();
    QCoro::Task<> reading = refresh();
    co_await std::move(reading);
}

QCoro::Task<> AccountControlsModel::actRemote(QString action)
{
    const QPointer<AccountControlsModel> alive(this);
    if (!m_chosenHost) {
        m_error = noHost;
        co_return;
    }
    // 20 random bytes give an id of 40 hex digits. It ties together the journal record, the
    // request and the job that followRecord() looks for.
    Json record{{"command_id", QString::fromLatin1(randomBytes(20).toHex())},
                {"host_id", *m_chosenHost},
                {"action", action},
                {"state", "submitting"}};
    // Worked out before the await, because journal() needs the model and the record may have to be
    // written after its end.
    const QString journalPath = journal();
    // Set by the callback given to the call, and read in the handler to tell a command that never
    // left from one whose outcome is open.
    const auto sent = std::make_shared<bool>(false);
    bool saved = false;
    try {
        // Written before sending. If the program stops in between, the next card finds
        // "submitting" and holds back a second command; if the write fails, nothing is sent.
        save(record);
        saved = true;
        m_commandState = QStringLiteral("submitting");
        JsonObject body{{"command_id", record["command_id"]},
                        {"host_id", record["host_id"]},
                        {"project_id", "account-control-v1"},
                        {"action", action},
                        {"text", ""},
                        {"full_access", false}};
        // A confirmation names the account this card holds, or null when the view gives no
        // identity.
        if (action == QLatin1String("account_confirm")) {
            const Json own = account();
            const Json *identity = jsonMember(own, "identity");
            body.emplace_back("account_identity", identity ? *identity : Json());
        }
        QCoro::Task<JsonObject> sending
            = m_link->call(QStringLiteral("/api/commands"), std::move(body), [sent] { *sent = true; });
        const Json reply(co_await std::move(sending));
        // A state the relay gave empty or as no text says nothing: the command is followed as queued.
        const std::optional<QString> state = jsonMemberAs<QString>(reply, "state");
        const QString answered = state && !state->isEmpty() ? *state : QStringLiteral("queued");
        record["state"] = answered;
        if (alive)
            m_commandState = answered;
        // Recorded whether or not the card is still there: the next card follows the command from it.
        writeRecord(journalPath, record);
    } catch (const std::exception &failure) {
        // The user may try again at once here: "not sent" is no open state, so pending() is false.
        if (!*sent) {
            // Nothing left for the computer. Recorded whether or not the card is still there: left
            // "submitting", the command would hold every later card.
            if (saved)
                endRecord(journalPath, record, notSent);
            if (!alive)
                co_return;
            if (saved)
                m_commandState = notSent;
            m_error = failureDescription(failure);
            co_return;
        }
        const auto *relay = dynamic_cast<const RelayFailure *>(&failure);
        // A 409 ends the record as "rejected" and frees the card. After a lost connection it stays
        // "submitting", and the job list has to tell what became of it.
        const bool refused = relay && refusedStatus(relay->status()) && saved;
        // Recorded whether or not the card is still there, as above.
        if (refused)
            endRecord(journalPath, record, QStringLiteral("rejected"));
        if (!alive)
            co_return;
        if (refused)
            m_commandState = QStringLiteral("rejected");
        m_error = relay ? relay->detail() : unconfirmedAction;
    }
}

QCoro::Task<> AccountControlsModel::actLocal(QString action)
{
    const QPointer<AccountControlsModel> alive(this);
    try {
        QCoro::Task<> acting = m_controller->accountAction(action, m_controller->accountIdentity(), true);
        co_await std::move(acting);
        if (!alive)
            co_return;
        const std::optional<QString> address = m_controller->state().browserLoginUrl;
        // A login address may be present after other actions as well; only a switch opens it.
        if (action == QLatin1String("account_switch") && address) {
            QCoro::Task<> opening = m_open(browserLoginUri(*address).toString());
            co_await std::move(opening);
        }
    } catch (const std::exception &) {
        if (!alive)
            co_return;
        m_error = localActionFailure;
    }
}

QCoro::Task<> AccountControlsModel::openLogin()
{
    if (!m_controller)
        co_return;
    const QPointer<AccountControlsModel> alive(this);
    bool opened = false;
    try {
        // Opens the page of the login already begun and starts no new one. With no address, opened
        // stays false and the browser failure is shown.
        const std::optional<QString> address = m_controller->state().browserLoginUrl;
        if (address) {
            QCoro::Task<> opening = m_open(browserLoginUri(*address).toString());
            co_await std::move(opening);
            opened = true;
        }
    } catch (const std::exception &) {
        opened = false;
    }
    if (!alive || opened)
        co_return;
    m_error = browserFailure;
    emit changed();
}

void AccountControlsModel::save(const Json &record) const
{
    writeRecord(journal(), record);
}

std::optional<Json> AccountControlsModel::readRecord() const
{
    const QString path = journal();
    if (!pathExists(path))
        return std::nullopt;
    Json record = parseJson(readRegularFile(path, journalLimit), journalLimit);
    // A journal that holds no object is a failure, not a missing record: only an absent file means
    // that there is no command.
    if (!record.is_object())
        throw Failure(remoteReadFailure);
    return record;
}

} // namespace brevanta
