#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brevanta {

// Every JSON value of the application: keys keep their order and integers stay integers,
// which fixed key orders, signatures and digests depend on.
using Json = nlohmann::ordered_json;
using JsonArray = Json::array_t;
using JsonObject = Json::object_t;

// Reads exactly one JSON value. Text longer than `limit` bytes, invalid JSON, invalid UTF-8,
// nesting deeper than 512 levels and anything after the value fail with a ValidationFailure.
Json parseJson(std::string_view bytes, std::size_t limit);
Json parseJson(const QByteArray &bytes, std::size_t limit);

// `value` as a T when it holds that JSON type, else nothing. T is bool, std::int64_t (an
// integer literal that fits; never a decimal), double (any number), std::string, QString,
// JsonArray or JsonObject.
template <typename T>
std::optional<T> jsonAs(const Json &value);

// The member `key` of `object`, or null when `object` is not an object or lacks the key.
const Json *jsonMember(const Json &object, std::string_view key);

enum class JsonPresence { Absent, Null, WrongType, Present };

// One member read as a T, telling a missing member, a null and a wrong type apart.
template <typename T>
struct JsonField
{
    JsonPresence presence = JsonPresence::Absent;
    T value{};

    bool present() const { return presence == JsonPresence::Present; }
    bool absentOrNull() const { return presence == JsonPresence::Absent || presence == JsonPresence::Null; }
};

template <typename T>
JsonField<T> jsonField(const Json &object, std::string_view key)
{
    const Json *member = jsonMember(object, key);
    if (!member)
        return {JsonPresence::Absent};
    if (member->is_null())
        return {JsonPresence::Null};
    std::optional<T> value = jsonAs<T>(*member);
    if (!value)
        return {JsonPresence::WrongType};
    return {JsonPresence::Present, std::move(*value)};
}

template <> std::optional<bool> jsonAs(const Json &value);
template <> std::optional<std::int64_t> jsonAs(const Json &value);
template <> std::optional<double> jsonAs(const Json &value);
template <> std::optional<std::string> jsonAs(const Json &value);
template <> std::optional<QString> jsonAs(const Json &value);
template <> std::optional<JsonArray> jsonAs(const Json &value);
template <> std::optional<JsonObject> jsonAs(const Json &value);

// The plain compact writer: message identities, size limits and digests that are not signed.
std::string plainJson(const Json &value);

// The canonical writer for everything signed or hashed; for maps built in record order that
// hold only integer numbers it gives the broker's canonical bytes.
std::string goJson(const Json &value);

} // namespace brevanta

// QString goes into and out of JSON as its UTF-8 text.
template <>
struct nlohmann::adl_serializer<QString>
{
    template <typename BasicJson>
    static void to_json(BasicJson &json, const QString &text)
    {
        json = text.toStdString();
    }

    template <typename BasicJson>
    static void from_json(const BasicJson &json, QString &text)
    {
        text = QString::fromStdString(json.template get<std::string>());
    }
};
