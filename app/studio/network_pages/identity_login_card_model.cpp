/*
 * Turns the state of the sign-in flow and the network link into what the card shows, and runs the
 * card's actions. Each action first collects the password it needs through a callback, then goes
 * through run(), which clears the old error and turns an exception into a message. Progress and
 * success texts live in the flow, errors in this model. Since dialogs and requests can outlast the
 * model, code that resumes after an await checks that it still exists before touching members.
 */
#include "app/studio/network_pages/identity_login_card_model.h"

#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/network/identity_login.h"
#include "app/network/network_link.h"

#include <QPointer>

#include <exception>

namespace brevanta {

namespace {

// Tasks are named before their await: GCC 12 destroys a temporary of a co_await expression twice.

bool holdsTrue(const JsonObject &object, const char *key)
{
    const auto found = object.find(key);
    return found != object.end() && found->second == true;
}

// Compared with QString::size(), which counts UTF-16 units: 9 Latin letters are too few, 10 are
// enough.
constexpr int minimumPasswordLength = 10;

} // namespace

IdentityLoginCardModel::IdentityLoginCardModel(NetworkLink &link, AskLinkPassword askLinkPassword,
                                               AskPasswordChange askPasswordChange)
    : m_link(link)
    , m_askLinkPassword(std::move(askLinkPassword))
    , m_askPasswordChange(std::move(askPasswordChange))
    , m_flow(std::make_unique<IdentityLogin>(link))
{
    // Passes the flow's signal on as the model's own, so the card listens to one object only.
    connect(m_flow.get(), &IdentityLogin::changed, this, &IdentityLoginCardModel::changed);
    // The card shows at once; the methods fill in when the relay answers (never fails).
    m_flow->refresh();
}

IdentityLoginCardModel::~IdentityLoginCardModel()
{
    // Comes before dispose(), so that nothing the flow emits while shutting down is passed on by a
    // model already being destroyed.
    disconnect(m_flow.get(), nullptr, this, nullptr);
    m_flow->dispose();
}

bool IdentityLoginCardModel::signedIn() const
{
    return m_link.signedIn();
}

QString IdentityLoginCardModel::heading() const
{
    return signedIn() ? QStringLiteral("Способы входа в ORVENDAL") : QStringLiteral("Быстрый вход");
}

bool IdentityLoginCardModel::offersGoogle() const
{
    return holdsTrue(m_flow->methods, "google");
}

bool IdentityLoginCardModel::offersPasskey() const
{
    return holdsTrue(m_flow->methods, "passkey");
}

QString IdentityLoginCardModel::googleLabel() const
{
    return signedIn() ? QStringLiteral("Привязать Google") : QStringLiteral("Продолжить с Google");
}

QString IdentityLoginCardModel::passkeyLabel() const
{
    return signedIn() ? QStringLiteral("Добавить ключ доступа") : QStringLiteral("Войти по ключу доступа");
}

bool IdentityLoginCardModel::linkingEnabled() const
{
    return !m_flow->busy && !m_link.accountChangeBlocked();
}

// An empty set means the methods are not known yet, and the note would be premature. With only
// "passkey" reported it shows; with "google" true it does not.
bool IdentityLoginCardModel::showsGoogleNote() const
{
    return !m_flow->methods.empty() && !offersGoogle();
}

std::optional<QString> IdentityLoginCardModel::status() const
{
    return m_flow->message;
}

bool IdentityLoginCardModel::flowBusy() const
{
    return m_flow->busy;
}

// Idle counts as cancellable too. Only a busy flow that is not waiting refuses.
bool IdentityLoginCardModel::cancelEnabled() const
{
    return !m_flow->busy || m_flow->waiting;
}

// There is no line when signed out or before account data has arrived. A linked Google account
// with 2 keys gives "Google: привязан · Ключей доступа: 2"; a count of -1 is shown as 0.
std::optional<QString> IdentityLoginCardModel::methodsLine() const
{
    if (!signedIn() || m_flow->account.empty())
        return std::nullopt;
    const QString google = holdsTrue(m_flow->account, "google_linked") ? QStringLiteral("привязан") : QStringLiteral("не привязан");
    const QString line = QStringLiteral("Google: ") + google;
    // A count the relay left out or sent in another shape shows as none, not as it came.
    const auto count = jsonField<std::int64_t>(Json(m_flow->account), "passkey_count");
    const std::int64_t shown = count.present() && count.value >= 0 ? count.value : 0;
    return line + QStringLiteral(" · Ключей доступа: ") + QString::number(shown);
}

// The expiry is in seconds and the clock in milliseconds. With an expiry of 100, a clock at 99900
// gives 99.9 and the token still counts; at 100000 it no longer does. A token without an expiry is
// treated as expired.
bool IdentityLoginCardModel::validStepUp() const
{
    const double now = double(m_link.clock().wallMs()) / 1000.0;
    return m_link.stepUpToken().has_value() && m_link.stepUpExpires().value_or(0) > now;
}

// Common frame of the actions. The exception's own text is not shown; the card gets one fixed
// failure text. If the model is gone when the action ends, the outcome is dropped.
QCoro::Task<> IdentityLoginCardModel::run(std::function<QCoro::Task<>()> action)
{
    m_message.reset();
    emit changed();
    const QPointer<IdentityLoginCardModel> alive(this);
    bool failed = false;
    try {
        QCoro::Task<> acting = action();
        co_await std::move(acting);
    } catch (const std::exception &) {
        failed = true;
    }
    if (!alive || !failed)
        co_return;
    m_message = failureText;
    emit changed();
}

QCoro::Task<> IdentityLoginCardModel::begin(QString method)
{
    const bool link = m_link.signedIn();
    std::optional<QString> password;
    // Only linking a method to a signed-in account needs proof, and a valid step-up token replaces
    // the password. Signing in therefore starts with no password, and a dismissed dialog ends the
    // action without a message.
    if (link && !validStepUp()) {
        const QPointer<IdentityLoginCardModel> alive(this);
        QCoro::Task<std::optional<QString>> asking = m_askLinkPassword();
        password = co_await std::move(asking);
        if (!alive || !password)
            co_return;
    }
    QPointer<IdentityLogin> flow(m_flow.get());
    QCoro::Task<> running = run([flow, method, link, password]() -> QCoro::Task<> { return flow->start(method, link, password); });
    co_await std::move(running);
}

QCoro::Task<> IdentityLoginCardModel::reauthenticate(QString method)
{
    QPointer<IdentityLogin> flow(m_flow.get());
    // Unlike begin(), this does not link even though the user is signed in, asks for no password,
    // and sets the last argument, which begin() leaves at its default.
    QCoro::Task<> running = run([flow, method]() -> QCoro::Task<> { return flow->start(method, false, std::nullopt, true); });
    co_await std::move(running);
}

QCoro::Task<> IdentityLoginCardModel::resume()
{
    QPointer<IdentityLogin> flow(m_flow.get());
    QCoro::Task<> running = run([flow]() -> QCoro::Task<> { return flow->resume(); });
    co_await std::move(running);
}

QCoro::Task<> IdentityLoginCardModel::cancel()
{
    QPointer<IdentityLogin> flow(m_flow.get());
    QCoro::Task<> running = run([flow]() -> QCoro::Task<> { return flow->cancel(); });
    co_await std::move(running);
}

QCoro::Task<> IdentityLoginCardModel::passwordChange()
{
    // Decided once: an expiry while the dialog is open does not change which proof is sent.
    const bool stepUp = validStepUp();
    const QPointer<IdentityLoginCardModel> alive(this);
    QCoro::Task<std::optional<PasswordChangeAnswer>> asking = m_askPasswordChange(!stepUp);
    const std::optional<PasswordChangeAnswer> answer = co_await std::move(asking);
    if (!alive || !answer)
        co_return;
    // Checked before anything is sent. Both failures share one text, and it is set here directly
    // because run() has not been entered.
    if (answer->fresh != answer->repeated || answer->fresh.size() < minimumPasswordLength) {
        m_message = mismatchText;
        emit changed();
        co_return;
    }
    // No value tells sendPasswordChange() to prove the change with the step-up token instead.
    const std::optional<QString> current = stepUp ? std::nullopt : std::optional<QString>(answer->current);
    // Capturing `this` holds because run() calls the action before its first suspension, and the
    // password strings are then copied into the new coroutine's frame.
    QCoro::Task<> running = run([this, fresh = answer->fresh, current]() { return sendPasswordChange(fresh, current); });
    co_await std::move(running);
}

QCoro::Task<> IdentityLoginCardModel::sendPasswordChange(QString fresh, std::optional<QString> current)
{
    // The body carries the new password and exactly one proof: "current_password" or "step_up".
    JsonObject body{{"new_password", fresh}};
    if (current)
        body["current_password"] = *current;
    else
        body["step_up"] = m_link.stepUpToken().value_or(QString());
    const QPointer<IdentityLoginCardModel> alive(this);
    QCoro::Task<JsonObject> sending = m_link.call(QStringLiteral("/api/auth/password"), std::move(body));
    const JsonObject reply = co_await std::move(sending);
    // A reply without a true "changed" is a failure even though the call itself succeeded. The
    // exception is thrown before the lifetime check because run() catches it and makes that check
    // itself.
    if (!holdsTrue(reply, "changed"))
        throw Failure(QStringLiteral("Изменение пароля не подтверждено"));
    if (!alive)
        co_return;
    // Success is written to the flow's message, so the card draws it as status rather than as an
    // error. The flow's signal then reaches the card through the connection made in the
    // constructor.
    m_flow->message = changedText;
    emit m_flow->changed();
}

} // namespace brevanta
