/*
 * Two fixed question sets are held here, along with the rules for moving through one of them. The
 * flag given at construction selects the set, and m_step is the index of the open question in it.
 * Calls to answer() update the step, the feedback and the wrong flag together, so a view can read
 * all three right afterwards.
 */
#include "app/course/exercises/decisions_exercise_model.h"

namespace brevanta {

namespace {

const std::vector<DecisionQuestion> &debuggingQuestions()
{
    // Built on the first call and kept for the life of the program, so the returned reference, and
    // references to its questions, stay valid. The number after the options is the index of the
    // right one, 0 or 1.
    static const std::vector<DecisionQuestion> questions = {
        {QStringLiteral("Поиск «ДОМ» не находит «Дом». Ваш первый шаг?"),
         {QStringLiteral("Переписать приложение целиком"), QStringLiteral("Записать шаги, ожидание и фактический результат")},
         1,
         QStringLiteral("Теперь отказ воспроизводим. Его можно передать Codex и позже повторить.")},
        {QStringLiteral("В Console нет ошибок. Что это означает?"),
         {QStringLiteral("Логика всё равно может быть неверной"), QStringLiteral("Дефекта нет")},
         0,
         QStringLiteral("Логическая ошибка может не вызвать исключение. Исследуем обработку запроса.")},
        {QStringLiteral("Агент поменял обработку регистра. Что дальше?"),
         {QStringLiteral("Сразу публиковать"), QStringLiteral("Повторить поиск, удаление и сохранение")},
         1,
         QStringLiteral("Проверяем исправленный сценарий и соседние действия, затем сохраняем версию.")},
    };
    return questions;
}

const std::vector<DecisionQuestion> &finalQuestions()
{
    static const std::vector<DecisionQuestion> questions = {
        {QStringLiteral("Новый каталог книг. С чего начать?"),
         {QStringLiteral("Скопировать все файлы старого списка"), QStringLiteral("Определить назначение и условия приёмки")},
         1,
         QStringLiteral("Новый проект начинается с цели. Реализацию можно поручить Codex.")},
        {QStringLiteral("Вы изменили чужой проект. Что предъявить?"),
         {QStringLiteral("Работающую новую функцию и проверки старого поведения"),
          QStringLiteral("Только снимок красивого интерфейса")},
         0,
         QStringLiteral("Новая функция не должна ломать прежние сценарии.")},
        {QStringLiteral("Codex сообщил об исправлении. Как принять?"),
         {QStringLiteral("Поверить отчёту"), QStringLiteral("Повторить исходный сценарий и проверить последствия")},
         1,
         QStringLiteral("Исправление подтверждает поведение программы. Далее нужна реальная практика.")},
    };
    return questions;
}

} // namespace

const QString DecisionsExerciseModel::finishedText =
    QStringLiteral("Решения приняты. Теперь проверьте навык в настоящем проекте.");

DecisionsExerciseModel::DecisionsExerciseModel(bool finalSet)
    : m_finalSet(finalSet)
{
}

// Static, like subtitle(), because the view passes both texts to its base class before its own
// model member is constructed.
QString DecisionsExerciseModel::title(bool finalSet)
{
    return finalSet ? QStringLiteral("Вы управляете разработкой") : QStringLiteral("Сначала причина потом правка");
}

QString DecisionsExerciseModel::subtitle(bool finalSet)
{
    return finalSet
               ? QStringLiteral("Три решения перед самостоятельным проектом. Практическая работа остаётся отдельным шагом.")
               : QStringLiteral("Пройдите расследование. Неверное решение покажет, почему оно не помогает.");
}

const std::vector<DecisionQuestion> &DecisionsExerciseModel::questions() const
{
    return m_finalSet ? finalQuestions() : debuggingQuestions();
}

bool DecisionsExerciseModel::finished() const
{
    return m_step >= int(questions().size());
}

double DecisionsExerciseModel::progress() const
{
    // With three questions, one right answer gives 1/3 and the third gives 1. Wrong answers leave
    // the value unchanged, as they do not move m_step.
    return double(m_step) / double(questions().size());
}

// In the debugging set the right options are 1, 0, 1, so answering them in order returns false,
// false, true. A further call returns false at the guard, so completion is reported once per
// model.
bool DecisionsExerciseModel::answer(int option)
{
    // A finished quiz offers no answers.
    if (finished())
        return false;
    const DecisionQuestion &current = questions().at(std::size_t(m_step));
    m_wrong = option != current.correct;
    // The explanation has to be taken from the current question before m_step moves on. A wrong
    // choice gets the same general hint whichever question is open.
    m_feedback = m_wrong ? QStringLiteral("Этот шаг не подтверждает результат. Попробуйте выбрать действие, "
                                          "которое даёт проверяемый факт.")
                         : current.explanation;
    if (m_wrong)
        return false;
    ++m_step;
    return finished();
}

} // namespace brevanta
