#pragma once

#include "app/common/json.h"

#include <QString>

#include <optional>

namespace brevanta {

// A choice the model controls hand to their callback.
struct ModelChoice
{
    QString model;
    std::optional<QString> effort;

    bool operator==(const ModelChoice &) const = default;
};

// Three models as the agent lists them: one with efforts, one without, one hidden.
inline const JsonArray modelCatalogue{
    Json{{"model", "gpt-a"}, {"displayName", "GPT A"}, {"defaultReasoningEffort", "medium"},
         {"supportedReasoningEfforts", Json::array({{{"reasoningEffort", "low"}}, {{"reasoningEffort", "medium"}}})}},
    Json{{"model", "gpt-b"}, {"supportedReasoningEfforts", Json::array()}},
    Json{{"model", "gpt-old"}, {"hidden", true}, {"supportedReasoningEfforts", Json::array({{{"reasoningEffort", "low"}}})}},
};

} // namespace brevanta
