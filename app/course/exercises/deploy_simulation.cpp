/*
 * A small state machine for a pretend release, with no network or file access. Operations change
 * flags and the hosted version and leave a message, while the line methods turn the state into
 * display text. Operations called too early change only the message. The exercise is solved by
 * opening the hosted site after an update and a rollback, with the local process stopped; stopping
 * it may come at any point before that check.
 */
#include "app/course/exercises/deploy_simulation.h"

namespace brevanta {

const QString DeploySimulation::title = QStringLiteral("Коммит ещё не сайт");
const QString DeploySimulation::subtitle =
    QStringLiteral("Разместите учебный выпуск, остановите локальный процесс, обновите и верните версию.");
const QString DeploySimulation::schemeCaption = QStringLiteral("УЧЕБНАЯ СХЕМА ПУБЛИКАЦИИ");
const QString DeploySimulation::pushLabel = QStringLiteral("Отправить код");
const QString DeploySimulation::publishLabel = QStringLiteral("Опубликовать v1");
const QString DeploySimulation::stopLocalLabel = QStringLiteral("Остановить локально");
const QString DeploySimulation::openHostedLabel = QStringLiteral("Проверить сайт");
const QString DeploySimulation::updateLabel = QStringLiteral("Выпустить v2");
const QString DeploySimulation::rollbackLabel = QStringLiteral("Вернуть v1");
const QString DeploySimulation::note =
    QStringLiteral("Эта схема не загружает файлы в интернет. Настоящий выпуск — во вкладке «С Codex».");

void DeploySimulation::push()
{
    m_pushed = true;
    m_message = QStringLiteral("Код в учебном репозитории. Это ещё не работающий сайт.");
}

void DeploySimulation::publish()
{
    // Publishing again after version 2 also puts version 1 back, but leaves m_rolledBack alone, so
    // it does not count as a rollback.
    m_hostedVersion = 1;
    m_message = QStringLiteral("Статические файлы размещены на учебном хостинге. Проверьте внешний адрес.");
}

void DeploySimulation::stopLocal()
{
    m_localRunning = false;
    m_message = QStringLiteral("Локальный процесс остановлен. Хостинг от него не зависит.");
}

void DeploySimulation::update()
{
    // Tests whether a version is present, not its number. Nothing in this class clears it again,
    // so one release is enough to pass here from then on.
    if (!m_hostedVersion) {
        m_message = QStringLiteral("Сначала нужен первый выпуск.");
        return;
    }
    m_hostedVersion = 2;
    m_updated = true;
    m_message = QStringLiteral("Опубликована версия 2. Для возврата нужен предыдущий выпуск.");
}

void DeploySimulation::rollback()
{
    // m_updated can be true only after update() found a release, so this check also ensures that
    // something is hosted.
    if (!m_updated) {
        m_message = QStringLiteral("Сначала выпустите версию 2.");
        return;
    }
    m_hostedVersion = 1;
    m_rolledBack = true;
    m_message = QStringLiteral("Вернули файлы версии 1. Проверьте адрес ещё раз.");
}

void DeploySimulation::openHosted()
{
    if (!m_hostedVersion) {
        m_message = QStringLiteral("Внешнего выпуска ещё нет. Сначала разместите приложение.");
        return;
    }
    // Worked out afresh on each visit. Publish, stop, update, rollback, open gives true; a second
    // update followed by another visit gives false, as the flags stay set but the hosted version
    // is 2. That is why the version is compared as well as the flags.
    m_done = !m_localRunning && m_updated && m_rolledBack && m_hostedVersion == 1;
    // The early return above guarantees a value for the dereference in the second text.
    m_message = m_done ? QStringLiteral("Версия 1 снова доступна после возврата. Выпуск и восстановление проверены.")
                       : QStringLiteral("Учебный хостинг отвечает: версия ") + QString::number(*m_hostedVersion) +
                             QStringLiteral(". Локальный процесс ") + localState() + QStringLiteral(".");
}

QString DeploySimulation::localState() const
{
    return m_localRunning ? QStringLiteral("работает") : QStringLiteral("остановлен");
}

QString DeploySimulation::siteLine() const
{
    if (!m_hostedVersion)
        return QStringLiteral("Сайт ещё не опубликован");
    return QStringLiteral("Хостинг · версия ") + QString::number(*m_hostedVersion);
}

QString DeploySimulation::localLine() const
{
    return QStringLiteral("Локальный процесс: ") + localState();
}

// The only text that depends on m_pushed; neither publishing nor the solved check looks at it.
QString DeploySimulation::repositoryLine() const
{
    return QStringLiteral("Репозиторий: ") + (m_pushed ? QStringLiteral("код отправлен") : QStringLiteral("без отправки"));
}

} // namespace brevanta
