/*
 * Converts a route to and from JSON and condenses it into the binding that proofs are matched
 * against. All three operations walk the same ordered list of text fields and treat the method
 * separately, by its name.
 */
#include "app/wake/wake_route.h"

#include "app/wake/wake_digest.h"

#include <array>

namespace brevanta {

namespace {

// Paired by index with textFields, so both lists must change together or values land under the
// wrong keys.
const std::array<const char *, 8> textKeys{"id", "network", "target", "target_key",
                                           "mediator", "mediator_key", "configuration", "revision"};

// The eight text fields in key order, for a route or a const route.
template <typename Route>
auto textFields(Route &route)
{
    // The pointers lead into `route` itself, so they are valid only while it lives; fromJson fills
    // its route through them.
    return std::array{&route.id, &route.network, &route.target, &route.targetKey,
                      &route.mediator, &route.mediatorKey, &route.configuration, &route.revision};
}

} // namespace

Json WakeRoute::toJson() const
{
    Json json = Json::object();
    const auto fields = textFields(*this);
    for (std::size_t at = 0; at < textKeys.size(); ++at)
        json[textKeys[at]] = *fields[at];
    json["method"] = wakeMethodName(method);
    return json;
}

std::optional<WakeRoute> WakeRoute::fromJson(const Json &json)
{
    WakeRoute route;
    const auto fields = textFields(route);
    for (std::size_t at = 0; at < textKeys.size(); ++at) {
        JsonField<QString> field = jsonField<QString>(json, textKeys[at]);
        if (!field.present())
            return std::nullopt;
        *fields[at] = std::move(field.value);
    }
    const std::optional<WakeMethod> method = wakeMethodNamed(jsonField<QString>(json, "method").value);
    if (!method)
        return std::nullopt;
    route.method = *method;
    return route;
}

QString WakeRoute::binding() const
{
    // The list carries values without keys, so position alone tells them apart. Reordering
    // textFields would change every digest, and proofs saved earlier would no longer match.
    Json values = Json::array();
    for (const QString *field : textFields(*this))
        values.push_back(*field);
    values.push_back(wakeMethodName(method));
    return wakeDigest(values);
}

} // namespace brevanta
