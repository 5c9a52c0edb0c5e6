/*
 * Checks the description of a wake route: its JSON form, its strict reading and the binding, a
 * hash that ties other records to one exact route. The tests start from one sample route, change
 * or spoil a single field and look at the effect. Since the binding is built from the field values
 * in a fixed order, a change to that order or to the text of a method would change the binding of
 * an unchanged route.
 */
#include "app/wake/wake_route.h"

#include "app/common/crypto.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace brevanta {
namespace {

// All the values differ from each other, so two swapped fields would show in the written text.
WakeRoute amtRoute()
{
    return WakeRoute{"p1", "net1", "dev2", "tk", "dev3", "mk", "cfg", "rev", WakeMethod::Amt};
}

TEST(WakeRoute, WritesItsNineKeysInOrderAndReadsThemBack)
{
    const WakeRoute route = amtRoute();
    EXPECT_EQ(plainJson(route.toJson()),
              R"({"id":"p1","network":"net1","target":"dev2","target_key":"tk","mediator":"dev3",)"
              R"("mediator_key":"mk","configuration":"cfg","revision":"rev","method":"amt"})");
    const std::optional<WakeRoute> read = WakeRoute::fromJson(route.toJson());
    ASSERT_TRUE(read);
    EXPECT_EQ(plainJson(read->toJson()), plainJson(route.toJson()));
    // The hash covers a compact JSON array of the nine values without their keys, with the method
    // as its text. The quotes and commas keep the borders between fields: "p1","net1" and
    // "p1n","et1" give different input although the letters run together the same way.
    EXPECT_EQ(route.binding(), sha256Hex(QByteArray(R"(["p1","net1","dev2","tk","dev3","mk","cfg","rev","amt"])")));
}

TEST(WakeRoute, BindingChangesWithAnyOneOfItsNineFields)
{
    const std::function<void(WakeRoute &)> changes[] = {
        [](WakeRoute &r) { r.id += "x"; },
        [](WakeRoute &r) { r.network += "x"; },
        [](WakeRoute &r) { r.target += "x"; },
        [](WakeRoute &r) { r.targetKey += "x"; },
        [](WakeRoute &r) { r.mediator += "x"; },
        [](WakeRoute &r) { r.mediatorKey += "x"; },
        [](WakeRoute &r) { r.configuration += "x"; },
        [](WakeRoute &r) { r.revision += "x"; },
        [](WakeRoute &r) { r.method = WakeMethod::Wol; },
    };
    const QString original = amtRoute().binding();
    int field = 0;
    for (const auto &change : changes) {
        // Each change is made to a new copy, so the changes do not add up and every field has to
        // affect the binding by itself.
        WakeRoute changed = amtRoute();
        change(changed);
        EXPECT_NE(changed.binding(), original) << "field " << field++;
    }
}

TEST(WakeRoute, ReadingFailsOnAnyMemberOfTheWrongKind)
{
    struct Case
    {
        const char *name;
        std::function<void(Json &)> spoil;
    };
    // A missing member, a null and a number in place of a text are all refused, with no default
    // filled in. The last row wraps a good route in a list.
    const Case cases[] = {
        {"method in capitals", [](Json &j) { j["method"] = "WOL"; }},
        {"method missing", [](Json &j) { j.erase("method"); }},
        {"method not a text", [](Json &j) { j["method"] = 0; }},
        {"id missing", [](Json &j) { j.erase("id"); }},
        {"revision null", [](Json &j) { j["revision"] = nullptr; }},
        {"target key a number", [](Json &j) { j["target_key"] = 5; }},
        {"not an object", [](Json &j) { j = Json::array({j}); }},
    };
    for (const Case &c : cases) {
        Json json = amtRoute().toJson();
        c.spoil(json);
        EXPECT_FALSE(WakeRoute::fromJson(json)) << c.name;
    }
    // Shows that "WOL" above fails because of its capitals alone, as the same route with "wol" is
    // read.
    Json lower = amtRoute().toJson();
    lower["method"] = "wol";
    ASSERT_TRUE(WakeRoute::fromJson(lower));
    EXPECT_EQ(WakeRoute::fromJson(lower)->method, WakeMethod::Wol);
}

} // namespace
} // namespace brevanta
