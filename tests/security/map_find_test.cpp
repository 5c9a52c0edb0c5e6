#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "security/map_find.h"

namespace keystead {
namespace {

std::string refusalOf(const std::map<std::string, int> &map, const std::string &key)
{
    try {
        FindOrReject(map, key, "entry_denied");
    } catch (const Rejected &rejected) {
        return rejected.code();
    }
    return "found";
}

TEST(FindOrNull, PointsAtTheValueUnderTheKeyOrAtNothing)
{
    std::map<std::string, int> map{{"a", 1}, {"b", 2}};

    *FindOrNull(map, "b") = 5;

    EXPECT_EQ(map.at("b"), 5);
    for (const std::string key : {"", "0", "ab", "c"})
        EXPECT_EQ(FindOrNull(std::as_const(map), key), nullptr) << key;
}

TEST(FindOrReject, GivesTheValueUnderTheKeyToChangeInPlace)
{
    std::map<std::string, int> map{{"a", 1}, {"b", 2}};

    FindOrReject(map, "b", "entry_denied") = 5;

    EXPECT_EQ(map.at("b"), 5);
    EXPECT_EQ(FindOrReject(std::as_const(map), "a", "entry_denied"), 1);
}

TEST(FindOrReject, RefusesWithItsCodeAKeyTheMapDoesNotHold)
{
    const std::map<std::string, int> map{{"b", 2}};

    // Before, after and between the keys held, and in an empty map.
    for (const std::string key : {"a", "c", "", "bb"})
        EXPECT_EQ(refusalOf(map, key), "entry_denied") << key;
    EXPECT_EQ(refusalOf({}, "b"), "entry_denied");
    EXPECT_EQ(refusalOf(map, "b"), "found");
}

} // namespace
} // namespace keystead
