/*
 * Keeps a process-wide table from profile directory to controller, so code that knows only the
 * directory can reach it. The table does not own the controllers: each must be unregistered before
 * it is destroyed, or a lookup would return a dangling pointer.
 */
#include "app/wake/wake_target_controller.h"

#include <QMultiHash>

namespace brevanta {

namespace {

// Several links may show one controller; each registers it once.
QMultiHash<QString, WakeTargetController *> &registered()
{
    static QMultiHash<QString, WakeTargetController *> controllers;
    return controllers;
}

} // namespace

void registerWakeTargetController(const QString &directory, WakeTargetController *controller)
{
    registered().insert(directory, controller);
}

void unregisterWakeTargetController(WakeTargetController *controller)
{
    QMultiHash<QString, WakeTargetController *> &controllers = registered();
    for (auto entry = controllers.begin(); entry != controllers.end();) {
        // Removes the controller under every directory; erase already yields the next entry, so
        // only the other branch advances.
        if (entry.value() == controller)
            entry = controllers.erase(entry);
        else
            ++entry;
    }
}

WakeTargetController *wakeTargetControllerOf(const QString &directory)
{
    // With several controllers under one directory, the latest inserted is returned.
    return registered().value(directory, nullptr);
}

} // namespace brevanta
