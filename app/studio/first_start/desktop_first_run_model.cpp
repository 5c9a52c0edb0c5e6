/*
 * Holds the state of the first-run choice: the step, the selected use, the full access wish, the
 * busy flag and the error text. Each accepted action changes the state and emits changed, and the
 * screen reads it again. submit() hands the choice to an action given at construction and marks
 * the model busy; until that is lifted, going back and changing the choice are refused, so the
 * screen keeps showing what was submitted.
 */
#include "app/studio/first_start/desktop_first_run_model.h"

#include <QPointer>

namespace brevanta {

const QString DesktopFirstRunModel::titleText = QStringLiteral("ORVENDAL · Первый запуск");
const QString DesktopFirstRunModel::versionText = QStringLiteral("v0.27.0+180");
const QString DesktopFirstRunModel::languageHeading = QStringLiteral("Начнём с языка");
const QString DesktopFirstRunModel::languageTitle = QStringLiteral("Русский");
const QString DesktopFirstRunModel::languageSubtitle =
    QStringLiteral("Язык интерфейса этой сборки. Другие языки ещё готовятся.");
const QString DesktopFirstRunModel::languageIntroduction =
    QStringLiteral("ORVENDAL помогает работать со своими устройствами из одного разговора.");
const QString DesktopFirstRunModel::continueLabel = QStringLiteral("Продолжить на русском");
const QString DesktopFirstRunModel::useHeading = QStringLiteral("Как использовать этот компьютер?");
const QString DesktopFirstRunModel::assistantTitle = QStringLiteral("Настроить помощника на этом компьютере");
const QString DesktopFirstRunModel::assistantSubtitle =
    QStringLiteral("Для первого компьютера или отдельной Kelvaro. Запустим встроенный компонент и предложим войти в свой "
                   "AI. VS Code не нужен.");
const QString DesktopFirstRunModel::controlTitle = QStringLiteral("Открыть пульт моей сети");
const QString DesktopFirstRunModel::controlSubtitle =
    QStringLiteral("Помощник уже работает на другом устройстве. Войдите в тот же аккаунт ORVENDAL и подтвердите этот "
                   "пульт. Второй AI здесь не запустится.");
const QString DesktopFirstRunModel::controlNote =
    QStringLiteral("После входа выберите доступный компьютер. Если он выключен или не подключён, пульт покажет это; "
                   "готового помощника здесь не создаёт.");
const QString DesktopFirstRunModel::assistantNote =
    QStringLiteral("Запуск не обновляет драйверы и не меняет системные службы. Для ответов и задач потребуется ваш "
                   "AI-аккаунт; переданный ему текст и выбранные файлы обрабатывает его провайдер.");
const QString DesktopFirstRunModel::fullAccessTitle = QStringLiteral("Включить полный доступ для поручений");
const QString DesktopFirstRunModel::fullAccessSubtitle =
    QStringLiteral("Необязательно. Разрешает действия вне рабочей папки без каждого подтверждения. Доступ к "
                   "мессенджерам, камере и микрофону настраивается отдельно.");
const QString DesktopFirstRunModel::reserveNote =
    QStringLiteral("Резервирование и автоматический перенос помощника ещё не готовы. Этот выбор не включает их.");
const QString DesktopFirstRunModel::backLabel = QStringLiteral("Назад");
const QString DesktopFirstRunModel::failureText =
    QStringLiteral("Не удалось сохранить выбор. Повторите попытку; ваши данные не удалены.");

DesktopFirstRunModel::DesktopFirstRunModel(Submit submit, QObject *parent)
    : QObject(parent)
    , m_submit(std::move(submit))
{
}

QString DesktopFirstRunModel::heading() const
{
    return m_step == 0 ? languageHeading : useHeading;
}

QString DesktopFirstRunModel::submitLabel() const
{
    // The label depends on two flags. With control chosen and the model busy it reads «Открываем
    // пульт…», and after a failure it returns to «Войти в мою сеть».
    if (m_control)
        return m_busy ? QStringLiteral("Открываем пульт…") : QStringLiteral("Войти в мою сеть");
    return m_busy ? QStringLiteral("Запускаем помощника…") : QStringLiteral("Настроить этого помощника");
}

void DesktopFirstRunModel::continueInRussian()
{
    m_step = 1;
    emit changed();
}

void DesktopFirstRunModel::back()
{
    if (m_busy)
        return;
    // The selected use, the full access value and any error text are kept, so the second step
    // looks the same when the user comes forward again.
    m_step = 0;
    emit changed();
}

void DesktopFirstRunModel::selectUse(bool control)
{
    if (m_busy)
        return;
    // Emits even when the value stays the same, which is harmless because the screen only copies
    // the state.
    m_control = control;
    emit changed();
}

void DesktopFirstRunModel::setFullAccess(bool fullAccess)
{
    if (m_busy)
        return;
    // Kept apart from the selected use: choosing control does not clear it, and submit() passes
    // both values on.
    m_fullAccess = fullAccess;
    emit changed();
}

QCoro::Task<> DesktopFirstRunModel::submit()
{
    if (m_busy)
        co_return;
    // The model may be destroyed while the action runs, so a guarded pointer is tested before
    // members are touched again.
    QPointer<DesktopFirstRunModel> self(this);
    // An earlier failure text disappears here, not in back() or selectUse(). The setBusy() that
    // follows announces both changes with one signal.
    m_error.clear();
    setBusy(true);
    try {
        co_await m_submit(DesktopStartupChoice::fromFirstRun(m_control, m_fullAccess));
        // On success the model stays busy, so the controls remain disabled and the submit button
        // keeps its progress text.
        co_return;
    } catch (...) {
        // Whatever went wrong, the screen shows only its own text.
    }
    if (!self)
        co_return;
    // Set before the busy flag is released, so the one signal from setBusy() shows the error and
    // enables the buttons together. The user can then submit again with the same choice.
    m_error = failureText;
    setBusy(false);
}

void DesktopFirstRunModel::setBusy(bool busy)
{
    m_busy = busy;
    emit changed();
}

} // namespace brevanta
