/*
 * Decides by size which messages can be uploaded and when a batch is full, measuring the
 * serialised JSON.
 */
#include "app/network/archive_batch.h"

#include <algorithm>

namespace brevanta {

namespace {

std::size_t codePoints(const std::string &utf8)
{
    // Every code point has exactly one byte that is not a continuation byte (10xxxxxx).
    return std::size_t(std::count_if(utf8.begin(), utf8.end(), [](char byte) { return (byte & 0xC0) != 0x80; }));
}

} // namespace

bool archivableMessage(const Json &message)
{
    const Json *text = jsonMember(message, "text");
    // The type test must come first, as get_ref throws on a value that is not a string.
    return text && text->is_string() && codePoints(text->get_ref<const std::string &>()) <= archiveTextLimit
           && plainJson(message).size() <= archiveByteLimit;
}

bool joinsBatch(const JsonObject &body, const JsonArray &batch, const Json &message)
{
    if (batch.size() >= archiveBatchMessages)
        return false;
    // Measures a copy of the complete request, replacing any "messages" in body, so the other
    // members count too.
    Json candidate = body;
    Json &messages = candidate["messages"] = batch;
    messages.push_back(message);
    return plainJson(candidate).size() <= archiveByteLimit;
}

} // namespace brevanta
