#include "tests/support/app/reply_variants.h"

#include <cstddef>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <utility>

namespace brevanta::test {
namespace {

// Stands for a lone surrogate until the bytes are written, since a Json text holds only UTF-8.
const std::string loneSurrogateMark = "__reply_variant_lone_surrogate__";

using Pointer = Json::json_pointer;

// The largest reply a mix of changes may grow to.
constexpr std::size_t mixedReplyLimit = 4'000'000;

// A change turns the value at one place into another; false when it does not apply there.
struct Change
{
    std::string name;
    std::function<bool(Json &reply, const Pointer &at)> apply;
};

enum class Kind { Null, Boolean, Number, Text, List, Object };

Kind kindOf(const Json &value)
{
    if (value.is_null())
        return Kind::Null;
    if (value.is_boolean())
        return Kind::Boolean;
    if (value.is_number())
        return Kind::Number;
    if (value.is_string())
        return Kind::Text;
    if (value.is_array())
        return Kind::List;
    return Kind::Object;
}

Change replaceWith(std::string name, Json value)
{
    return {std::move(name), [value = std::move(value)](Json &reply, const Pointer &at) {
                reply[at] = value;
                return true;
            }};
}

// Another type in place of the value: only where it really is another type.
Change otherKind(std::string name, Kind kind, Json value)
{
    return {std::move(name), [kind, value = std::move(value)](Json &reply, const Pointer &at) {
                if (kindOf(reply[at]) == kind)
                    return false;
                reply[at] = value;
                return true;
            }};
}

bool leaveOut(Json &reply, const Pointer &at)
{
    if (at.empty())
        return false; // the whole reply left out is written as no bytes at all
    Json &parent = reply[at.parent_pointer()];
    if (parent.is_object()) {
        parent.erase(at.back());
        return true;
    }
    parent.erase(static_cast<std::size_t>(std::stoul(at.back())));
    return true;
}

// A list of 10,000 items like its own first one: only where a list stands.
bool manyItems(Json &reply, const Pointer &at)
{
    const Json &value = reply[at];
    if (!value.is_array())
        return false;
    const Json item = value.empty() ? Json(7) : value.front();
    Json list = Json::array();
    for (int i = 0; i < 10'000; ++i)
        list.push_back(item);
    reply[at] = std::move(list);
    return true;
}

bool wrongItemInTheMiddle(Json &reply, const Pointer &at)
{
    const Json &value = reply[at];
    if (!value.is_array() || value.empty())
        return false;
    const Json item = value.front();
    const Json wrong = item.is_object() ? Json("not an object") : Json::object({{"unexpected", 1}});
    reply[at] = Json::array({item, wrong, item});
    return true;
}

bool extraMember(Json &reply, const Pointer &at)
{
    Json &value = reply[at];
    if (!value.is_object())
        return false;
    value["unexpectedExtraMember"] = "x";
    return true;
}

const std::vector<Change> &changes()
{
    static const std::vector<Change> all = {
        {"left out", leaveOut},
        replaceWith("null", nullptr),
        otherKind("a boolean", Kind::Boolean, true),
        otherKind("a number", Kind::Number, 7),
        otherKind("a text", Kind::Text, "7"),
        otherKind("a list", Kind::List, Json::array({7})),
        otherKind("an object", Kind::Object, Json::object({{"unexpected", 7}})),
        replaceWith("an empty text", ""),
        replaceWith("a text of 100,000 characters", std::string(100'000, 'a')),
        replaceWith("control characters", std::string("\0\x01\n\r\t\x1b\x7f", 7)),
        replaceWith("a lone surrogate", loneSurrogateMark),
        replaceWith("-1", -1),
        replaceWith("0", 0),
        replaceWith("0.5", 0.5),
        replaceWith("2^53+1", std::int64_t{9'007'199'254'740'993}),
        replaceWith("the smallest 64-bit integer", std::numeric_limits<std::int64_t>::min()),
        replaceWith("the largest 64-bit integer", std::numeric_limits<std::int64_t>::max()),
        replaceWith("1e308", 1e308),
        replaceWith("an empty list", Json::array()),
        {"a list of 10,000 items", manyItems},
        {"one item of another type in the middle", wrongItemInTheMiddle},
        {"an unknown extra member", extraMember},
    };
    return all;
}

// Every member of every object, the first item of every list, and the reply itself.
void collectPlaces(const Json &value, const Pointer &at, std::vector<Pointer> &places)
{
    places.push_back(at);
    if (value.is_object()) {
        for (const auto &[key, member] : value.items())
            collectPlaces(member, at / key, places);
    } else if (value.is_array() && !value.empty()) {
        collectPlaces(value.front(), at / 0, places);
    }
}

std::vector<Pointer> placesOf(const Json &valid)
{
    std::vector<Pointer> places;
    collectPlaces(valid, Pointer(), places);
    return places;
}

std::string bytesOf(const Json &reply)
{
    std::string bytes = reply.dump();
    const std::string quoted = "\"" + loneSurrogateMark + "\"";
    for (std::size_t at = bytes.find(quoted); at != std::string::npos; at = bytes.find(quoted, at))
        bytes.replace(at, quoted.size(), "\"\\ud800\"");
    return bytes;
}

} // namespace

std::vector<ReplyVariant> replyVariants(const Json &valid)
{
    std::vector<ReplyVariant> variants;
    std::set<std::string> seen = {bytesOf(valid)};
    for (const Pointer &at : placesOf(valid)) {
        for (const Change &change : changes()) {
            ReplyVariant variant{at.to_string(), change.name, {}};
            if (at.empty() && change.name == "left out") {
                variant.bytes = "";
            } else {
                Json reply = valid;
                if (!change.apply(reply, at))
                    continue;
                variant.bytes = bytesOf(reply);
            }
            if (seen.insert(variant.bytes).second)
                variants.push_back(std::move(variant));
        }
    }
    return variants;
}

std::vector<ReplyVariant> mixedReplyVariants(const Json &valid, std::uint32_t seed, int count)
{
    std::mt19937 random(seed);
    const std::vector<Pointer> places = placesOf(valid);
    std::vector<ReplyVariant> variants;
    for (int i = 0; i < count; ++i) {
        Json reply = valid;
        ReplyVariant variant;
        const int steps = std::uniform_int_distribution<int>(1, 4)(random);
        for (int step = 0; step < steps; ++step) {
            const Pointer &at = places[std::uniform_int_distribution<std::size_t>(0, places.size() - 1)(random)];
            const Change &change = changes()[std::uniform_int_distribution<std::size_t>(0, changes().size() - 1)(random)];
            // An earlier change may have removed or retyped the place; a list of lists of 10,000
            // items each would only measure the reader's patience.
            Json before = reply;
            if (at.empty() || !reply.contains(at) || !change.apply(reply, at))
                continue;
            if (reply.dump().size() > mixedReplyLimit) {
                reply = std::move(before);
                continue;
            }
            variant.path += (variant.path.empty() ? "" : ", ") + at.to_string();
            variant.change += (variant.change.empty() ? "" : ", ") + change.name;
        }
        variant.bytes = bytesOf(reply);
        variants.push_back(std::move(variant));
    }
    return variants;
}

std::string describe(const ReplyVariant &variant)
{
    return (variant.path.empty() ? std::string("the whole reply") : variant.path) + ": " + variant.change;
}

} // namespace brevanta::test
