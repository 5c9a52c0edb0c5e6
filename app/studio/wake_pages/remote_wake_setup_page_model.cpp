/*
 * Runs the steps behind the remote wake page: a check obtains a plan from the client, the plan
 * decides which tests are offered, and a test the user agreed to adds a proven mode. The check and
 * the test share one busy flag, so their work with the client does not overlap. A successful check
 * goes straight on to the first offered test. After a wait the coroutines look again whether the
 * model still exists and its scope still holds, as either can end meanwhile. The page learns of
 * new state through changed().
 */
#include "app/studio/wake_pages/remote_wake_setup_page_model.h"

#include "app/studio/wake_pages/shared_wake_setup_client.h"
#include "app/studio/wake_pages/wake_setup_client.h"
#include "app/wake/wake_user_message.h"

#include <QPointer>

#include <algorithm>

namespace brevanta {

const QString RemoteWakeSetupPageModel::titlePrefix = QStringLiteral("Удалённый запуск · ");
const QString RemoteWakeSetupPageModel::plainTitle = QStringLiteral("Удалённый запуск");
const QString RemoteWakeSetupPageModel::intro
    = QStringLiteral("Настроим доступный способ без дополнительного оборудования. Первое испытание проводится, пока вы рядом.");
const QString RemoteWakeSetupPageModel::checkLabel = QStringLiteral("Проверить удалённый запуск");
const QString RemoteWakeSetupPageModel::checking = QStringLiteral("Проверяем компьютер");
const QString RemoteWakeSetupPageModel::routeFound
    = QStringLiteral("Путь найден. Для настоящего испытания вы должны быть рядом с компьютером.");
const QString RemoteWakeSetupPageModel::noTestMode
    = QStringLiteral("ОС не предоставила доступный режим для испытания. Обычная работа при включённом ПК доступна.");
const QString RemoteWakeSetupPageModel::accountChanged
    = QStringLiteral("Аккаунт или устройство изменились. Откройте проверку заново.");
const QString RemoteWakeSetupPageModel::askTitle = QStringLiteral("Вы рядом с компьютером?");
const QString RemoteWakeSetupPageModel::askNo = QStringLiteral("Отмена");
const QString RemoteWakeSetupPageModel::askYes = QStringLiteral("Я рядом, можно проверить");
const QString RemoteWakeSetupPageModel::answersTitle = QStringLiteral("1. Приложение отвечает");
const QString RemoteWakeSetupPageModel::answersText = QStringLiteral("Проверен подписанный ответ выбранного компьютера");
const QString RemoteWakeSetupPageModel::routeTitle = QStringLiteral("2. Доступный путь найден");
const QString RemoteWakeSetupPageModel::routeText = QStringLiteral("Способ и разрешённый посредник выбраны автоматически");
const QString RemoteWakeSetupPageModel::wakeTitle = QStringLiteral("3. Настоящее пробуждение");
const QString RemoteWakeSetupPageModel::sleepVerified = QStringLiteral("Проверено пробуждение из сна");
const QString RemoteWakeSetupPageModel::hibernateVerified = QStringLiteral("Проверено пробуждение из гибернации");
const QString RemoteWakeSetupPageModel::notVerified = QStringLiteral("Пока не проверено. Одной настройки сети недостаточно.");
const QString RemoteWakeSetupPageModel::coldBootTitle = QStringLiteral("Включение после полного выключения");
const QString RemoteWakeSetupPageModel::coldBootText
    = QStringLiteral("Не подтверждён запуск исполнителя до входа в систему. Этот режим пока не предлагается, защита входа "
                     "не отключается.");
const QString RemoteWakeSetupPageModel::ordinarySending
    = QStringLiteral("Теперь обычная отправка задания сможет разбудить этот компьютер и дождаться готовности.");

RemoteWakeSetupPageModel::RemoteWakeSetupPageModel(WakeSetupClient *client, QString computerId, QString computerName,
                                                   QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_computerId(std::move(computerId))
    , m_computerName(std::move(computerName))
{
    // Takes the client over as a child, so it goes with the model. Its signal stands for new
    // proofs as well as for a change of validity.
    m_client->setParent(this);
    connect(m_client, &WakeSetupClient::changed, this, &RemoteWakeSetupPageModel::clientChanged);
}

// The client goes with the model, giving back its use of the shared client.
RemoteWakeSetupPageModel::~RemoteWakeSetupPageModel() = default;

RemoteWakeSetupPageModel *RemoteWakeSetupPageModel::forComputer(NetworkLink &link, QString computerId,
                                                                 QString computerName, QObject *parent)
{
    return new RemoteWakeSetupPageModel(new SharedWakeSetupClient(link), std::move(computerId), std::move(computerName),
                                        parent);
}

bool RemoteWakeSetupPageModel::valid() const
{
    return m_client->valid();
}

// The computer's name is shown only while the scope holds; afterwards the title is the plain one.
QString RemoteWakeSetupPageModel::title() const
{
    return valid() ? titlePrefix + m_computerName : plainTitle;
}

// Sleep takes precedence: with both modes proven the row names sleep only, and hibernation's proof
// shows just in the label of its button.
QString RemoteWakeSetupPageModel::wakeRowText() const
{
    if (m_verified.contains(WakeMode::Sleep))
        return sleepVerified;
    if (m_verified.contains(WakeMode::Hibernate))
        return hibernateVerified;
    return notVerified;
}

// A proven mode keeps its button under another label, so the test can be repeated. The order of
// the two blocks is the order on the page.
std::vector<RemoteWakeSetupPageModel::ModeButton> RemoteWakeSetupPageModel::modeButtons() const
{
    std::vector<ModeButton> buttons;
    if (offers(WakeMode::Sleep)) {
        buttons.push_back({WakeMode::Sleep, m_verified.contains(WakeMode::Sleep)
                                                ? QStringLiteral("Сон проверен — проверить ещё раз")
                                                : QStringLiteral("Проверить пробуждение из сна")});
    }
    if (offers(WakeMode::Hibernate)) {
        buttons.push_back({WakeMode::Hibernate, m_verified.contains(WakeMode::Hibernate)
                                                    ? QStringLiteral("Гибернация проверена — проверить ещё раз")
                                                    : QStringLiteral("Проверить пробуждение из гибернации")});
    }
    return buttons;
}

// Every mode other than sleep gets the hibernation wording, which fits because firstOffered() and
// modeButtons() yield only these two.
QString RemoteWakeSetupPageModel::askText(WakeMode mode)
{
    return QStringLiteral("Сейчас компьютер ")
           + (mode == WakeMode::Sleep ? QStringLiteral("уснёт") : QStringLiteral("перейдёт в гибернацию"))
           + QStringLiteral(". Приложение попробует разбудить его и проверит готовность. Не нажимайте кнопку питания во "
                            "время проверки. Если пробуждение не сработает, потребуется включить ПК вручную.");
}

bool RemoteWakeSetupPageModel::offers(WakeMode mode) const
{
    if (!m_plan)
        return false;
    const auto modes = m_plan->inspection.find("power_modes");
    // A report without the list is taken to offer both tests.
    if (modes == m_plan->inspection.end() || !modes->is_array())
        return mode != WakeMode::Shutdown;
    // The list is searched for the mode's name as a JSON string. A list with only the hibernation
    // name offers hibernation and not sleep. An empty list offers neither, unlike a missing one,
    // and leads check() to its status about no test mode.
    const std::string name = wakeModeName(mode).toStdString();
    return std::find(modes->begin(), modes->end(), Json(name)) != modes->end();
}

std::optional<WakeMode> RemoteWakeSetupPageModel::firstOffered() const
{
    for (const WakeMode mode : {WakeMode::Sleep, WakeMode::Hibernate}) {
        if (offers(mode))
            return mode;
    }
    return std::nullopt;
}

// The callback is handed to the client and may be called after the model is gone or its scope has
// ended, so it holds a guarded pointer and then does nothing.
std::function<void(QString)> RemoteWakeSetupPageModel::progress()
{
    return [self = QPointer<RemoteWakeSetupPageModel>(this)](QString text) {
        if (!self || !self->valid())
            return;
        self->m_status = std::move(text);
        emit self->changed();
    };
}

void RemoteWakeSetupPageModel::keepPlan(WakeCheckPlan plan)
{
    const std::optional<VerifiedWakeTarget> verified = m_client->target(m_computerId);
    // Compares routes before the plan is moved away below. If the client's proof is bound to route
    // A and the new plan to route B, the proven modes are emptied; with the same binding they stay
    // as they were. No proof at all empties them too.
    if (!verified || verified->route.binding() != plan.route.binding())
        m_verified.clear();
    m_plan = std::move(plan);
    m_status = routeFound;
}

void RemoteWakeSetupPageModel::clientChanged()
{
    // The model lives as long as its page is shown; modes are only ever added here.
    const std::set<WakeMode> proven = m_client->modesFor(m_computerId);
    // Merging into a set makes repeated signals harmless. Taking modes away is left to keepPlan(),
    // so a proof the client has dropped stays listed until the next successful check. The signal
    // follows even without a new mode, since validity may be what changed.
    m_verified.insert(proven.begin(), proven.end());
    emit changed();
}

// Static and given a guarded pointer, because this coroutine may still be waiting when the model
// is deleted. Callers see every std::exception as an empty result, so their own code after the
// wait runs on and can release the busy flag.
template <typename T>
QCoro::Task<std::optional<T>> RemoteWakeSetupPageModel::attempt(QPointer<RemoteWakeSetupPageModel> self, QCoro::Task<T> work)
{
    try {
        T result = co_await std::move(work);
        co_return std::optional<T>(std::move(result));
    } catch (const std::exception &failure) {
        // The step the progress named did not succeed: only the failure is shown.
        if (self && self->valid()) {
            // Set only while the scope holds; otherwise the failure is dropped, as the page then
            // shows its account line instead.
            self->m_error = wakeUserMessage(failure);
            self->m_status.reset();
        }
    }
    co_return std::nullopt;
}

// Prepares a plan and, if the computer offers a mode, continues into its test. A call while busy
// or out of scope returns without effect.
QCoro::Task<> RemoteWakeSetupPageModel::check()
{
    if (m_busy || !valid())
        co_return;
    m_busy = true;
    m_error.reset();
    m_status = checking;
    emit changed();
    const QPointer<RemoteWakeSetupPageModel> self(this);
    QCoro::Task<std::optional<WakeCheckPlan>> preparing = attempt(self, m_client->prepare(m_computerId, progress()));
    std::optional<WakeCheckPlan> plan = co_await std::move(preparing);
    // Once the model is deleted no member may be touched, so this test comes before anything else
    // after the wait.
    if (!self)
        co_return;
    // Validity is asked again because the scope can end during the preparation. A plan that
    // arrives too late is dropped, and one kept earlier remains.
    const bool found = plan && valid();
    if (found)
        keepPlan(std::move(*plan));
    // Has to be cleared before test() is called below, which returns at once while the flag is
    // set. A failed check passes here too.
    m_busy = false;
    emit changed();
    if (!found || !valid())
        co_return;
    const std::optional<WakeMode> mode = firstOffered();
    // Replaces the status that keepPlan() set, because a found path is of no use for a test
    // without a mode.
    if (!mode) {
        m_status = noTestMode;
        emit changed();
        co_return;
    }
    QCoro::Task<> testing = test(*mode);
    co_await std::move(testing);
}

QCoro::Task<> RemoteWakeSetupPageModel::test(WakeMode mode)
{
    if (m_busy || !m_plan || !valid())
        co_return;
    const QPointer<RemoteWakeSetupPageModel> self(this);
    // The copy lives in the coroutine's frame, so the asker stays alive if the model is deleted or
    // setAsk() replaces it while the question is open. Without an asker the answer stays no.
    const Ask ask = m_ask;
    bool yes = false;
    if (ask) {
        QCoro::Task<bool> asking = ask(askTitle, askText(mode), askNo, askYes);
        yes = co_await std::move(asking);
    }
    // The question may have stood open while a press of another button ran.
    if (!self || !yes || !valid() || m_busy)
        co_return;
    // Set only after the answer, so the page is not busy while the question is open and its
    // buttons still work. That is why the busy flag is tested a second time above.
    m_busy = true;
    m_error.reset();
    emit changed();
    // Uses the plan as it is now: a check that finished while the question was open may have
    // replaced it. The client receives its own copy.
    QCoro::Task<std::optional<WakeProof>> testing = attempt(self, m_client->test(*m_plan, mode, progress()));
    const std::optional<WakeProof> proof = co_await std::move(testing);
    if (!self)
        co_return;
    // A proof that comes in after the scope has ended is not counted.
    if (proof && valid())
        m_verified.insert(mode);
    // A failed test gets here as well, since attempt() yields an empty result, so the buttons come
    // back in both cases.
    m_busy = false;
    emit changed();
}

} // namespace brevanta
