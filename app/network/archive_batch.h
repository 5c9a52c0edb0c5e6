#pragma once

#include "app/common/json.h"

#include <cstddef>

namespace brevanta {

// The limits every history upload keeps: no message over 1,048,576 code points of text or 7 MiB
// of JSON, at most 40 messages and 7 MiB of JSON per request body.
constexpr std::size_t archiveBatchMessages = 40;
constexpr std::size_t archiveByteLimit = 7'340'032;
constexpr std::size_t archiveTextLimit = 1'048'576;

// Whether `message` has a text within both message limits.
bool archivableMessage(const Json &message);

// Whether `message` may join `batch` without sending it first: the batch holds fewer than 40
// messages and `body` with "messages" = the batch plus this one stays within 7 MiB.
bool joinsBatch(const JsonObject &body, const JsonArray &batch, const Json &message);

} // namespace brevanta
