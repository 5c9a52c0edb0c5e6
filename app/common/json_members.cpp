#include "app/common/json_members.h"

namespace brevanta {

Json jsonMemberOrNull(const Json &object, std::string_view key)
{
    const Json *member = jsonMember(object, key);
    return member ? *member : Json();
}

bool jsonMemberTrue(const Json &object, std::string_view key)
{
    return jsonMemberAs<bool>(object, key).value_or(false);
}

QString jsonMemberText(const Json &object, std::string_view key)
{
    return jsonMemberAs<QString>(object, key).value_or(QString());
}

QString jsonTextForm(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(plainJson(value));
}

std::optional<QString> jsonMemberTextForm(const Json &object, std::string_view key)
{
    const Json *member = jsonMember(object, key);
    if (!member || member->is_null())
        return std::nullopt;
    return jsonTextForm(*member);
}

} // namespace brevanta
