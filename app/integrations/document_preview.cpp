/*
 * Builds a DocumentPreview from a worker's JSON reply, refusing the whole reply when its id, its
 * block list or an entry of that list has the wrong shape.
 */
#include "app/integrations/document_preview.h"

#include "app/common/json_members.h"

#include <stdexcept>

namespace brevanta {

DocumentPreview DocumentPreview::fromReply(const JsonObject &reply)
{
    const Json preview(reply);
    const auto id = jsonField<QString>(preview, "id");
    const auto blocks = jsonField<JsonArray>(preview, "blocks");
    // Absent blocks pass and add nothing below, but a blocks field that is there and cannot be
    // read as an array fails the reply.
    if (!id.present() || !(blocks.present() || blocks.presence == JsonPresence::Absent))
        throw std::runtime_error("malformed document preview");
    DocumentPreview document;
    document.id = id.value;
    document.name = jsonMemberText(preview, "name");
    document.requiresReview = jsonMemberAs<bool>(preview, "requires_review").value_or(false);
    document.blocks.reserve(blocks.value.size());
    for (const Json &block : blocks.value) {
        if (!block.is_object())
            throw std::runtime_error("malformed document block");
        document.blocks.push_back({jsonMemberText(block, "locator"), jsonMemberText(block, "text")});
    }
    return document;
}

} // namespace brevanta
