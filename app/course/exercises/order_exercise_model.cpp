/*
 * Keeps the shown order as an array in which the index is a position and the value a card number.
 * move() only rotates part of that array, so it remains a permutation of 0 to 3, and check()
 * compares it with ascending order. dropTarget() turns a drop index into a position that move()
 * accepts.
 */
#include "app/course/exercises/order_exercise_model.h"

#include <algorithm>

namespace brevanta {

const QString OrderExerciseModel::title = QStringLiteral("Сначала смысл потом действие");
const QString OrderExerciseModel::subtitle =
    QStringLiteral("Перетащите карточки или используйте стрелки. Начните с того, зачем нужна функция.");
const QString OrderExerciseModel::checkLabel = QStringLiteral("Проверить порядок");
const std::array<QString, OrderExerciseModel::cardCount> OrderExerciseModel::titles = {
    QStringLiteral("Объяснить цель"), QStringLiteral("Определить условия"), QStringLiteral("Поручить изменение"),
    QStringLiteral("Проверить результат")};
const std::array<QString, OrderExerciseModel::cardCount> OrderExerciseModel::hints = {
    QStringLiteral("Зачем нужен поиск"), QStringLiteral("«ДОМ» находит «Дом», задачи не исчезают"),
    QStringLiteral("Codex сам читает и меняет файлы"), QStringLiteral("Повторяем сценарий и старые действия")};

QString OrderExerciseModel::upTooltip(int position) const
{
    return QStringLiteral("Выше: ") + titles.at(std::size_t(m_order.at(std::size_t(position))));
}

QString OrderExerciseModel::downTooltip(int position) const
{
    return QStringLiteral("Ниже: ") + titles.at(std::size_t(m_order.at(std::size_t(position))));
}

void OrderExerciseModel::move(int from, int to)
{
    // Invalid or unchanged positions are ignored, so callers can pass a neighbour's position
    // without checking the ends.
    if (from < 0 || from >= cardCount || to < 0 || to >= cardCount || from == to)
        return;
    const auto first = m_order.begin();
    // Only the cards between the two positions shift, each by one place. From 2, 0, 3, 1, move(0,
    // 2) gives 0, 3, 2, 1, while move(3, 1) gives 2, 1, 0, 3.
    if (from < to)
        std::rotate(first + from, first + from + 1, first + to + 1);
    else
        std::rotate(first + to, first + from, first + from + 1);
}

bool OrderExerciseModel::check()
{
    // With four cards each number is a single digit, so the text is unambiguous; the starting
    // order reads "2031".
    QString digits;
    for (int card : m_order)
        digits += QString::number(card);
    m_solved = digits == QLatin1String("0123");
    m_message = m_solved ? QStringLiteral("Есть цель, условия приёмки, работа и проверка. Теперь агенту можно "
                                          "поручить функцию целиком.")
                         : QStringLiteral("Сначала решите, зачем нужна функция и как принять её. Проверка "
                                          "результата идёт после изменения.");
    return m_solved;
}

int dropTarget(int from, int dropIndex)
{
    // Removing a card from above the gap moves the gap up by one: from 0 with index 3 lands at 2,
    // but from 3 with index 1 stays 1. An index of from or from + 1 yields from itself, which
    // move() ignores.
    return from < dropIndex ? dropIndex - 1 : dropIndex;
}

} // namespace brevanta
