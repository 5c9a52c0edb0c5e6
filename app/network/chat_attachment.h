#pragma once

#include <QString>

#include <optional>

namespace brevanta {

// A file attached to an agent task: sent by a phone through the relay, or chosen in the studio.
struct ChatAttachment
{
    // The file name shown to the user and to the agent.
    QString name;
    // The absolute path of the local copy.
    QString path;
    // The document worker's id of the file once it was imported there.
    std::optional<QString> documentId;
    // The relay ids of the phone that sent the file and of the task that brought it.
    std::optional<QString> senderId;
    std::optional<QString> jobId;

    // The agent also gets the file as an image input.
    bool isImage() const;
};

} // namespace brevanta
