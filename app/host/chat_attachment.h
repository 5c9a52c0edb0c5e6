#pragma once

#include "app/common/clock.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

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

// The prompt with the attachment list appended; the text unchanged without attachments.
QString attachmentPrompt(const QString &text, const std::vector<ChatAttachment> &attachments);

// The attachment imported into the document worker when it is a document (.txt, .pdf, .docx,
// .csv, .xlsx) and the worker is installed: a copy with `documentId`. Otherwise unchanged.
// Failures of the worker are raised unchanged.
QCoro::Task<ChatAttachment> registerDocumentAttachment(QString dataDirectory, ChatAttachment attachment,
                                                       Clock &clock = Clock::system());

} // namespace brevanta
