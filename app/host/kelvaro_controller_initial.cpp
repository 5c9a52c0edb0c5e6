/*
 * Gets the controller from connected to ready for talk: it reads the account, fetches the agent's
 * models, settles which one to use, then creates a project or loads the selected one's thread,
 * saves and shows the ready status. Other operations can run during each await, so the code tests
 * afterwards whether the controller is still there, and tests readiness again before it changes
 * any models. While the thread loads, switchingProject is held so that operations guarded by
 * refuseWhileBusy are refused.
 */
#include "app/host/kelvaro_controller.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"

#include <QPointer>

#include <algorithm>
#include <exception>

namespace brevanta {

namespace {

const QString notReadyText = QStringLiteral("Помощник ещё не готов к новому разговору");

bool visibleModel(const Json &entry)
{
    return !jsonField<bool>(entry, "hidden").value;
}

} // namespace

// The id is tested instead of powerTransitionActive: holdPowerTransition clears that flag but
// keeps the id, and a held transition still has to block a conversation.
bool KelvaroController::readyForConversation() const
{
    return connected && !busy && !uncertain && !powerTestId;
}

QCoro::Task<> KelvaroController::prepareInitialConversation()
{
    if (!readyForConversation())
        throw StateRefusal(notReadyText);
    const QPointer<KelvaroController> self(this);
    QCoro::Task<> reading = account();
    co_await std::move(reading);
    // The guard comes first because `disposed` is a member and can't be read once the controller
    // is gone.
    if (!self || disposed)
        co_return;
    if (!connected || !authenticated)
        throw ValidationFailure(QStringLiteral("Сначала войдите в аккаунт AI"));

    QCoro::Task<JsonObject> listing = requestAgent(QStringLiteral("model/list"), JsonObject{});
    const JsonObject reply = co_await std::move(listing);
    if (!self || disposed)
        co_return;
    // A turn may have been taken while the account and the models were read: its thread is left alone.
    if (!readyForConversation())
        throw StateRefusal(notReadyText);
    // Hidden entries are stored too, so selectedModel can still find the entry of a hidden model;
    // the choice below uses the visible ones.
    models = jsonField<JsonArray>(Json(reply), "data").value;
    JsonArray visible;
    std::copy_if(models.begin(), models.end(), std::back_inserter(visible), visibleModel);
    if (visible.empty())
        throw ValidationFailure(QStringLiteral("Для аккаунта пока нет доступных моделей"));
    const bool kept = model && std::any_of(visible.begin(), visible.end(), [this](const Json &entry) {
        return jsonField<QString>(entry, "model").value == *model;
    });
    // With A and B visible, B marked default and C chosen earlier, B is taken; with no default
    // marked it is A, the first.
    if (!kept) {
        const auto isDefault = [](const Json &entry) { return jsonField<bool>(entry, "isDefault").value; };
        const auto found = std::find_if(visible.begin(), visible.end(), isDefault);
        model = jsonField<QString>(found == visible.end() ? visible.front() : *found, "model").value;
    }

    // A new project gets its thread through selectProject, so loadInitialThread is needed just for
    // an existing one.
    if (!project()) {
        QCoro::Task<> creating = createProject(QStringLiteral("Моя Kelvaro"));
        co_await std::move(creating);
    } else {
        QCoro::Task<> loading = loadInitialThread();
        co_await std::move(loading);
    }
    if (!self || disposed)
        co_return;
    phase = QStringLiteral("Codex подключён. Можно разговаривать");
    QCoro::Task<> saving = save();
    co_await std::move(saving);
    if (!self)
        co_return;
    notifyListeners();
}

QCoro::Task<> KelvaroController::loadInitialThread()
{
    // The load rebuilds the conversation and the turn state: no turn starts meanwhile, as in a project switch.
    if (switchingProject)
        throw StateRefusal(notReadyText);
    switchingProject = true;
    notifyListeners();
    const QPointer<KelvaroController> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> ensuring = ensureThread();
        co_await std::move(ensuring);
    } catch (...) {
        // The failure is held until the flag is cleared. Leaving at once would keep
        // switchingProject set, and refuseWhileBusy would then refuse every later operation.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    switchingProject = false;
    notifyListeners();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace brevanta
