/*
 * Holds three flags that are set in a fixed order: files, then process, then page. run() either
 * sets the flag of its step or explains in the message what is missing, and the two station
 * methods only read the flags. Since no flag is ever cleared, a step can be repeated without
 * losing progress.
 */
#include "app/course/exercises/launch_exercise_model.h"

namespace brevanta {

const QString LaunchExerciseModel::title = QStringLiteral("От папки до приложения");
const QString LaunchExerciseModel::subtitle =
    QStringLiteral("Нажмите на действия. Можно ошибаться: результат покажет, чего не хватает.");
const QString LaunchExerciseModel::stepLabels[3] = {QStringLiteral("Создать файлы"), QStringLiteral("Запустить"),
                                                    QStringLiteral("Открыть страницу")};
const QString LaunchExerciseModel::stationNames[3] = {QStringLiteral("Файлы"), QStringLiteral("Процесс"),
                                                      QStringLiteral("Браузер")};

bool LaunchExerciseModel::run(Step step)
{
    switch (step) {
    case CreateFiles:
        m_filesCreated = true;
        m_message = QStringLiteral("Созданы index.html, styles.css и app.js. Это файлы, приложение пока не запущено.");
        return false;
    case Start:
        // A refused step changes the message and nothing else, so the learner can create the files
        // and press again.
        if (!m_filesCreated) {
            m_message = QStringLiteral("Нечего запускать: сначала нужны файлы проекта.");
            return false;
        }
        m_serverRunning = true;
        m_message = QStringLiteral("Локальный сервер отдаёт файлы. Следующий шаг — открыть браузер.");
        return false;
    case OpenPage:
        // Checking the server is enough: it can only run once the files exist. Pressing this step
        // first therefore ends here, with all three flags still false.
        if (!m_serverRunning) {
            m_message = QStringLiteral("Адрес не отвечает: локальный процесс не запущен.");
            return false;
        }
        m_pageOpen = true;
        m_message = QStringLiteral("Страница открылась. Файлы, процесс и результат — три разных состояния.");
        // The only true result, returned again on each later opening of the page.
        return true;
    }
    // Reached only by a value outside the enum, which a cast from int could produce.
    return false;
}

bool LaunchExerciseModel::stationReached(Step station) const
{
    switch (station) {
    case CreateFiles:
        return m_filesCreated;
    case Start:
        return m_serverRunning;
    case OpenPage:
        return m_pageOpen;
    }
    return false;
}

QString LaunchExerciseModel::stationStatus(Step station) const
{
    switch (station) {
    case CreateFiles:
        return m_filesCreated ? QStringLiteral("3 файла созданы") : QStringLiteral("Пустая папка");
    case Start:
        return m_serverRunning ? QStringLiteral("Работает") : QStringLiteral("Не запущен");
    case OpenPage:
        return m_pageOpen ? QStringLiteral("Страница открыта") : QStringLiteral("Нет результата");
    }
    return {};
}

} // namespace brevanta
