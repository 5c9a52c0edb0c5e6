/*
 * Decides which model and reasoning effort apply, changes them on request and refreshes the usage
 * limits. A project's own choice goes before the controller-wide model, and the effort falls back
 * to the default in the chosen model's entry. These lookups read the `models` list as last
 * received, so before it is filled no entry is found and setModelPreferences refuses every name.
 */
#include "app/host/kelvaro_controller.h"

#include "app/common/failures.h"
#include "app/host/model_efforts.h"
#include "app/host/quota_limits.h"

#include <QPointer>

#include <algorithm>

namespace brevanta {

// The result points into `models`, so it must not be kept across an await or any change of that
// list.
const Json *KelvaroController::selectedModel() const
{
    const std::optional<QString> name = effectiveModel();
    if (!name)
        return nullptr;
    const auto found = std::find_if(models.begin(), models.end(),
                                    [&](const Json &entry) { return jsonField<QString>(entry, "model").value == *name; });
    return found == models.end() ? nullptr : &*found;
}

std::optional<QString> KelvaroController::effectiveModel() const
{
    if (const KelvaroProject *selected = project(); selected && selected->model)
        return selected->model;
    return model;
}

// An effort set on the project wins; otherwise the model's default is used, and with no entry or
// no default there is no effort at all.
std::optional<QString> KelvaroController::effectiveEffort() const
{
    if (const KelvaroProject *selected = project(); selected && selected->effort)
        return selected->effort;
    if (const Json *entry = selectedModel()) {
        if (const auto effort = jsonField<QString>(*entry, "defaultReasoningEffort"); effort.present())
            return effort.value;
    }
    return std::nullopt;
}

QCoro::Task<> KelvaroController::setModelPreferences(QString modelName, std::optional<QString> effort)
{
    refuseWhileBusy(QStringLiteral("Дождитесь завершения задачи"));
    // Hidden models can't be chosen here, though selectedModel still finds one that is already
    // set.
    const auto offered = std::find_if(models.begin(), models.end(), [&](const Json &entry) {
        return jsonField<QString>(entry, "model").value == modelName && !jsonField<bool>(entry, "hidden").value;
    });
    if (offered == models.end())
        throw ValidationFailure(QStringLiteral("Модель недоступна на этом компьютере"));
    if (effort && !modelEfforts(&*offered).contains(*effort))
        throw ValidationFailure(QStringLiteral("Уровень рассуждения недоступен для модели"));
    if (KelvaroProject *selected = project()) {
        selected->model = modelName;
        // No effort is stored as none, which clears an earlier choice and brings back the model's
        // default.
        selected->effort = effort;
    } else {
        model = modelName;
    }
    QPointer<KelvaroController> self(this);
    co_await save();
    if (self)
        notifyListeners();
}

QCoro::Task<> KelvaroController::refreshQuota()
{
    if (refreshingQuota || !connected || !authenticated)
        co_return;
    // Set before the await, so a second call made during the read returns at once without sending
    // another request.
    refreshingQuota = true;
    QPointer<KelvaroController> self(this);
    std::optional<JsonObject> reply;
    try {
        // Tasks are named before their await: GCC 12 destroys a temporary of a co_await expression twice.
        QCoro::Task<JsonObject> reading = m_agent->request(QStringLiteral("account/rateLimits/read"));
        reply = co_await reading;
    } catch (const std::exception &) {
        // The old buckets stay and the card tells that they were not refreshed.
    }
    if (!self)
        co_return;
    // A read that ends after the agent went away or signed out leaves the emptied map alone.
    if (!disposed && connected && authenticated) {
        if (reply) {
            // The whole object is replaced, which also removes an `error` left by an earlier
            // failed read.
            quota = Json{{"buckets", quotaBuckets(Json(*reply))}, {"checked_at", utcIsoText(m_clock.wallMs())}};
        } else {
            quota["error"] = "Не удалось обновить лимиты Codex";
        }
    }
    refreshingQuota = false;
    notifyListeners();
}

} // namespace brevanta
