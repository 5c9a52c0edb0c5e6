#pragma once

#include "app/common/json.h"
#include "app/network/chat_attachment.h"

#include <qcoro/qcorotask.h>

#include <vector>

namespace brevanta {

class LinkHost;
class NetworkLink;

// The files a relayed task command names in `attachments` (at most five transfer ids), fetched
// into <profile>/chat_attachments/<id>/, checked, confirmed to the relay and handed to the
// document worker of `host` where they are documents; in the command's order. The first failure
// ends it.
QCoro::Task<std::vector<ChatAttachment>> resolveChatAttachments(NetworkLink &link, LinkHost &host, JsonObject command);

} // namespace brevanta
