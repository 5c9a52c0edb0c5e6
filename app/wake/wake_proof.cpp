/*
 * Records that a wake test over a route succeeded, carries that record through JSON, and decides
 * whether it still covers a route. The link between proof and route is the binding digest, so a
 * proof stops applying once any value of the route changes. Times pass through WakeTime for both
 * text and comparison.
 */
#include "app/wake/wake_proof.h"

#include <utility>

namespace brevanta {

namespace {

std::optional<WakeTime> timeIn(const Json &json, const char *key)
{
    const JsonField<QString> field = jsonField<QString>(json, key);
    return field.present() ? WakeTime::parse(field.value) : std::nullopt;
}

} // namespace

WakeProof WakeProof::fresh(QString binding, QString testId, WakeMode mode, WakeTime checked)
{
    // plus keeps the digit count of `checked`, so both times are written alike:
    // 2024-01-01T00:00:00.000Z expires at 2024-01-08T00:00:00.000Z.
    const WakeTime expires = checked.plus(wakeProofLifetime);
    return WakeProof{std::move(binding), std::move(testId), mode, checked, expires};
}

Json WakeProof::toJson() const
{
    return Json{{"binding", binding},
                {"test_id", testId},
                {"mode", wakeModeName(mode)},
                {"checked", checked.text()},
                {"expires", expires.text()}};
}

std::optional<WakeProof> WakeProof::fromJson(const Json &json)
{
    JsonField<QString> binding = jsonField<QString>(json, "binding");
    JsonField<QString> testId = jsonField<QString>(json, "test_id");
    const std::optional<WakeMode> mode = wakeModeNamed(jsonField<QString>(json, "mode").value);
    const std::optional<WakeTime> checked = timeIn(json, "checked");
    const std::optional<WakeTime> expires = timeIn(json, "expires");
    if (!binding.present() || !testId.present() || !mode || !checked || !expires)
        return std::nullopt;
    // The stored expiry is taken as it stands, not derived again from `checked`.
    return WakeProof{std::move(binding.value), std::move(testId.value), *mode, *checked, *expires};
}

bool WakeProof::validFor(const WakeRoute &route, WakeTime now) const
{
    // The start is included and the end is not. If the clock is set back before `checked`, the
    // proof does not hold until the clock reaches that time again.
    return binding == route.binding() && checked <= now && now < expires;
}

} // namespace brevanta
