#pragma once

#include "app/common/json.h"

#include <cstdint>
#include <string>
#include <vector>

namespace brevanta::test {

// One reply from outside with one field changed: where (a JSON pointer, "" for the whole reply),
// what was done to it, and the bytes the reader is handed. Bytes, since some changes (a lone
// surrogate) cannot be held by a Json value.
struct ReplyVariant
{
    std::string path;
    std::string change;
    std::string bytes;
};

// Every field of `valid` (each member of each object, the first item of each list, and the reply
// itself), each changed in every way in turn: left out; null; each other JSON type; an empty
// text; a text of 100,000 characters; control characters; a lone surrogate; the numbers -1, 0,
// 0.5, 2^53+1, the smallest and largest 64-bit integers and 1e308; an empty list, a list of
// 10,000 items, one item of another type in the middle; an unknown extra member.
std::vector<ReplyVariant> replyVariants(const Json &valid);

// `count` replies, each with a random mix of up to four of those changes, drawn from `seed`.
std::vector<ReplyVariant> mixedReplyVariants(const Json &valid, std::uint32_t seed, int count);

// "path: change", for a failing case's message.
std::string describe(const ReplyVariant &variant);

} // namespace brevanta::test
