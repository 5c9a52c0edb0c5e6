/*
 * Holds the state behind a network settings page and derives from it, on demand, what a view
 * should show: the body, the ordered blocks, labels and hints. State changes end in the changed
 * signal, and the link's own changes are passed on through the same signal, so a view can simply
 * read everything again. Actions on the link and the controller mostly go through runAs, which
 * takes turns, clears or keeps the message line and turns a thrown failure into its text. Because
 * awaits may outlast the page, coroutines copy what they need first and check a QPointer before
 * touching members again.
 */
#include "app/studio/network_pages/network_page_model.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/toolkit_errors.h"
#include "app/host/kelvaro_controller.h"
#include "app/network/network_link.h"
#include "app/network/transfer_inbox.h"

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <exception>

namespace brevanta {

namespace {

// Tasks are named before their await: GCC 12 destroys a temporary of a co_await expression twice.

const QString emptyCredentials = QStringLiteral("Введите имя аккаунта и пароль.");
const QString badName = QStringLiteral("Имя: от 3 до 64 символов, латинские буквы, цифры, _ или -.");
const QString badPassword =
    QStringLiteral("Пароль должен содержать от 10 символов. Если пароль очень длинный, сократите его.");
const QString mismatch = QStringLiteral("Пароли не совпадают. Повторите пароль.");
const QString badDeviceName = QStringLiteral("Введите название устройства: от 1 до 64 символов.");
const QString created = QStringLiteral("Аккаунт создан. Если вход прервался, нажмите «Войти».");

// Every check failure of the form is a refused request, as the relay's own would be.
[[noreturn]] void refuse(const QString &text)
{
    throw RelayFailure(400, text);
}

// Throws at the first rule broken, so the message shown follows the order name, password,
// repetition. It returns normally only when all three hold.
void checkRegistration(const QString &name, const QString &password, const QString &repeated)
{
    // The anchored pattern makes the whole name match. Without it "ab cdef" would pass, since
    // "cdef" alone fits the 3 to 64 allowed characters.
    static const QRegularExpression allowedName(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z0-9_-]{3,64}")));
    if (!allowedName.match(name).hasMatch())
        refuse(badName);
    // The minimum counts code points and the maximum counts UTF-8 bytes, so the two limits differ
    // for text outside ASCII. Nine emoji are 18 UTF-16 units but only 9 code points and are
    // refused as too short; 40 Cyrillic letters take 80 bytes and are refused as too long.
    if (password.toUcs4().size() < 10 || password.size() > 72 || password.toUtf8().size() > 72)
        refuse(badPassword);
    if (repeated != password)
        refuse(mismatch);
}

// Returns the address only when it has both a scheme and a host. Text such as "host/path" is a
// valid relative URL with an empty scheme, so isValid() alone would let it through.
QUrl parsedServer(const QString &text)
{
    const QUrl address(text, QUrl::StrictMode);
    // The parser's own words are English; a relative text parses, yet no request could reach a
    // relay through it.
    if (!address.isValid() || address.scheme().isEmpty() || address.host().isEmpty())
        refuse(unparsableAddressText);
    return address;
}

} // namespace

NetworkPageModel::NetworkPageModel(NetworkLink &link, KelvaroController &controller, Options options, Asking asking)
    : m_link(link)
    , m_controller(controller)
    , m_options(std::move(options))
    , m_asking(std::move(asking))
{
    deviceName = link.controlOnly() ? QStringLiteral("Пульт на компьютере") : QStringLiteral("Мой компьютер");
    // A requested section outside the range from Assistant to Themes falls to the nearer end
    // instead of leaving the page on a section that does not exist.
    m_desktopSection = std::clamp(m_options.initialSection, int(Assistant), int(Themes));
    server = link.base().toString();
}

NetworkPageModel::~NetworkPageModel()
{
    // The form's secrets do not outlive the page.
    password.fill(QLatin1Char(' '));
    repeatedPassword.fill(QLatin1Char(' '));
}

// Meant to be called once: another call would connect the link's signal again and each link change
// would then be announced twice. A link that is already signed in needs no restore.
void NetworkPageModel::start()
{
    connect(&m_link, &NetworkLink::changed, this, &NetworkPageModel::changed);
    if (signedIn())
        return;
    // The lambda captures nothing and takes the page and link as parameters, because parameters
    // are copied into the coroutine frame while captures would die with the temporary lambda at
    // the first suspension. The page is a QPointer since it may be closed before the restore ends.
    [](QPointer<NetworkPageModel> page, NetworkLink *link) -> QCoro::Task<> {
        // The restore reports through the link's detail; never fails.
        QCoro::Task<> restoring = link->restore();
        co_await std::move(restoring);
        if (page)
            emit page->changed();
    }(this, &m_link);
}

bool NetworkPageModel::signedIn() const
{
    return m_link.signedIn();
}

QString NetworkPageModel::title() const
{
    if (m_options.phoneLayout)
        return QStringLiteral("Орвендал");
    return m_desktopSection == Chats ? QStringLiteral("Чаты") : QStringLiteral("Настройки Kelvaro");
}

bool NetworkPageModel::showsBackButton() const
{
    return m_options.phoneLayout && m_phoneTab != Conversation;
}

// Returns true when there is nothing to step back from, leaving the request to the caller. On a
// phone tab other than Conversation it moves there and returns false, so a second back request
// gets true.
bool NetworkPageModel::back()
{
    if (!showsBackButton())
        return true;
    selectTab(Conversation);
    return false;
}

bool NetworkPageModel::showLocalEnabled() const
{
    return !m_link.accountChangeBlocked();
}

void NetworkPageModel::showLocal() const
{
    if (m_options.onShowLocal && showLocalEnabled())
        m_options.onShowLocal();
}

bool NetworkPageModel::showsBottomNavigation() const
{
    return m_options.phoneLayout && signedIn();
}

// On the phone a signed-out user gets the settings whatever tab is stored, because the sign-in
// form is among their blocks. On the desktop only Assistant and Themes have bodies of their own;
// the other sections share Settings and differ through blocks().
NetworkPageModel::Body NetworkPageModel::body() const
{
    if (m_options.phoneLayout) {
        if (!signedIn() || m_phoneTab == PhoneSettings)
            return Body::Settings;
        return Body::PhoneControls;
    }
    if (m_desktopSection == Assistant)
        return Body::AssistantSettings;
    if (m_desktopSection == Themes)
        return Body::AppearanceGallery;
    return Body::Settings;
}

int NetworkPageModel::phoneControlsSection() const
{
    return m_phoneTab == PhoneChats ? 1 : m_phoneTab == PhoneFiles ? 2 : 0;
}

// Out-of-range values are clamped, not rejected, and changed is emitted even when the tab stays
// the same.
void NetworkPageModel::selectTab(int tab)
{
    m_phoneTab = std::clamp(tab, int(Conversation), int(PhoneFiles));
    emit changed();
}

void NetworkPageModel::selectSection(int section)
{
    m_desktopSection = std::clamp(section, int(Assistant), int(Themes));
    emit changed();
}

// The order of the pushes is the order of the returned list. A signed-out desktop on MyNetwork,
// with a link that is not control-only, gives UpdatesCard, MessagingLink, AccountHeading,
// SignInCard, PairingCard, SignInForm, then MessageLine if there is a message, and PrivacyNote.
std::vector<NetworkPageModel::Block> NetworkPageModel::blocks() const
{
    const bool phone = m_options.phoneLayout;
    // The phone has no desktop sections, so it is treated as MyNetwork; the stored desktop section
    // must not affect its list.
    const int section = phone ? MyNetwork : m_desktopSection;
    const bool in = signedIn();
    std::vector<Block> shown;
    if (phone)
        shown.push_back(Block::ThemesEntry);
    shown.push_back(Block::UpdatesCard);
    if (!(m_link.controlOnly() && !in))
        shown.push_back(Block::MessagingLink);
    if (section == MyNetwork) {
        shown.push_back(Block::AccountHeading);
        // Account controls need a trusted device, while owner recovery is offered only to a
        // signed-in one that is not trusted, so the two never appear together.
        if (phone && in && m_link.trusted())
            shown.push_back(Block::AccountControls);
        if (in && !m_link.trusted())
            shown.push_back(Block::OwnerRecovery);
    }
    if (section == Folders)
        shown.push_back(Block::ProjectFolders);
    if (section == Chats)
        shown.push_back(Block::VscodeChats);
    if (section == Files)
        shown.push_back(Block::Files);
    if (section == MyNetwork) {
        if (!in)
            shown.push_back(Block::SignInCard);
        if (in) {
            shown.push_back(Block::AccountCard);
            shown.push_back(Block::SignInCard);
            shown.push_back(phone ? Block::NetworkDevicesEntry : Block::NetworkDevicesPanel);
        }
        // Pairing is left out only on a signed-in phone; the desktop keeps it in both states.
        if (!phone || !in)
            shown.push_back(Block::PairingCard);
        if (in)
            shown.push_back(Block::Bridge);
        else
            shown.push_back(Block::SignInForm);
    }
    if (messageLine())
        shown.push_back(Block::MessageLine);
    if (section == MyNetwork)
        shown.push_back(Block::PrivacyNote);
    return shown;
}

QString NetworkPageModel::accountHeading() const
{
    if (m_link.controlOnly() && !signedIn())
        return QStringLiteral("Вход в вашу сеть");
    if (m_options.phoneLayout && signedIn())
        return QStringLiteral("Настройки пульта");
    return QStringLiteral("Устройства и телефон");
}

std::optional<QString> NetworkPageModel::introduction() const
{
    if (signedIn())
        return std::nullopt;
    if (m_link.controlOnly())
        return QStringLiteral("Войдите в свой аккаунт ORVENDAL и подтвердите этот пульт на доверенном устройстве. Затем "
                              "выберите подключённый компьютер для работы.");
    return QStringLiteral("Создайте аккаунт или войдите в существующий. На телефоне и компьютере используйте один "
                          "аккаунт Kelvaro. Вход Codex настраивается отдельно в «Помощнике».");
}

QString NetworkPageModel::accountNameShown() const
{
    return m_link.username().value_or(QStringLiteral("Вход выполнен"));
}

bool NetworkPageModel::accountChangeBlocked() const
{
    return m_link.accountChangeBlocked();
}

bool NetworkPageModel::leaveEnabled() const
{
    return !busy() && !accountChangeBlocked();
}

QString NetworkPageModel::bridgeStatus() const
{
    return m_link.connected() ? QStringLiteral("Пульт включён. Телефон может давать задачи.") : QStringLiteral("Пульт выключен");
}

QString NetworkPageModel::bridgeSwitchLabel() const
{
    return m_link.relayEnabled() ? QStringLiteral("Выключить пульт") : QStringLiteral("Включить пульт");
}

QString NetworkPageModel::serverLine() const
{
    return QStringLiteral("Сервер: ") + m_link.base().toString();
}

std::optional<QString> NetworkPageModel::messageLine() const
{
    // The page's own message hides the link's detail. Once m_message is reset the detail shows
    // through again, so clearing the message does not always empty the line.
    return m_message ? m_message : m_link.detail();
}

QStringList NetworkPageModel::projectRoots() const
{
    return m_controller.state().projectRoots;
}

// Without a device id the result is the bare prefix; a newly assigned or different id yields a
// different identity.
QString NetworkPageModel::recoveryIdentity() const
{
    return QStringLiteral("recover-") + m_link.deviceId().value_or(QString());
}

QString NetworkPageModel::vscodeIdentity() const
{
    return QStringLiteral("vscode-own-") + m_link.historyIdentity();
}

bool NetworkPageModel::offersContinue() const
{
    return m_controller.state().connected && m_controller.state().authenticated;
}

Json NetworkPageModel::vscodeSnapshot() const
{
    const KelvaroControllerState &state = m_controller.state();
    // All three keys are present in each snapshot; a missing error or check time becomes a default
    // Json value instead of a dropped key.
    return Json{{"vscode_chats", state.vscodeChats},
                {"vscode_error", state.vscodeError ? Json(*state.vscodeError) : Json()},
                {"vscode_checked_at", state.vscodeCheckedAt ? Json(*state.vscodeCheckedAt) : Json()}};
}

bool NetworkPageModel::offersFileExchange() const
{
    return signedIn() && m_link.trusted() && m_link.deviceId().has_value();
}

std::optional<QString> NetworkPageModel::fileError() const
{
    // A remote control receives no files; a computer's inbox is made on first use.
    return m_link.controlOnly() ? std::nullopt : m_link.inbox().fileError;
}

QString NetworkPageModel::nameHint() const
{
    return m_registration ? QStringLiteral("Придумайте имя: 3–64 символа, латиница, цифры, _ или -.")
                          : QStringLiteral("Имя, которое вы выбрали при регистрации.");
}

std::optional<QString> NetworkPageModel::passwordHint() const
{
    if (!m_registration)
        return std::nullopt;
    return QStringLiteral("Придумайте пароль от 10 символов.");
}

QString NetworkPageModel::submitLabel() const
{
    if (busy())
        return QStringLiteral("Подождите…");
    return m_registration ? QStringLiteral("Создать аккаунт") : QStringLiteral("Войти");
}

QString NetworkPageModel::visibilityTooltip() const
{
    return m_passwordVisible ? QStringLiteral("Скрыть пароль") : QStringLiteral("Показать пароль");
}

// The typed name and password stay when the form switches mode. Only the repetition, which is
// checked just for registration, and the old message are dropped.
void NetworkPageModel::setRegistration(bool registration)
{
    m_registration = registration;
    repeatedPassword.clear();
    m_message.reset();
    emit changed();
}

void NetworkPageModel::togglePasswordVisible()
{
    m_passwordVisible = !m_passwordVisible;
    emit changed();
}

QCoro::Task<> NetworkPageModel::run(std::function<QCoro::Task<>()> action)
{
    return runAs(Starter::Person, std::move(action));
}

// The action is taken by value so that it lives in this coroutine's frame. Actions that are
// themselves coroutine lambdas, as in leaveAccount, read their captures after suspending and rely
// on that.
QCoro::Task<> NetworkPageModel::runAs(Starter starter, std::function<QCoro::Task<>()> action)
{
    // The page's own refresh comes again next period; what a person asked for is not dropped.
    if (starter == Starter::Period && m_turns.held())
        co_return;
    // Waiting for a turn can outlast the page, so nothing of the object may be read after an await
    // until this pointer has been checked.
    const QPointer<NetworkPageModel> alive(this);
    QCoro::Task<> taking = m_turns.take();
    co_await std::move(taking);
    if (!alive)
        co_return;
    // A person's message stays through a run the page starts on its own.
    const bool keepsMessage = starter == Starter::Period && m_message && m_messageStarter == Starter::Person;
    if (!keepsMessage) {
        m_message.reset();
        m_messageStarter = starter;
    }
    emit changed();
    std::optional<QString> failure;
    try {
        QCoro::Task<> acting = action();
        co_await std::move(acting);
    } catch (const std::exception &thrown) {
        failure = failureDescription(thrown);
    }
    if (!alive)
        co_return;
    // A failed periodic refresh stays silent while a person's message is kept. With no such
    // message its failure is shown, and the next periodic run clears it.
    if (failure && !keepsMessage)
        m_message = failure;
    // The turn is given back before the signal, so listeners do not redraw with this run still
    // holding it.
    m_turns.release();
    emit changed();
}

QCoro::Task<> NetworkPageModel::submit()
{
    QCoro::Task<> running = run([this] { return signIn(); });
    co_await std::move(running);
}

// Runs inside run(), which shows whatever is thrown here. The checks come before the first await,
// so refused input leaves the link untouched, and the name, password and device used later are
// copies that edits to the form cannot change.
QCoro::Task<> NetworkPageModel::signIn()
{
    const QString name = accountName.trimmed();
    const QString typed = password;
    if (name.isEmpty() || typed.isEmpty())
        refuse(emptyCredentials);
    // The mode is fixed here: a switch of the form during the awaits must not turn a registration
    // into a plain login or the reverse.
    const bool registering = m_registration;
    if (registering)
        checkRegistration(name, typed, repeatedPassword);
    const QString device = deviceName.trimmed();
    if (device.isEmpty() || device.size() > 64)
        refuse(badDeviceName);
    const QPointer<NetworkPageModel> alive(this);
    // The link is guarded apart from the page. If only the page goes away after registration, the
    // login still goes on with the local copies.
    const QPointer<NetworkLink> link = &m_link;
    QCoro::Task<> rebasing = link->replaceBase(parsedServer(server.trimmed()));
    co_await std::move(rebasing);
    if (!link)
        co_return;
    if (registering) {
        QCoro::Task<> registeringTask = link->registerAccount(name, typed);
        co_await std::move(registeringTask);
        if (alive) {
            // From here the account exists, so the form leaves registration mode before the login.
            // If the login then fails, the next submit signs in instead of trying to register the
            // same name again.
            m_registration = false;
            repeatedPassword.clear();
            m_message = created;
            emit changed();
        }
        if (!link)
            co_return;
    }
    QCoro::Task<> signing = link->login(name, typed, device);
    co_await std::move(signing);
    if (!alive)
        co_return;
    // Reached only after a successful login; a failed one throws past this, so the typed password
    // stays for another try. The reset removes the "account created" text set above.
    password.clear();
    m_message.reset();
}

// The question is asked before run() takes a turn, so an open dialog does not hold up other
// actions. No answer and an answer of spaces both end without a change or a message.
QCoro::Task<> NetworkPageModel::addRoot()
{
    const QPointer<NetworkPageModel> alive(this);
    QCoro::Task<std::optional<QString>> asking = m_asking.projectRoot();
    const std::optional<QString> answer = co_await std::move(asking);
    if (!alive || !answer || answer->trimmed().isEmpty())
        co_return;
    KelvaroController *controller = &m_controller;
    QCoro::Task<> running = run([controller, path = answer->trimmed()] { return controller->addProjectRoot(path); });
    co_await std::move(running);
}

// Only a confirmed request reaches run(). The form is cleared after logout returns, so if logout
// throws, the typed values remain and the failure is shown.
QCoro::Task<> NetworkPageModel::leaveAccount(bool switching)
{
    const QPointer<NetworkPageModel> alive(this);
    QCoro::Task<bool> asking = m_asking.leave(switching);
    const bool confirmed = co_await std::move(asking);
    if (!alive || !confirmed)
        co_return;
    QCoro::Task<> running = run([this, alive, switching]() -> QCoro::Task<> {
        NetworkLink *link = &m_link;
        QCoro::Task<> ending = link->logout();
        co_await std::move(ending);
        if (!alive)
            co_return;
        accountName.clear();
        password.clear();
        repeatedPassword.clear();
        m_registration = false;
        // Set after the guard's end would clear it: the guard clears only at its start.
        m_message = switching ? QStringLiteral("Введите логин и пароль другого аккаунта ORVENDAL.")
                              : QStringLiteral("Вы вышли из аккаунта ORVENDAL.");
    });
    co_await std::move(running);
}

QCoro::Task<> NetworkPageModel::refreshFolders()
{
    KelvaroController *controller = &m_controller;
    QCoro::Task<> running = run([controller] { return controller->refreshDirectoryProjects(); });
    co_await std::move(running);
}

QCoro::Task<> NetworkPageModel::refreshChats()
{
    KelvaroController *controller = &m_controller;
    QCoro::Task<> running = run([controller] { return controller->refreshVscodeChats(); });
    co_await std::move(running);
}

QCoro::Task<> NetworkPageModel::toggleBridge()
{
    NetworkLink *link = &m_link;
    // The direction is read at the time of the press, not when the turn comes. Two presses made
    // while the relay is still enabled both ask for disable, so the second does not switch it back
    // on.
    const bool on = m_link.relayEnabled();
    QCoro::Task<> running = run([link, on] { return on ? link->disable() : link->enable(); });
    co_await std::move(running);
}

QCoro::Task<> NetworkPageModel::refreshDevices()
{
    NetworkLink *link = &m_link;
    QCoro::Task<> running = run([link] { return link->refresh(); });
    co_await std::move(running);
}

// Differs from refreshDevices in its starter: this run is skipped while a turn is held and leaves
// a person's message in place, whereas refreshDevices waits for its turn and clears the message.
QCoro::Task<> NetworkPageModel::refreshDevicesPeriodically()
{
    NetworkLink *link = &m_link;
    QCoro::Task<> running = runAs(Starter::Period, [link] { return link->refresh(); });
    co_await std::move(running);
}

void NetworkPageModel::openNetworkAccount()
{
    if (m_options.phoneLayout)
        m_phoneTab = PhoneSettings;
    else
        m_desktopSection = MyNetwork;
    // The section is set and announced first, so directly connected views have handled the switch
    // by the time accountRequested asks for the account.
    emit changed();
    emit accountRequested();
}

// Goes past run(), so it takes no turn and sets no message; a failure reaches the caller as an
// exception, and publish() is then skipped. False means the person declined or the page closed
// during the question.
QCoro::Task<bool> NetworkPageModel::continueVscodeChat(Json chat)
{
    const QString folder = jsonMemberTextForm(chat, "directory").value_or(QString());
    const QString chatId = jsonMemberTextForm(chat, "id").value_or(QString());
    const QPointer<NetworkPageModel> alive(this);
    QCoro::Task<bool> asking = m_asking.continueChat(folder);
    const bool confirmed = co_await std::move(asking);
    if (!alive || !confirmed)
        co_return false;
    // Local pointers are taken because the page may close while the controller works, and
    // publish() must still be reached without reading members.
    KelvaroController *controller = &m_controller;
    NetworkLink *link = &m_link;
    QCoro::Task<> continuing = controller->continueVscodeChat(chatId, true, folder);
    co_await std::move(continuing);
    link->publish();
    co_return true;
}

} // namespace brevanta
