/*
 * Turns one lesson and the shared course record into the texts, states and actions its page needs.
 * Queries read the ProgressController's record, and actions hand a small mutator to its change(),
 * which applies, saves and announces it. The mode and the attempt counter live in this object and
 * are not saved, so a new model starts in Trainer mode at attempt 0. A listener needs two signals:
 * changed() here covers the mode and the attempt, while ticks, notes, the OS choice and a solved
 * exercise are announced by the controller's changed().
 */
#include "app/course/lesson_page_model.h"

#include "app/course/lesson_positions.h"
#include "app/course/progress_controller.h"

namespace brevanta {

const QString LessonPageModel::trainerLabel = QStringLiteral("Тренажёр");
const QString LessonPageModel::practiceLabel = QStringLiteral("С Codex");
const QString LessonPageModel::whyLabel = QStringLiteral("Зачем");
const QString LessonPageModel::situationCaption = QStringLiteral("УЧЕБНАЯ СИТУАЦИЯ");
const QString LessonPageModel::passedText = QStringLiteral("Тренажёр пройден. Теперь свой проект.");
const QString LessonPageModel::modelOnlyText = QStringLiteral("Все действия здесь — модель, а не команды компьютеру.");
const QString LessonPageModel::toPracticeLabel = QStringLiteral("Перейти к практике с Codex");
const QString LessonPageModel::replayLabel = QStringLiteral("Повторить ситуацию");
const QString LessonPageModel::instructionTitle = QStringLiteral("Повторите в настоящем проекте");
const QString LessonPageModel::instructionSubtitle = QStringLiteral(
    "Откройте папку проекта в Codex. Агент работает с файлами и запуском; вы задаёте результат и принимаете работу. "
    "Здесь мы только готовим поручение. Учебные файлы для сверки и намеренные поломки находятся в папке «практикум» "
    "рядом с Linux-приложением. Попросите Codex скопировать нужный пример в отдельную рабочую папку.");
const QString LessonPageModel::osLabel = QStringLiteral("ОС рабочего компьютера");
const QString LessonPageModel::copyLabel = QStringLiteral("Скопировать поручение");
const QString LessonPageModel::copiedNotice = QStringLiteral("Поручение скопировано. Вставьте его в Codex.");
const QString LessonPageModel::acceptanceTitle = QStringLiteral("Приёмка результата");
const QString LessonPageModel::acceptanceSubtitle =
    QStringLiteral("Проверьте это в своём приложении. Галочки — ваши отметки; тренажёр не видит внешние файлы.");
const QString LessonPageModel::noteLabel = QStringLiteral("Что проверил и что получилось");
const QString LessonPageModel::noteHint = QStringLiteral("Например: перезапустил, задачи сохранились. Осталась ошибка…");
const QString LessonPageModel::challengeTitle = QStringLiteral("Без пошаговой подсказки");
const QString LessonPageModel::challengeLabel = QStringLiteral("Выполнил самостоятельное задание и проверил результат");
const QString LessonPageModel::completedText =
    QStringLiteral("Занятие завершено по вашим отметкам: тренажёр, приёмка и самостоятельное задание.");
const QString LessonPageModel::pendingText = QStringLiteral(
    "Для завершения нужны тренажёр, все проверки и самостоятельное задание. Можно идти дальше и вернуться позже.");
const QString LessonPageModel::whyTitle = QStringLiteral("Что меняется и зачем");
// Spelled exactly as Progress::parse() accepts them, case included; a saved file with another name
// is refused.
const QStringList LessonPageModel::osNames{QStringLiteral("Linux"), QStringLiteral("macOS"), QStringLiteral("Windows")};

// m_lesson is declared before m_id and m_checks and so is initialised first; both read the member
// because the parameter has been moved from. The index must be 0 to 7 for title(), and `progress`
// must outlive the model, which keeps a reference.
LessonPageModel::LessonPageModel(Lesson lesson, int index, ProgressController &progress, std::function<void()> onNext,
                                 QObject *parent)
    : QObject(parent)
    , m_lesson(std::move(lesson))
    , m_id(m_lesson.id())
    , m_checks(m_lesson.checks())
    , m_index(index)
    , m_progress(progress)
    , m_onNext(std::move(onNext))
{
    // A lesson without a note yields null and leaves the text empty. setNote() does not update
    // this copy.
    if (const QString *note = m_progress.progress().notes.find(m_id))
        m_initialNote = *note;
}

QString LessonPageModel::title() const
{
    return lessonPosition(m_index).title;
}

void LessonPageModel::setMode(Mode mode)
{
    // Choosing the current mode again emits nothing, so listeners do not rebuild for no change.
    if (m_mode == mode)
        return;
    m_mode = mode;
    emit changed();
}

QString LessonPageModel::exerciseIdentity() const
{
    // For lesson L03 this gives "L03-0" at first and "L03-1" after one replay.
    return m_id + QLatin1Char('-') + QString::number(m_attempt);
}

void LessonPageModel::completeExercise()
{
    // Inserting the id again would not alter the set, but change() would still save and announce
    // it.
    if (exercisePassed())
        return;
    m_progress.change([id = m_id](Progress &progress) { progress.exercises.insert(id); });
}

void LessonPageModel::replay()
{
    // The controller's changed() fires inside this call, while the identity is still the old one;
    // the new identity is announced by the model's own changed() below. Ticks, note and
    // independent task stay, but completed() turns false until the exercise is solved again.
    m_progress.change([id = m_id](Progress &progress) { progress.exercises.erase(id); });
    ++m_attempt;
    emit changed();
}

bool LessonPageModel::exercisePassed() const
{
    return m_progress.progress().exercises.contains(m_id);
}

QString LessonPageModel::trainerStatus() const
{
    return exercisePassed() ? passedText : modelOnlyText;
}

QString LessonPageModel::os() const
{
    return m_progress.progress().os;
}

void LessonPageModel::setOs(const QString &os)
{
    // One choice shared by all lessons. The value is not checked here and must be one of osNames.
    m_progress.change([os](Progress &progress) { progress.os = os; });
}

QString LessonPageModel::instruction() const
{
    const QString prompt = m_lesson.prompt();
    return prompt.isEmpty() ? m_lesson.goal() : prompt;
}

QString LessonPageModel::clipboardText() const
{
    // With "Linux" chosen the text starts "Моя ОС: Linux.", and a blank line separates this
    // preface from the instruction.
    return QStringLiteral("Моя ОС: ") + os()
           + QStringLiteral(". Определи фактическое окружение выполнения и доступные инструменты.\n\n") + instruction();
}

bool LessonPageModel::checked(int number) const
{
    const std::set<int> *ticked = m_progress.progress().checks.find(m_id);
    // Numbers count from 0. A lesson that never had a tick has no set, which reads as unticked.
    return ticked && ticked->contains(number);
}

void LessonPageModel::setChecked(int number, bool ticked)
{
    m_progress.change([id = m_id, number, ticked](Progress &progress) {
        // Unticking also creates the entry if there was none, and an emptied set stays as an empty
        // list in the file, which parse() accepts. The number must be 0 to 9, the range parse()
        // allows.
        std::set<int> &numbers = progress.checks[id];
        if (ticked)
            numbers.insert(number);
        else
            numbers.erase(number);
    });
}

void LessonPageModel::setNote(const QString &note)
{
    // Each call starts a save. The text must stay within noteLimit, because parse() refuses a file
    // with a longer note; an empty note is kept as an empty entry.
    m_progress.change([id = m_id, note](Progress &progress) { progress.notes[id] = note; });
}

bool LessonPageModel::challengeDone() const
{
    return m_progress.progress().challenges.contains(m_id);
}

void LessonPageModel::setChallengeDone(bool done)
{
    m_progress.change([id = m_id, done](Progress &progress) {
        if (done)
            progress.challenges.insert(id);
        else
            progress.challenges.erase(id);
    });
}

bool LessonPageModel::completed() const
{
    // With three checks, numbers 0, 1 and 2 must be ticked; with none, the trainer and the
    // independent task are enough.
    return m_progress.completed(m_id, int(m_checks.size()));
}

QString LessonPageModel::feedbackText() const
{
    return completed() ? completedText : pendingText;
}

std::vector<JsonObject> LessonPageModel::whyCards() const
{
    std::vector<JsonObject> cards;
    for (JsonObject &card : m_lesson.cards()) {
        // Built as a copy, so `type` points into `value` and the card itself can still be moved
        // into the result. Cards of another type or without one are left out, and the order is
        // kept.
        const Json value(card);
        const Json *type = jsonMember(value, "type");
        if (type && (*type == "explain" || *type == "steps"))
            cards.push_back(std::move(card));
    }
    return cards;
}

std::vector<JsonObject> LessonPageModel::challengeCards() const
{
    return m_lesson.cardsOfType("challenge");
}

QString LessonPageModel::nextLabel() const
{
    // Index 7 is the last lesson. Only the label differs there: next() runs the same callback for
    // each lesson.
    return m_index == courseLessonCount - 1 ? QStringLiteral("Вернуться к маршруту") : QStringLiteral("Следующее занятие");
}

void LessonPageModel::next()
{
    // The callback must be set; calling an empty std::function throws std::bad_function_call.
    m_onNext();
}

} // namespace brevanta
