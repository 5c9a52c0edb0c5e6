/*
 * Applies changes to the record in memory, passes it to the store and reports the outcome.
 * change() announces the new state before the save has finished; finishSave() waits for it and
 * announces again if no newer change came. A failed save leaves the change in memory and its
 * message in error().
 */
#include "app/course/progress_controller.h"

#include "app/course/progress_store.h"

#include <QPointer>

namespace brevanta {

ProgressController::ProgressController(Progress progress, ProgressStore &store, QObject *parent)
    : QObject(parent)
    , m_progress(std::move(progress))
    , m_store(store)
{
}

void ProgressController::change(const std::function<void(Progress &)> &mutator)
{
    mutator(m_progress);
    const int generation = ++m_generation;
    m_saving = true;
    emit changed();
    finishSave(m_store.save(m_progress), generation);
}

QCoro::Task<> ProgressController::finishSave(QCoro::Task<> saving, int generation)
{
    // The controller may be destroyed during the wait, so members are touched only after this
    // pointer is tested.
    QPointer<ProgressController> alive(this);
    std::optional<QString> failure;
    try {
        co_await std::move(saving);
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    // An older save leaves the state to the newest one.
    if (!alive || m_generation != generation)
        co_return;
    m_saving = false;
    if (failure)
        m_error = QStringLiteral("Не удалось сохранить прогресс: ") + *failure;
    else
        m_error.reset();
    emit changed();
}

bool ProgressController::completed(const QString &id, int count) const
{
    if (!m_progress.exercises.contains(id) || !m_progress.challenges.contains(id))
        return false;
    const std::set<int> *ticked = m_progress.checks.find(id);
    for (int number = 0; number < count; ++number) {
        if (!ticked || !ticked->contains(number))
            return false;
    }
    return true;
}

void ProgressController::importProgress(const QByteArray &text)
{
    m_progress = Progress::parse(text);
    // The empty mutator reuses the save and the signal for the record just replaced.
    change([](Progress &) {});
}

} // namespace brevanta
