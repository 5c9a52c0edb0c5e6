/*
 * Keeps the open lesson and a count of imports, and works out the shell's texts from these and the
 * progress controller. Texts that depend on the progress are computed at each call, so a listener
 * only has to read them again after changed(). Opening a lesson writes it into the progress and
 * relies on the controller's notification, while going to the dashboard and importing emit
 * changed() here.
 */
#include "app/course/kelvaro_shell_model.h"

#include "app/course/content_card_model.h"
#include "app/course/course.h"
#include "app/course/lesson_positions.h"
#include "app/course/progress_controller.h"

#include <algorithm>

namespace brevanta {

// These are set up at program start in no fixed order against other source files, so static
// objects elsewhere must not read them in their own initialisation.
const QString KelvaroShellModel::appTitle = QStringLiteral("Kelvaro · практика с Codex");
const QString KelvaroShellModel::dashboardTitle = QStringLiteral("Учиться через действие");
const QString KelvaroShellModel::routeTooltip = QStringLiteral("Маршрут");
const QString KelvaroShellModel::menuTooltip = QStringLiteral("Прогресс и приложение");
const QString KelvaroShellModel::exportLabel = QStringLiteral("Экспорт прогресса");
const QString KelvaroShellModel::importLabel = QStringLiteral("Импорт прогресса");
const QString KelvaroShellModel::aboutLabel = QStringLiteral("О приложении");
const QString KelvaroShellModel::copyProgressLabel = QStringLiteral("Скопировать прогресс");
const QString KelvaroShellModel::navigationCaption = QStringLiteral("ПРАКТИКА С CODEX");
const QString KelvaroShellModel::routeEntry = QStringLiteral("Мой маршрут");
const QString KelvaroShellModel::libraryEntry = QStringLiteral("Памятки Codex");
// The version number is written again in aboutVersion(); change both together.
const QString KelvaroShellModel::offlineNote = QStringLiteral("Офлайн · версия 0.1");
const QString KelvaroShellModel::heroCaption = QStringLiteral("ОТ ИДЕИ К РАБОТАЮЩЕЙ ВЕЩИ");
const QString KelvaroShellModel::heroHeading = QStringLiteral("Первое приложение.\nПо одному действию.");
const QString KelvaroShellModel::heroText =
    QStringLiteral("Вы задаёте результат. Codex меняет код.\nВы проверяете, что получилось.");
// The number of lessons is spelled out here and once more in completedText(). Neither follows
// courseLessonCount.
const QString KelvaroShellModel::routeTitle = QStringLiteral("Восемь ситуаций вместо лекций");
const QString KelvaroShellModel::routeSubtitle = QStringLiteral(
    "Сначала попробуйте в тренажёре. Затем повторите с Codex в своём проекте. Все занятия доступны сразу.");
const QString KelvaroShellModel::simulationNote =
    QStringLiteral("Тренажёр моделирует ситуации. Он не запускает команды на компьютере и не подключается к Codex. "
                   "Для реального проекта используйте вкладку «С Codex».");
const QString KelvaroShellModel::libraryTitle = QStringLiteral("Памятки Codex");
const QString KelvaroShellModel::libraryHeading = QStringLiteral("Памятки · по мере необходимости");
const QString KelvaroShellModel::exportTitle = QStringLiteral("Перенос прогресса");
const QString KelvaroShellModel::exportText = QStringLiteral(
    "Скопируйте JSON в файл и сохраните его вне приложения. Он содержит ваши заметки и отметки практики.");
const QString KelvaroShellModel::closeLabel = QStringLiteral("Закрыть");
const QString KelvaroShellModel::copyJsonLabel = QStringLiteral("Скопировать JSON");
const QString KelvaroShellModel::copiedNotice = QStringLiteral("JSON скопирован");
const QString KelvaroShellModel::importTitle = QStringLiteral("Восстановить прогресс");
const QString KelvaroShellModel::importText =
    QStringLiteral("Вставьте экспортированный JSON. После проверки он заменит текущие отметки и заметки. "
                   "Повреждённый файл не изменит прогресс.");
const QString KelvaroShellModel::importFieldLabel = QStringLiteral("JSON прогресса");
const QString KelvaroShellModel::cancelLabel = QStringLiteral("Отмена");
const QString KelvaroShellModel::replaceLabel = QStringLiteral("Заменить прогресс");
const QString KelvaroShellModel::aboutName = QStringLiteral("Kelvaro");
const QString KelvaroShellModel::aboutText =
    QStringLiteral("Независимый учебный тренажёр. Работает офлайн, без аккаунта, телеметрии и встроенного AI. "
                   "Практика выполняется в вашем Codex. Отметки практики — самооценка, а не проверка файлов агентом.");

// Both references must outlive the model.
KelvaroShellModel::KelvaroShellModel(const Course &course, ProgressController &progress, QObject *parent)
    : QObject(parent)
    , m_course(course)
    , m_progress(progress)
{
    connect(&m_progress, &ProgressController::changed, this, &KelvaroShellModel::changed);
}

// The third lesson before any import gives "2-0", the dashboard after one import "-1-1".
QString KelvaroShellModel::pageIdentity() const
{
    return QString::number(m_selected) + QLatin1Char('-') + QString::number(m_generation);
}

// A negative index means the dashboard; any other must be a position in the course's lessons.
void KelvaroShellModel::select(int index)
{
    // Set before the progress changes, so that whoever is notified by that change already reads
    // the new selection.
    m_selected = index;
    if (index >= 0) {
        const QString id = lesson(index).id();
        // Saves even when the lesson was already the last one.
        m_progress.change([id](Progress &progress) { progress.lastLesson = id; });
        return;
    }
    // No progress changes on the way to the dashboard, so the controller would not notify anyone.
    emit changed();
}

// With eight lessons, 6 leads to 7 and 7 to −1, the dashboard. From the dashboard it opens lesson
// 0.
void KelvaroShellModel::next()
{
    select(m_selected >= courseLessonCount - 1 ? -1 : m_selected + 1);
}

// Indices start at 0 and the shown numbers at 1, so index 2 reads "Занятие 3". The total is the
// fixed count, not the size of the loaded course.
QString KelvaroShellModel::title() const
{
    if (m_selected < 0)
        return dashboardTitle;
    return QStringLiteral("Занятие %1 / %2").arg(m_selected + 1).arg(courseLessonCount);
}

// A running save goes before an error. If the error of an earlier save is still set, the banner
// shows it while this text says that saving is under way.
QString KelvaroShellModel::saveState() const
{
    if (m_progress.saving())
        return QStringLiteral("Сохраняем…");
    return m_progress.error() ? QStringLiteral("Ошибка сохранения") : QStringLiteral("Прогресс на устройстве");
}

std::optional<QString> KelvaroShellModel::banner() const
{
    return m_progress.error();
}

// The smaller of the two counts: with a limit of 8, a course of 10 lessons gives 8 and one of 5
// gives 5.
int KelvaroShellModel::lessonCount() const
{
    return std::min(int(m_course.lessons().size()), courseLessonCount);
}

// The dashboard's −1 would turn into a huge unsigned position here, so select() tests for it
// before asking for a lesson.
const Lesson &KelvaroShellModel::lesson(int index) const
{
    return m_course.lessons().at(std::size_t(index));
}

// The controller decides; it needs the number of the lesson's checks because the progress is
// looked up by id alone.
bool KelvaroShellModel::completed(int index) const
{
    const Lesson &shown = lesson(index);
    return m_progress.completed(shown.id(), int(shown.checks().size()));
}

int KelvaroShellModel::completedCount() const
{
    int count = 0;
    for (int index = 0; index < int(m_course.lessons().size()); ++index)
        count += completed(index) ? 1 : 0;
    return count;
}

QString KelvaroShellModel::completedText() const
{
    return QString::number(completedCount()) + QStringLiteral(" из 8 занятий завершено");
}

// The order of the tests matters: a completed lesson is reported first, then one without an entry
// among the exercises counts as not begun, and what remains has its exercise done but not its
// practice.
QString KelvaroShellModel::lessonStatus(int index) const
{
    if (completed(index))
        return QStringLiteral("✓ Тренажёр и практика завершены");
    if (!m_progress.progress().exercises.contains(lesson(index).id()))
        return QStringLiteral("Открыть ситуацию →");
    return QStringLiteral("Тренажёр пройден · практика впереди");
}

// One finished exercise in any lesson is enough for the label to change to continuing.
QString KelvaroShellModel::heroButtonLabel() const
{
    return m_progress.progress().exercises.empty() ? QStringLiteral("Попробовать первый запуск")
                                                   : QStringLiteral("Продолжить практику");
}

// Starts from 0, so a saved id that matches no lesson within lessonCount() opens the first one.
// Needs a course with at least one lesson.
void KelvaroShellModel::openLastLesson()
{
    int target = 0;
    for (int index = 0; index < lessonCount(); ++index) {
        if (lesson(index).id() == m_progress.progress().lastLesson)
            target = index;
    }
    select(target);
}

QString KelvaroShellModel::exportJson() const
{
    return QString::fromStdString(m_progress.progress().toJson().dump(2));
}

// Only a ValidationFailure becomes a message, and then selection and generation stay as they were;
// other exceptions pass to the caller.
std::optional<QString> KelvaroShellModel::importProgress(const QString &text)
{
    try {
        m_progress.importProgress(text.toUtf8());
    } catch (const ValidationFailure &failure) {
        return failure.message();
    }
    m_selected = -1;
    // Without the count, an import made on the dashboard would keep the identity "-1-0" and the
    // old page would stay; now it becomes "-1-1" and a new one is built.
    ++m_generation;
    // Sent after both fields are set, so listeners end on the final state even if the controller
    // notified them during the import.
    emit changed();
    return std::nullopt;
}

std::vector<JsonObject> KelvaroShellModel::libraryEntries() const
{
    // The namespace is needed: the bare name would find this method and not the free function.
    return brevanta::libraryEntries(m_course.raw());
}

QString KelvaroShellModel::aboutVersion() const
{
    return QStringLiteral("0.1 · курс ") + m_course.version();
}

} // namespace brevanta
