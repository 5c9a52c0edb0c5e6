/*
 * Simulates a to-do page whose list can outlive a restart. The working list is the page's memory,
 * the storage map keeps one saved list per browser name, and the backup holds the exported copy.
 * Operations change these and set the message to show, while save() and loaded() apply the
 * persistence switch. The three check flags are only ever set, so a solved exercise stays solved.
 */
#include "app/course/exercises/data_simulation.h"

#include "app/common/russian_plural.h"

namespace brevanta {

namespace {

QString recordCount(qsizetype count)
{
    // The three noun forms fit counts such as 1, 2 and 5.
    return countedNoun(count, QStringLiteral("запись"), QStringLiteral("записи"), QStringLiteral("записей"));
}

} // namespace

const QString DataSimulation::title = QStringLiteral("Где живут ваши данные");
const QString DataSimulation::subtitle =
    QStringLiteral("Проверьте перезапуск, другой браузер и восстановление. Здесь файлы и записи учебные.");
const QString DataSimulation::persistentLabel = QStringLiteral("Сохранять в браузере");
// The two browser names are also the keys of the storage map, so they must differ.
const QString DataSimulation::thisBrowser = QStringLiteral("Этот браузер");
const QString DataSimulation::otherBrowser = QStringLiteral("Другой браузер");
const QString DataSimulation::addLabel = QStringLiteral("Добавить");
const QString DataSimulation::reloadLabel = QStringLiteral("Перезапустить");
const QString DataSimulation::switchLabel = QStringLiteral("Другой браузер");
const QString DataSimulation::exportLabel = QStringLiteral("Экспорт копии");
const QString DataSimulation::clearLabel = QStringLiteral("Очистить данные");
const QString DataSimulation::importLabel = QStringLiteral("Импорт backup.json");
const QString DataSimulation::importInvalidLabel = QStringLiteral("Импорт wrong.json");
const QString DataSimulation::checkLabels[3] = {QStringLiteral("Перезапуск"), QStringLiteral("Восстановление"),
                                                QStringLiteral("Плохой файл")};

// Tells a browser that saved nothing from one that saved an empty list, as clear() does with
// persistence on.
std::optional<QStringList> DataSimulation::stored(const QString &browser) const
{
    const auto found = m_storage.constFind(browser);
    if (found == m_storage.constEnd())
        return std::nullopt;
    return *found;
}

void DataSimulation::save()
{
    // With persistence off nothing is written, and a list saved earlier stays in the storage.
    if (m_persistent)
        m_storage.insert(m_origin, m_records);
}

QStringList DataSimulation::loaded() const
{
    // A browser without a saved list gives an empty one, the same result as with persistence off.
    return m_persistent ? m_storage.value(m_origin) : QStringList();
}

void DataSimulation::add()
{
    // The number follows the current length: the two initial records make the first addition
    // number 3, and after clear() it starts at 1 again.
    m_records.append(QStringLiteral("Новое дело ") + QString::number(m_records.size() + 1));
    save();
    m_message = QStringLiteral("Запись добавлена.");
}

void DataSimulation::reload()
{
    // Taken before the list is replaced. With persistence on, 2 records come back as 2 and the
    // check passes; with it off the list turns empty. An empty list proves nothing, so it does not
    // count.
    const qsizetype before = m_records.size();
    m_records = loaded();
    if (m_persistent && before > 0 && m_records.size() == before)
        m_reloadChecked = true;
    m_message = m_records.isEmpty() ? QStringLiteral("После перезапуска здесь пусто. Память страницы не является "
                                                     "сохранением.")
                                    : QStringLiteral("После перезапуска осталось ") + recordCount(m_records.size()) +
                                          QStringLiteral(". Сохранение проверено.");
}

void DataSimulation::switchOrigin()
{
    // Must come before the origin changes, or this browser's list would be saved under the other
    // one's name.
    save();
    m_origin = m_origin == thisBrowser ? otherBrowser : thisBrowser;
    m_records = loaded();
    m_message = QStringLiteral("У другого браузера своё хранилище. Для переноса нужна копия данных.");
}

void DataSimulation::exportData()
{
    // Refusing an empty list means that a backup, once made, has at least one record.
    if (m_records.isEmpty()) {
        m_message = QStringLiteral("Сначала добавьте хотя бы одну запись.");
        return;
    }
    m_backup = m_records;
    m_message = QStringLiteral("Учебный файл backup.json содержит ") + recordCount(m_records.size()) +
                QStringLiteral(". Это копия данных, не коммит кода.");
}

void DataSimulation::clear()
{
    m_records.clear();
    save();
    m_message = QStringLiteral("В учебном браузере данные очищены. Копия отдельно осталась.");
}

void DataSimulation::importData(bool invalid)
{
    if (invalid) {
        m_badFileChecked = true;
        m_message = QStringLiteral("wrong.json отклонён: неверный формат. Текущий список не изменён.");
        return;
    }
    if (!m_backup) {
        m_message = QStringLiteral("Корректной копии ещё нет. Сначала сделайте экспорт.");
        return;
    }
    // Read before the list is overwritten, as only a restore into an empty list passes the check.
    // Export, clear and import passes; importing over existing records restores the copy but
    // leaves the flag alone.
    const bool wasEmpty = m_records.isEmpty();
    m_records = *m_backup;
    save();
    if (wasEmpty)
        m_restoreChecked = true;
    m_message = QStringLiteral("Копия восстановлена. В списке ") + recordCount(m_records.size()) + QLatin1Char('.');
}

void DataSimulation::setPersistent(bool persistent)
{
    // Set before save(), which reads it. Switching on thus stores the current list at once, over
    // any list this browser had saved.
    m_persistent = persistent;
    save();
    m_message = persistent ? QStringLiteral("Теперь изменения пишутся в хранилище этого браузера.")
                           : QStringLiteral("Сейчас список живёт только в памяти страницы.");
}

QString DataSimulation::persistentSubtitle() const
{
    return m_persistent ? QStringLiteral("localStorage · после перезапуска остаётся")
                        : QStringLiteral("Только память страницы");
}

QString DataSimulation::countLine() const
{
    return recordCount(m_records.size());
}

QStringList DataSimulation::recordLines() const
{
    if (m_records.isEmpty())
        return {QStringLiteral("Список пуст")};
    QStringList lines;
    // first() needs a count no larger than the list, hence the minimum: 7 records give 5 lines,
    // while countLine() still reports 7.
    for (const QString &record : m_records.first(qMin<qsizetype>(m_records.size(), shownRecords)))
        lines.append(QStringLiteral("• ") + record);
    return lines;
}

} // namespace brevanta
