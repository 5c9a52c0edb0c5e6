#pragma once

#include "app/common/json.h"
#include "local_relay/relay_access.h"
#include "local_relay/relay_double.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <vector>

namespace brevanta::local_relay {

// The files that travel through the stateful relay, kept in memory per account: a transfer is
// made by POST "/api/transfers" (to one device) or "/api/files/shared" (the network's shared
// list), its content goes up by PUT and down by GET "/api/transfers/<id>/content" once it matches
// the declared size and digest, a receiver confirms it with its receipt, and DELETE removes it.
// A computer lists what was sent to it with GET "/api/transfers?host_id=<id>". Dictation audio
// is a transfer of kind "dictation": the computer lists the waiting ones with GET
// "/api/dictations?host_id=<id>", claims one and posts its text or error, which the requester
// polls with GET "/api/dictations/<id>".
class RelayTransfers
{
public:
    RelayTransfers(RelayDouble &relay, RelayAccess access);

private:
    struct Transfer
    {
        Json record;
        QString account;
        QByteArray content;
        // The devices that confirmed saving it.
        QSet<QString> savedBy;
        // A dictation's progress: "waiting", "claimed", "done" or "error", with its text or error.
        Json dictation;
    };

    RelayReply create(const RelayRequest &request, bool shared);
    RelayReply upload(const RelayRequest &request);
    RelayReply download(const RelayRequest &request) const;
    RelayReply receipt(const RelayRequest &request);
    RelayReply remove(const RelayRequest &request);
    RelayReply listed(const RelayRequest &request, bool dictations) const;
    RelayReply sharedList(const RelayRequest &request) const;
    RelayReply claim(const RelayRequest &request);
    RelayReply result(const RelayRequest &request);
    RelayReply dictation(const RelayRequest &request) const;

    // The transfer of the request's id in the caller's account, or null with the refusal to give.
    Transfer *find(const RelayRequest &request, RelayReply &refusal);
    const Transfer *find(const RelayRequest &request, RelayReply &refusal) const;
    // The dictation of the request's id addressed to the calling computer, or null with the refusal.
    Transfer *computersDictation(const RelayRequest &request, RelayReply &refusal);
    // What a transfer of `record` and `dictation` holds beside its content, as its account's
    // records count it.
    static qint64 heldBy(const Json &record, const Json &dictation);
    // The record as `device` sees it in a list.
    static Json shown(const Transfer &transfer, const QString &device);

    RelayAccess m_access;
    // In the order they were made.
    std::vector<Transfer> m_transfers;
};

} // namespace brevanta::local_relay
