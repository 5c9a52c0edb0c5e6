/*
 * Holds the task list and shows why a row number in filtered results is a poor key for the full
 * list. visible() computes the search result from m_items on demand, so there is no second list to
 * keep in step. remove() then follows the chosen binding: by record it deletes the pressed text,
 * by row it applies the visible position to the full list.
 */
#include "app/course/exercises/filter_simulation.h"

namespace brevanta {

namespace {

// Must be lower case, because visible() compares it with lower-cased items.
const QString query = QStringLiteral("дом");
// Defined above startItems, which copies it during start-up; removeRecord() later looks for the
// same text.
const QString work = QStringLiteral("Работа");

} // namespace

const QString FilterSimulation::title = QStringLiteral("Какая запись исчезнет");
const QString FilterSimulation::subtitle = QStringLiteral(
    "На экране только результаты поиска. Номер строки в поиске и номер задачи в полном списке могут отличаться.");
const QString FilterSimulation::searchHeading = QStringLiteral("Поиск: дом");
const QString FilterSimulation::bindingQuestion = QStringLiteral("Как связать кнопку с задачей?");
const QString FilterSimulation::byRowLabel = QStringLiteral("По номеру видимой строки");
const QString FilterSimulation::byIdLabel = QStringLiteral("По устойчивому ID задачи");
const QString FilterSimulation::resetLabel = QStringLiteral("Восстановить список");
const QStringList FilterSimulation::startItems = {work, QStringLiteral("Дом"), QStringLiteral("Другой дом")};

QStringList FilterSimulation::visible() const
{
    // For the starting list this gives «Дом» and «Другой дом» as rows 0 and 1, while their places
    // in m_items are 1 and 2.
    QStringList found;
    for (const QString &item : m_items) {
        if (item.toLower().contains(query))
            found.append(item);
    }
    return found;
}

void FilterSimulation::remove(const QString &pressed)
{
    if (m_byId)
        removeRecord(pressed);
    else
        removeRow(pressed);
}

void FilterSimulation::removeRecord(const QString &pressed)
{
    m_items.removeOne(pressed);
    // Solved only if the unrelated work entry is still there. If a deletion by row took it
    // earlier, the list has to be reset first.
    m_done = m_items.contains(work) && !m_items.contains(pressed);
    m_message = QStringLiteral("Удалена именно «") + pressed +
                QStringLiteral("». Остальные записи сохранены: действие связано с записью, а не номером строки.");
}

void FilterSimulation::removeRow(const QString &pressed)
{
    // On the starting list, pressing «Дом» gives row 0, and entry 0 of the full list is «Работа»,
    // so that one is deleted. With «Работа» gone both lists match, and the same press deletes
    // «Дом».
    const qsizetype row = visible().indexOf(pressed);
    // indexOf() gives -1 for a text that is not in the results; the list and the message then stay
    // as they were.
    if (row < 0 || row >= m_items.size())
        return;
    const QString removed = m_items.takeAt(row);
    if (removed != pressed) {
        m_message = QStringLiteral("Удалена «") + removed + QStringLiteral("», хотя нажали «") + pressed +
                    QStringLiteral("». Позиции в поиске и полном списке различаются.");
    } else {
        // The two lists happen to line up here; the button is still bound to the row number.
        m_message = QStringLiteral("Удалена «") + removed +
                    QStringLiteral("». Номер строки совпал случайно: кнопка по-прежнему связана с номером.");
    }
}

void FilterSimulation::reset()
{
    // Only the entries are restored. The chosen binding stays, so it can be tried again on the
    // full list.
    m_items = startItems;
    m_message = QStringLiteral("Список восстановлен. Теперь проверьте выбранный способ удаления.");
}

QString FilterSimulation::fullListLine() const
{
    return QStringLiteral("Полный список: ") + m_items.join(QStringLiteral(", "));
}

QString FilterSimulation::deleteTooltip(const QString &record)
{
    return QStringLiteral("Удалить ") + record;
}

} // namespace brevanta
