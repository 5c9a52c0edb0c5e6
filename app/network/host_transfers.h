#pragma once

#include "app/common/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <string_view>

namespace brevanta {

class RelayClient;

// What a computer's passes over the relay's transfer lists share: listing the items of this
// computer, confirming a received file and the profile folders the files land in.

// The `items` of GET <route>?host_id=<the relay client's device id> ("/api/transfers",
// "/api/dictations"); none when the reply has no list.
QCoro::Task<JsonArray> hostItems(RelayClient &relay, QString route);

// Tells the relay that the file of `transfer` arrived with the transfer's digest.
QCoro::Task<> confirmReceipt(RelayClient &relay, Json transfer);

// The folder `name` of `profileDirectory`, created when missing, with its links resolved. A
// symbolic link there fails with `linkRefusal`; a folder resolving outside the profile fails with
// `outsideRefusal`.
QString profileFolder(const QString &profileDirectory, const QString &name, const QString &linkRefusal,
                      const QString &outsideRefusal);

// A transfer id of the relay, in text form, that may name a folder: 40 lowercase hex digits.
std::optional<QString> transferId(const Json &transfer);

} // namespace brevanta
