/*
 * Holds the logic behind the scheduled-jobs page and its add form, without any widgets. The model
 * turns the engine's jobs and run journal, together with the controller's selected chat, into a
 * flat list of display items. User actions go through perform(), which stores a failure as the
 * page's error and emits changed, so that the view asks for the items again. The form is bound to
 * the chat it was opened for and hands its job to the engine only while that chat and its thread
 * are still selected.
 */
#include "app/studio/integration_settings/automation_settings_model.h"

#include "app/common/failures.h"
#include "app/common/private_files.h"
#include "app/common/russian_plural.h"
#include "app/host/kelvaro_controller.h"
#include "app/integrations/automation_engine.h"

#include <QStringList>

#include <algorithm>
#include <map>

namespace brevanta {

namespace {

// The first run proposed by a new form lies five minutes ahead.
constexpr qint64 firstRunLeadSeconds = 300;
// 365 days of 86400 seconds, the distance from today to the last day offered by the calendar.
constexpr qint64 pickerSpanSeconds = 31'536'000;

// Statuses of a run whose outcome is still open. jobState() lets them take precedence over whether
// the job is switched on.
bool unresolvedStatus(const QString &status)
{
    return status == QLatin1String("accepted") || status == QLatin1String("running") || status == QLatin1String("unknown");
}

} // namespace

const QString AutomationForm::heading = QStringLiteral("Задание по расписанию");
const QString AutomationForm::hostNote = QStringLiteral(
    "Время этого компьютера. Задания запускаются в режиме проверки. Для изменения файлов используйте обычный чат.");
const QString AutomationForm::titleLabel = QStringLiteral("Название");
const QString AutomationForm::promptLabel = QStringLiteral("Что поручить помощнику");
const QString AutomationForm::firstRunLabel = QStringLiteral("Первый запуск");
const QString AutomationForm::repeatLabel = QStringLiteral("Повторять");
const QString AutomationForm::onceLabel = QStringLiteral("Один раз");
const QString AutomationForm::hourlyLabel = QStringLiteral("Каждый час");
const QString AutomationForm::dailyLabel = QStringLiteral("Каждые 24 часа");
const QString AutomationForm::costNote =
    QStringLiteral("Запуск расходует лимит вашего AI. Хост должен работать, а этот чат быть выбран. Опоздание больше 15 минут "
                   "пропускается; неизвестный результат не повторяется.");
const QString AutomationForm::cancelLabel = QStringLiteral("Отмена");
const QString AutomationForm::createLabel = QStringLiteral("Создать и включить");
const QString AutomationForm::chatChangedText = QStringLiteral("Открытый чат изменился. Откройте форму заново.");

// Remembers the chat's id and thread so that create() can tell whether the selection has moved
// since. The chat is named by its title, or by its name where it has no title. With the clock at
// 10:00:20 the proposed first run is 10:05:20.
AutomationForm::AutomationForm(KelvaroController &controller, Clock &clock, const KelvaroProject &chat)
    : m_controller(controller)
    , m_clock(clock)
    , m_chatId(chat.id)
    , m_chatName(chat.title.value_or(chat.name))
    , m_threadId(chat.threadId.value_or(QString()))
    , m_firstRun(QDateTime::fromMSecsSinceEpoch(clock.wallMs() + firstRunLeadSeconds * 1000, Qt::LocalTime))
{
}

QString AutomationForm::chatLine() const
{
    return QStringLiteral("Чат: ") + m_chatName;
}

// Both day bounds are computed from the clock on each call, so a form left open past midnight
// offers the new day.
QDate AutomationForm::earliestDay() const
{
    return QDateTime::fromMSecsSinceEpoch(m_clock.wallMs(), Qt::LocalTime).date();
}

QDate AutomationForm::latestDay() const
{
    return QDateTime::fromMSecsSinceEpoch(m_clock.wallMs() + pickerSpanSeconds * 1000, Qt::LocalTime).date();
}

// Builds the time from hour and minute alone, so the run starts at second zero: 14:05:30 becomes
// 14:05:00. The value is not compared with the clock here.
void AutomationForm::pick(QDate day, QTime time)
{
    m_firstRun = QDateTime(day, QTime(time.hour(), time.minute()), Qt::LocalTime);
    emit changed();
}

// Adds the job and returns true, or keeps the failure's text for the dialog and returns false.
// Both ways emit changed, so an error from an earlier attempt disappears on success.
bool AutomationForm::create()
{
    try {
        const KelvaroProject *selected = m_controller.project();
        // A selected chat that has lost its thread also counts as changed, because an empty
        // optional is unequal to any string, even an empty one.
        if (!selected || selected->id != m_chatId || selected->threadId != m_threadId)
            throw StateRefusal(chatChangedText);
        m_controller.automations().add(m_interval, m_firstRun, m_chatId, m_prompt, m_threadId, m_title);
        m_error.clear();
        emit changed();
        return true;
    } catch (const std::exception &failure) {
        m_error = AutomationSettingsModel::fullDescription(failure);
        emit changed();
        return false;
    }
}

const QString AutomationSettingsModel::pageTitle = QStringLiteral("Задания по расписанию");
const QString AutomationSettingsModel::linkSubtitle = QStringLiteral("Разовые поручения, повторения и журнал запусков");
const QString AutomationSettingsModel::introduction =
    QStringLiteral("Один основной помощник. Расписания и журнал хранятся на этом хосте.");
const QString AutomationSettingsModel::unresolvedNote =
    QStringLiteral("Есть незавершённый или неизвестный запуск. Новые автоматические запуски ждут проверки.");
const QString AutomationSettingsModel::addLabel = QStringLiteral("Добавить задание");
const QString AutomationSettingsModel::emptyNote =
    QStringLiteral("Расписание пустое. Никакие поручения автоматически не выполняются.");
const QString AutomationSettingsModel::journalHeading = QStringLiteral("Журнал запусков");
const QString AutomationSettingsModel::unknownTimeText = QStringLiteral("Время неизвестно");
const QString AutomationSettingsModel::resultNote = QStringLiteral("Результат поручения — в связанном чате.");
const QString AutomationSettingsModel::checkLabel = QStringLiteral("Проверить");
const QString AutomationSettingsModel::deleteTooltip = QStringLiteral("Удалить");
const QString AutomationSettingsModel::closeLabel = QStringLiteral("Закрыть");
const QString AutomationSettingsModel::acknowledgeHeading = QStringLiteral("Проверка неизвестного результата");
const QString AutomationSettingsModel::acknowledgeText = QStringLiteral(
    "Подтвердите только после самостоятельной проверки результата. Это не повторит поручение и не включит расписание.");
const QString AutomationSettingsModel::acknowledgeCancel = QStringLiteral("Отмена");
const QString AutomationSettingsModel::acknowledgeConfirm = QStringLiteral("Результат проверен");
const QString AutomationSettingsModel::noChatText = QStringLiteral("Сначала откройте рабочий чат и подключите помощника");

// Loads the engine first and connects the signals afterwards, so a change announced during loading
// is not passed on. Later changes of the engine and the controller are both forwarded as the
// model's own.
AutomationSettingsModel::AutomationSettingsModel(KelvaroController &controller, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_controller(&controller)
    , m_clock(clock)
{
    // The journal is read even where the engine was never started.
    engine().load();
    connect(&engine(), &AutomationEngine::changed, this, &AutomationSettingsModel::changed);
    connect(&controller, &KelvaroController::changed, this, &AutomationSettingsModel::changed);
}

AutomationEngine &AutomationSettingsModel::engine() const
{
    return m_controller->automations();
}

// Gives the display text of a run status. A status missing from the table reads as needing a check
// instead of being shown raw.
QString AutomationSettingsModel::status(const QString &runStatus)
{
    static const std::map<QString, QString> texts{
        {QStringLiteral("accepted"), QStringLiteral("Запускается")},
        {QStringLiteral("running"), QStringLiteral("Выполняется")},
        {QStringLiteral("unknown"), QStringLiteral("Результат неизвестен")},
        {QStringLiteral("completed"), QStringLiteral("Ответ получен")},
        {QStringLiteral("failed"), QStringLiteral("Ошибка выполнения")},
        {QStringLiteral("interrupted"), QStringLiteral("Остановлено")},
        {QStringLiteral("expired"), QStringLiteral("Время пропущено")},
        {QStringLiteral("acknowledged"), QStringLiteral("Проверено владельцем")},
    };
    const auto found = texts.find(runStatus);
    return found == texts.end() ? QStringLiteral("Требуется проверка") : found->second;
}

// Describes a job by its latest run first and its switch second: an enabled job whose run is in
// progress reads "Выполняется", not "Включено". A switched-off one-time job shows how it ended,
// while a repeating one in the same state reads "На паузе".
QString AutomationSettingsModel::jobState(const ScheduledJob &job, const JsonArray &runs)
{
    // Takes the first entry with this job's id as the newest, so it depends on the journal being
    // ordered newest first. With no run the status stays empty and only the switch decides.
    const auto newest = std::find_if(runs.begin(), runs.end(), [&](const Json &run) { return run.value("job_id", Json()) == Json(job.id); });
    const QString newestStatus = newest == runs.end() ? QString() : jsonField<QString>(*newest, "status").value;
    if (unresolvedStatus(newestStatus))
        return status(newestStatus);
    if (job.enabled)
        return QStringLiteral("Включено");
    if (!job.intervalSeconds && newestStatus == QLatin1String("completed"))
        return QStringLiteral("Завершено");
    if (!job.intervalSeconds && newestStatus == QLatin1String("expired"))
        return QStringLiteral("Время пропущено");
    return QStringLiteral("На паузе");
}

QString AutomationSettingsModel::time(qint64 micros)
{
    return localDateTime(micros).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Words the interval in whole minutes, so the hourly choice of 3600 seconds reads "каждые 60 мин"
// and the daily one "каждые 1440 мин". Only the singular form needs a different word.
QString AutomationSettingsModel::repeatText(const ScheduledJob &job)
{
    if (!job.intervalSeconds)
        return QStringLiteral("разово");
    const qint64 minutes = *job.intervalSeconds / 60;
    const QString every = QStringLiteral("каждые %1 мин");
    return pluralForm(minutes, QStringLiteral("каждую %1 мин"), every, every).arg(minutes);
}

// Puts the kind of failure before its text. The refusal is tested first, so a failure that is both
// a refusal and a validation failure is labelled a refusal.
QString AutomationSettingsModel::fullDescription(const std::exception &failure)
{
    QString kind = QStringLiteral("Ошибка");
    if (dynamic_cast<const StateRefusal *>(&failure))
        kind = QStringLiteral("Отказ");
    else if (dynamic_cast<const ValidationFailure *>(&failure))
        kind = QStringLiteral("Неверные данные");
    else if (dynamic_cast<const FileFailure *>(&failure))
        kind = QStringLiteral("Ошибка файла");
    return kind + QStringLiteral(": ") + failureText(failure);
}

// Runs one action of the page and turns an exception into the error item. Success clears the
// previous error, and changed is emitted either way.
void AutomationSettingsModel::perform(const std::function<void()> &action)
{
    const QPointer<AutomationSettingsModel> alive(this);
    std::optional<QString> failed;
    try {
        action();
    } catch (const std::exception &failure) {
        // Plain validation failures are shown by their text alone; refusals and the rest get the
        // kind in front.
        const bool format = dynamic_cast<const ValidationFailure *>(&failure) && !dynamic_cast<const StateRefusal *>(&failure);
        failed = format ? failureText(failure) : fullDescription(failure);
    }
    // The action may lead to the destruction of this model, so the result is kept in a local until
    // that is ruled out.
    if (!alive)
        return;
    m_error = failed;
    emit changed();
}

void AutomationSettingsModel::setEnabled(const QString &jobId, bool on)
{
    perform([&] { engine().enable(jobId, on); });
}

void AutomationSettingsModel::remove(const QString &jobId)
{
    perform([&] { engine().remove(jobId); });
}

void AutomationSettingsModel::acknowledge(const QString &runId)
{
    perform([&] { engine().acknowledgeUnknown(runId); });
}

// Returns a form for the selected chat, or null with the error set when there is no chat or it has
// no thread yet. The non-empty thread is what the form's later comparison in create() rests on.
std::unique_ptr<AutomationForm> AutomationSettingsModel::openForm()
{
    std::unique_ptr<AutomationForm> form;
    perform([&] {
        const KelvaroProject *selected = m_controller->project();
        if (!selected || !selected->threadId || selected->threadId->isEmpty())
            throw StateRefusal(noChatText);
        form = std::make_unique<AutomationForm>(*m_controller, m_clock, *selected);
    });
    return form;
}

// Makes the same demands on the chat as openForm() and also requires an engine without a fault.
bool AutomationSettingsModel::canAdd() const
{
    const KelvaroProject *selected = m_controller->project();
    return !engine().fault() && selected && selected->threadId && !selected->threadId->isEmpty();
}

// Chat and thread must both match, so a job tied to another thread of the selected chat is shown
// as waiting.
QString AutomationSettingsModel::chatNote(const ScheduledJob &job) const
{
    const KelvaroProject *selected = m_controller->project();
    const bool current = selected && selected->id == job.projectId && selected->threadId == job.threadId;
    return current ? QStringLiteral("Текущий чат") : QStringLiteral("Ждёт выбора своего чата");
}

// Builds the page from top to bottom: introduction, notices, add button, jobs or the empty note,
// then the journal. The order of the pushes is the order on screen, and the journal heading
// appears even when there are no runs.
std::vector<AutomationItem> AutomationSettingsModel::items() const
{
    using Kind = AutomationItem::Kind;
    const AutomationEngine &source = engine();
    // One copy of the journal serves both the job states and the run entries, so the two parts
    // agree.
    const JsonArray runs = source.runs();
    std::vector<AutomationItem> list;
    list.push_back({Kind::Introduction, introduction});
    if (source.fault())
        list.push_back({Kind::Fault, *source.fault()});
    if (m_error)
        list.push_back({Kind::Error, *m_error});
    if (source.unresolved())
        list.push_back({Kind::Unresolved, unresolvedNote});
    AutomationItem add{Kind::AddButton, addLabel};
    add.enabled = canAdd();
    list.push_back(add);
    if (source.jobs().empty())
        list.push_back({Kind::Empty, emptyNote});
    for (const ScheduledJob &job : source.jobs()) {
        AutomationItem card{Kind::Job, job.title};
        const QString line = jobState(job, runs) + QStringLiteral(" · ") + time(job.nextAt) + QStringLiteral(" · ") + repeatText(job);
        // Three parts on separate lines: state with time and interval, the prompt, and the chat
        // note. The prompt also travels separately for the dialog that shows it in full.
        card.detail = line + QLatin1Char('\n') + job.prompt + QLatin1Char('\n') + chatNote(job);
        card.id = job.id;
        card.on = job.enabled;
        // With a fault in the engine the jobs stay visible but their switches are locked.
        card.enabled = !source.fault();
        card.prompt = job.prompt;
        list.push_back(card);
    }
    list.push_back({Kind::Heading, journalHeading});
    for (const Json &run : runs) {
        const QString runStatus = jsonField<QString>(run, "status").value;
        AutomationItem entry{Kind::Run, jsonField<QString>(run, "title").value + QStringLiteral(" · ") + status(runStatus)};
        const std::optional<qint64> started = readIsoMicros(jsonField<QString>(run, "started_at").value);
        // A start time that cannot be read gives the fixed note and not a wrong time.
        entry.detail = (started ? time(*started) : unknownTimeText) + QLatin1Char('\n') + resultNote;
        entry.id = jsonField<QString>(run, "id").value;
        // Only an unknown result can be acknowledged by hand, so only such an entry gets the check
        // button.
        entry.enabled = runStatus == QLatin1String("unknown");
        list.push_back(entry);
    }
    return list;
}

} // namespace brevanta
