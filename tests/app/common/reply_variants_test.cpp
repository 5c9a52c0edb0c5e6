#include "tests/support/app/reply_variants.h"

#include "app/common/failures.h"

#include <gtest/gtest.h>

#include <set>

namespace brevanta {
namespace {

using test::ReplyVariant;

TEST(ReplyVariants, EveryPlaceIsChangedEveryWayOnceAndTheRestStaysValid)
{
    const Json valid = Json::parse(R"({"id":"d1","items":[{"name":"a"}],"count":2})");
    const std::vector<ReplyVariant> variants = test::replyVariants(valid);

    std::set<std::string> places;
    std::set<std::string> bytes;
    for (const ReplyVariant &variant : variants) {
        places.insert(variant.path);
        EXPECT_TRUE(bytes.insert(variant.bytes).second) << test::describe(variant);
        EXPECT_NE(variant.bytes, valid.dump()) << test::describe(variant);
    }
    EXPECT_EQ(places, (std::set<std::string>{"", "/id", "/items", "/items/0", "/items/0/name", "/count"}));

    const auto find = [&](const std::string &path, const std::string &change) -> const ReplyVariant * {
        for (const ReplyVariant &variant : variants) {
            if (variant.path == path && variant.change == change)
                return &variant;
        }
        return nullptr;
    };
    ASSERT_NE(find("/id", "left out"), nullptr);
    EXPECT_EQ(find("/id", "left out")->bytes, R"({"items":[{"name":"a"}],"count":2})");
    ASSERT_NE(find("/items/0/name", "null"), nullptr);
    EXPECT_EQ(find("/items/0/name", "null")->bytes, R"({"id":"d1","items":[{"name":null}],"count":2})");
    ASSERT_NE(find("/count", "the smallest 64-bit integer"), nullptr);
    EXPECT_EQ(Json::parse(find("/count", "the smallest 64-bit integer")->bytes)["count"].get<std::int64_t>(),
              std::numeric_limits<std::int64_t>::min());
    ASSERT_NE(find("/items", "one item of another type in the middle"), nullptr);
    EXPECT_EQ(Json::parse(find("/items", "a list of 10,000 items")->bytes)["items"].size(), 10'000u);
    ASSERT_NE(find("", "left out"), nullptr);
    EXPECT_EQ(find("", "left out")->bytes, "");
    // A text does not become "a text": only another type does.
    EXPECT_EQ(find("/id", "a text"), nullptr);
    ASSERT_NE(find("/id", "a number"), nullptr);
}

TEST(ReplyVariants, ALoneSurrogateReachesTheReaderAsTheBytesAPeerWouldSend)
{
    const Json valid = Json::parse(R"({"name":"a"})");
    for (const ReplyVariant &variant : test::replyVariants(valid)) {
        if (variant.path == "/name" && variant.change == "a lone surrogate") {
            EXPECT_EQ(variant.bytes, R"({"name":"\ud800"})");
            EXPECT_THROW(parseJson(variant.bytes, 1000), ValidationFailure);
            return;
        }
    }
    FAIL() << "no lone surrogate";
}

TEST(ReplyVariants, AMixIsTheSameForTheSameSeedAndParsesUnlessASurrogateIsIn)
{
    const Json valid = Json::parse(R"({"id":"d1","items":[{"name":"a","size":3}],"next":null})");
    const std::vector<ReplyVariant> first = test::mixedReplyVariants(valid, 42, 200);
    const std::vector<ReplyVariant> again = test::mixedReplyVariants(valid, 42, 200);
    ASSERT_EQ(first.size(), 200u);
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].bytes, again[i].bytes);
        if (first[i].change.find("lone surrogate") == std::string::npos) {
            EXPECT_TRUE(Json::accept(first[i].bytes)) << test::describe(first[i]);
        }
    }
}

} // namespace
} // namespace brevanta
