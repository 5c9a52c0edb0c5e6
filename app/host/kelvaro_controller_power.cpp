/*
 * Guards a power test with two records, a journal on disk and powerTestId in memory. Begin demands
 * full idleness and opens both, end closes both, and hold marks the outcome unknown while the id
 * goes on blocking work. End and hold ignore an id that isn't the open one.
 */
#include "app/host/kelvaro_controller.h"

#include "app/common/failures.h"
#include "app/host/power_transition_journal.h"

namespace brevanta {

void KelvaroController::beginPowerTransition(const QString &testId)
{
    const bool idle = !disposed && !powerTestId && !busy && !uncertain && !switchingProject && !connecting
                      && !accountActionRunning && !confirmationRequired && !nativeTurnPending();
    if (!idle)
        throw StateRefusal(QStringLiteral("Компьютер занят или результат прежней работы неизвестен"));
    // Written before the memory changes: if this throws, no transition has begun here.
    PowerTransitionJournal(directory).writeOpen(testId);
    powerTestId = testId;
    powerTransitionActive = true;
    notifyListeners();
}

void KelvaroController::endPowerTransition(const QString &testId)
{
    if (powerTestId != testId)
        return;
    try {
        PowerTransitionJournal(directory).writeClosed();
        // Reached after a successful write; a failed one keeps the id, and new work stays blocked.
        powerTestId.reset();
        powerTransitionActive = false;
    } catch (const std::exception &) {
        detail = QStringLiteral("Не удалось сохранить завершение проверки питания. Новые задачи пока заблокированы");
    }
    notifyListeners();
}

void KelvaroController::holdPowerTransition(const QString &testId)
{
    if (powerTestId != testId)
        return;
    powerTransitionActive = false;
    detail = QStringLiteral("Результат проверки питания неизвестен. Завершите её на этом компьютере");
    notifyListeners();
}

} // namespace brevanta
