#include "security/admission.h"

#include "security/encoding.h"
#include "security/json_writer.h"
#include "security/map_find.h"
#include "security/patterns.h"
#include "security/rejected.h"
#include "security/strict.h"
#include "security/time_window.h"

namespace keystead {

namespace {

constexpr std::int64_t kMaxCommandLife = 60;

bool grantOK(const Grant &grant, const Command &command, const LocalPolicy &policy, std::int64_t now)
{
    return grant.version == 1 && grant.kind == "grant" && pattern::id(grant.id) && pattern::id(grant.subject)
        && grant.network == command.network && grant.target == policy.device && ValidRevision(grant.revision)
        && listOK(grant.actions, true) && listOK(grant.resources, false)
        && ValidWindow(grant.notBefore, grant.expires) && InWindow(grant.notBefore, now, grant.expires);
}

bool commandOK(const Command &command, const Grant &grant, const LocalPolicy &policy, ByteView payload,
               std::int64_t now)
{
    return command.version == 1 && command.kind == "command" && pattern::id(command.id)
        && command.subject == grant.subject && command.target == policy.device && command.grantId == grant.id
        && command.grantRevision == grant.revision && pattern::actionID(command.action)
        && pattern::id(command.resource) && command.epoch <= static_cast<std::uint64_t>(kSafeMaximum)
        && pattern::hashID(command.payloadHash) && command.payloadHash == Hash(payload)
        && ValidWindow(command.issued, command.expires) && command.expires - command.issued <= kMaxCommandLife
        && InWindow(command.issued, now, command.expires) && grant.notBefore <= command.issued
        && command.expires <= grant.expires;
}

bool localGrantOK(const NetworkPolicy &network, const Grant &grant, const Command &command, std::int64_t now)
{
    if (!network.grants)
        return false;
    const LocalGrant *local = FindOrNull(*network.grants, grant.id);
    if (local == nullptr)
        return false;
    return local->enabled && local->revision == grant.revision && local->subject == command.subject
        && InWindow(local->notBefore, now, local->expires) && local->notBefore <= command.issued
        && command.expires <= local->expires && Listed(local->actions, command.action)
        && Listed(local->resources, command.resource) && Listed(grant.actions, command.action)
        && Listed(grant.resources, command.resource);
}

// Writer actions belong to the network's one writer, in its epoch and time.
bool writerOK(const NetworkPolicy &network, const Command &command, std::int64_t now)
{
    if (!Listed(network.writerActions, command.action))
        return true;
    const Writer &writer = network.writer;
    return command.subject == writer.subject && writer.epoch != 0 && writer.epoch == command.epoch
        && now < writer.expires && command.expires <= writer.expires;
}

std::string requestHash(const Request &request)
{
    std::string json;
    try {
        json = Canonical(request);
    } catch (const std::exception &) {
        throw Rejected("invalid_request");
    }
    return Hash(AsBytes(json));
}

// Every step after the policy's own check; the policy hash is the caller's.
Verified verifyAgainst(const Request &request, const LocalPolicy &policy, ByteView payload, std::int64_t now)
{
    RejectUnless(payload.size() <= kMaxCommandPayload && now >= 1 && now <= kSafeMaximum, "invalid_context");

    // Read before its signature is known: the reading only finds the network whose owner
    // key opens the grant, and it stands once the signature over these bytes verifies.
    const Bytes commandBody = Decode(request.command.body, -1);
    Command command;
    Strict(AsText(commandBody), command);
    const NetworkPolicy *network = policy.network(command.network);
    RejectUnless(network != nullptr, "network_denied");

    Grant grant;
    openSigned(request.grant, network->ownerKey, grant);
    RejectUnless(grantOK(grant, command, policy, now), "grant_denied");

    signing::CheckSignature(commandBody, request.command.signature, grant.subjectKey);
    RejectUnless(commandOK(command, grant, policy, payload, now), "command_denied");
    RejectUnless(localGrantOK(*network, grant, command, now), "local_grant_denied");
    RejectUnless(writerOK(*network, command, now), "writer_denied");

    return {std::move(command), requestHash(request), {}};
}

} // namespace

Verified Verify(const Request &request, const LocalPolicy &policy, ByteView payload, std::int64_t now)
{
    policy.Validate();
    Verified verified = verifyAgainst(request, policy, payload, now);
    verified.policyHash = PolicyHash(policy);
    return verified;
}

Verified Verify(const Request &request, const CheckedPolicy &policy, ByteView payload, std::int64_t now)
{
    Verified verified = verifyAgainst(request, policy.policy, payload, now);
    verified.policyHash = policy.hash;
    return verified;
}

} // namespace keystead
