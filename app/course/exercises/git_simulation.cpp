/*
 * Models one file that is either working or broken, with a memory of the latest commit only. The
 * operations change flags and choose a message, while the line methods turn those flags into text.
 * Solving needs a working commit, a failed check and a restore after the last edit, confirmed by a
 * passing check.
 */
#include "app/course/exercises/git_simulation.h"

namespace brevanta {

const QString GitSimulation::title = QStringLiteral("Сломайте и верните");
const QString GitSimulation::subtitle = QStringLiteral(
    "Коммит — подписанная точка возврата. Сохранить можно даже сломанную версию. Попробуйте оба варианта.");
const QString GitSimulation::commitLabel = QStringLiteral("Сделать коммит");
const QString GitSimulation::editLabel = QStringLiteral("Внести поломку");
const QString GitSimulation::testLabel = QStringLiteral("Проверить кнопку");
const QString GitSimulation::restoreLabel = QStringLiteral("Вернуть из коммита");
const QString GitSimulation::taskNote =
    QStringLiteral("Задача: рабочий коммит → поломка → отказ проверки → возврат → успешная проверка.");

QString GitSimulation::commitLabelText() const
{
    return QStringLiteral("c0") + QString::number(m_commits);
}

void GitSimulation::commit()
{
    // An earlier commit is overwritten here, so committing a broken file leaves no working version
    // to restore.
    m_committedBroken = m_broken;
    // Counted before the message is built, since commitLabelText() reads the counter: the first
    // commit is named c01.
    ++m_commits;
    m_message = m_broken ? QStringLiteral("Коммит создан, но в нём сломанная версия. Git сохраняет код, а не "
                                          "доказывает его правильность.")
                         : QStringLiteral("Рабочее состояние сохранено в коммите ") + commitLabelText() +
                               QStringLiteral(". Теперь есть точка возврата.");
}

void GitSimulation::edit()
{
    m_broken = true;
    // A restore made before this edit no longer counts; the new breakage needs its own.
    m_restored = false;
    m_message = QStringLiteral("После изменения кнопка перестала работать. Проверьте, что именно сломалось.");
}

void GitSimulation::test()
{
    if (m_broken) {
        // Stays set from here on, so a later commit or restore keeps the failed check on record.
        m_failedCheck = true;
        m_message = QStringLiteral("Проверка не пройдена: кнопка «Добавить» не создаёт запись.");
        return;
    }
    // An empty optional does not equal false, so having no commit fails this test just as a broken
    // commit does. Commit, edit, test, restore, test passes; without the middle test m_failedCheck
    // is still false and the exercise stays open.
    m_done = m_committedBroken == false && m_failedCheck && m_restored;
    m_message = m_done ? QStringLiteral("Возврат подтверждён: добавление снова работает. Вы восстановили "
                                        "проверенную версию.")
                       : QStringLiteral("Добавление работает. Сохраните коммит, внесите поломку и пройдите возврат.");
}

void GitSimulation::restore()
{
    // Asks whether a commit exists, not whether it is a working one; a stored false gets past this
    // check.
    if (!m_committedBroken) {
        m_message = QStringLiteral("Точки ещё нет. Нечего восстанавливать: сначала сохраните версию.");
        return;
    }
    // The commit is copied as it was, so restoring a broken one leaves the file broken, yet still
    // counts as a restore.
    m_broken = *m_committedBroken;
    m_restored = true;
    m_message = m_broken ? QStringLiteral("Вернулась сломанная версия из коммита. Коммит не исправляет содержимое.")
                         : QStringLiteral("Код вернулся к коммиту ") + commitLabelText() +
                               QStringLiteral(". Теперь проверьте приложение.");
}

QString GitSimulation::fileLine() const
{
    return m_broken ? QStringLiteral("app.js · после поломки") : QStringLiteral("app.js · рабочая версия");
}

QString GitSimulation::resultLine() const
{
    return m_broken ? QStringLiteral("Добавить → ничего не происходит") : QStringLiteral("Добавить → новая задача");
}

QString GitSimulation::historyLine() const
{
    if (!m_committedBroken)
        return QStringLiteral("История: пока нет коммитов");
    return QStringLiteral("Коммит ") + commitLabelText() + QStringLiteral(": ") +
           (*m_committedBroken ? QStringLiteral("с поломкой") : QStringLiteral("рабочая версия"));
}

} // namespace brevanta
