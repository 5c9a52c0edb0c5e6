#pragma once

#include "app/common/clock.h"
#include "app/network/chat_attachment.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <vector>

namespace brevanta {

// The prompt with the attachment list appended; the text unchanged without attachments.
QString attachmentPrompt(const QString &text, const std::vector<ChatAttachment> &attachments);

// The attachment imported into the document worker when it is a document (.txt, .pdf, .docx,
// .csv, .xlsx) and the worker is installed: a copy with `documentId`. Otherwise unchanged.
// Failures of the worker are raised unchanged.
QCoro::Task<ChatAttachment> registerDocumentAttachment(QString dataDirectory, ChatAttachment attachment,
                                                       Clock &clock = Clock::system());

} // namespace brevanta
