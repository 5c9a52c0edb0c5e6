#include "app/common/json.h"

#include "app/common/failures.h"

#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brevanta {

namespace {

// Far deeper than any message of the agent or the relay, and shallow enough that code walking
// a value recursively cannot exhaust the stack.
constexpr std::size_t maxJsonDepth = 512;
// Objects up to this size find a repeated key by looking; larger ones keep an index.
constexpr std::size_t indexedObjectSize = 16;

// Builds the value as the library's own reader would (a repeated key keeps the last value in the
// first one's place), but adds each new member of an object in constant time: the library looks
// through every member before each one it adds, which made a large object cost its size squared.
class JsonBuilder
{
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Json take() { return std::move(m_root); }
    bool tooDeep() const { return m_tooDeep; }

    bool null() { return place(Json(nullptr)); }
    bool boolean(bool value) { return place(Json(value)); }
    bool number_integer(number_integer_t value) { return place(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return place(Json(value)); }
    bool number_float(number_float_t value, const string_t &) { return place(Json(value)); }
    bool string(string_t &value) { return place(Json(std::move(value))); }
    bool binary(binary_t &) { return false; }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t &name)
    {
        Open &object = m_open.back();
        // The members in order, as the plain list they are kept in.
        JsonObject::Container &members = object.value->get_ref<JsonObject &>();
        std::size_t position = members.size();
        if (const auto known = object.index.find(name); known != object.index.end()) {
            position = known->second;
        } else if (object.index.empty()) {
            for (std::size_t at = 0; at < members.size(); ++at) {
                if (members[at].first == name) {
                    position = at;
                    break;
                }
            }
        }
        if (position == members.size()) {
            members.emplace_back(name, nullptr);
            if (members.size() > indexedObjectSize)
                indexLarge(object, members);
        }
        m_slot = &members[position].second;
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

private:
    struct Open
    {
        Json *value;
        std::unordered_map<std::string, std::size_t> index;
    };

    static void indexLarge(Open &object, const JsonObject::Container &members)
    {
        if (object.index.empty()) {
            for (std::size_t at = 0; at < members.size(); ++at)
                object.index.emplace(members[at].first, at);
        } else {
            object.index.emplace(members.back().first, members.size() - 1);
        }
    }

    Json *placed(Json value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json &parent = *m_open.back().value;
        if (parent.is_array()) {
            parent.get_ref<JsonArray &>().push_back(std::move(value));
            return &parent.get_ref<JsonArray &>().back();
        }
        *m_slot = std::move(value);
        return m_slot;
    }

    bool place(Json value)
    {
        placed(std::move(value));
        return true;
    }

    bool open(Json empty)
    {
        if (m_open.size() >= maxJsonDepth) {
            m_tooDeep = true;
            return false;
        }
        m_open.push_back(Open{placed(std::move(empty)), {}});
        return true;
    }

    bool close()
    {
        m_open.pop_back();
        return true;
    }

    Json m_root;
    std::vector<Open> m_open;
    Json *m_slot = nullptr;
    bool m_tooDeep = false;
};

} // namespace

Json parseJson(std::string_view bytes, std::size_t limit)
{
    if (bytes.size() > limit)
        throw ValidationFailure(QStringLiteral("Данные JSON превышают допустимый размер"));
    JsonBuilder builder;
    if (!Json::sax_parse(bytes, &builder) || builder.tooDeep())
        throw ValidationFailure(QStringLiteral("Некорректный JSON"));
    return builder.take();
}

Json parseJson(const QByteArray &bytes, std::size_t limit)
{
    return parseJson(std::string_view(bytes.constData(), std::size_t(bytes.size())), limit);
}

const Json *jsonMember(const Json &object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

template <>
std::optional<bool> jsonAs(const Json &value)
{
    if (!value.is_boolean())
        return std::nullopt;
    return value.get<bool>();
}

template <>
std::optional<std::int64_t> jsonAs(const Json &value)
{
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return std::int64_t(number);
    }
    if (!value.is_number_integer())
        return std::nullopt;
    return value.get<std::int64_t>();
}

template <>
std::optional<double> jsonAs(const Json &value)
{
    if (!value.is_number())
        return std::nullopt;
    return value.get<double>();
}

template <>
std::optional<std::string> jsonAs(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    return value.get<std::string>();
}

template <>
std::optional<QString> jsonAs(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    return QString::fromStdString(value.get_ref<const std::string &>());
}

template <>
std::optional<JsonArray> jsonAs(const Json &value)
{
    if (!value.is_array())
        return std::nullopt;
    return value.get_ref<const JsonArray &>();
}

template <>
std::optional<JsonObject> jsonAs(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    return value.get_ref<const JsonObject &>();
}

} // namespace brevanta
