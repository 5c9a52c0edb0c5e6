#pragma once

#include "app/common/json.h"

#include <QString>

#include <vector>

namespace brevanta {

// One text block of a document preview.
struct DocumentBlock
{
    QString locator;
    QString text;
};

// The document worker's preview of a document: its id, name and text blocks.
struct DocumentPreview
{
    QString id;
    QString name;
    bool requiresReview = false;
    std::vector<DocumentBlock> blocks;

    // Reads a worker reply; missing blocks read as none. Fails (not as a user message) when the
    // reply is malformed.
    static DocumentPreview fromReply(const JsonObject &reply);
};

} // namespace brevanta
