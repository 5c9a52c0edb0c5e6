#include "app/host/native_turn_hooks.h"

#include "app/host/kelvaro_controller.h"
#include "app/host/native_turn_guard.h"

namespace brevanta {

void wireNativeTurnHooks(KelvaroController &controller, NativeTurnGuard &guard)
{
    NativeTurnGuard *journal = &guard;
    controller.beginNativeTurn = [journal](const QString &threadId) { journal->begin(threadId); };
    controller.bindNativeTurn = [journal](const QString &threadId, const QString &turnId) { journal->bind(threadId, turnId); };
    // A turn the agent reports without this controller having sent it is journaled all the same.
    controller.startedNativeTurn = [journal](const QString &threadId, const QString &turnId) {
        if (!journal->pending())
            journal->begin(threadId);
        journal->bind(threadId, turnId);
    };
    controller.completeNativeTurn = [journal](const QString &threadId, const QString &turnId) {
        journal->complete(threadId, turnId);
    };
    controller.nativeTurnPending = [journal] { return journal->pending(); };
}

} // namespace brevanta
