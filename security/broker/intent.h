#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "security/admission.h"
#include "security/json_record.h"
#include "security/local_policy.h"

// What a remote control asks this computer to run, and the signed envelope it travels in.
namespace keystead {

// One command as the application will execute it: all eighteen keys are always written.
struct Intent
{
    std::string type;
    std::string id;
    std::string network;
    std::string sender;
    std::string target;
    std::string projectId;
    std::string text;
    std::string action;
    bool fullAccess = false;
    List<std::string> attachments;
    std::string model;
    std::string effort;
    std::string accountIdentity;
    std::string conversationId;
    std::string nativeThreadId;
    std::string jobId;
    std::string requestId;
    std::string decision;

    static constexpr auto fields()
    {
        return std::tuple{field("type", &Intent::type),
                          field("id", &Intent::id),
                          field("network", &Intent::network),
                          field("sender", &Intent::sender),
                          field("target", &Intent::target),
                          field("project_id", &Intent::projectId),
                          field("text", &Intent::text),
                          field("action", &Intent::action),
                          field("full_access", &Intent::fullAccess),
                          field("attachments", &Intent::attachments),
                          field("model", &Intent::model),
                          field("effort", &Intent::effort),
                          field("account_identity", &Intent::accountIdentity),
                          field("conversation_id", &Intent::conversationId),
                          field("native_thread_id", &Intent::nativeThreadId),
                          field("job_id", &Intent::jobId),
                          field("request_id", &Intent::requestId),
                          field("decision", &Intent::decision)};
    }
};

// The signed grant and command of an intent, with the intent's canonical JSON as payload.
struct Envelope
{
    Request request;
    std::string payload; // standard base64 of the intent's canonical JSON

    static constexpr auto fields()
    {
        return std::tuple{field("request", &Envelope::request), field("payload", &Envelope::payload)};
    }
};

// The one resource of every command a computer runs for its networks.
constexpr const char *kWorkspaceResource = "ai-workspace";
// The grant under which a computer's owner lets the computer command itself.
constexpr const char *kLocalOwnerGrant = "local-owner";

// Intent action to command action: the nine commands a computer runs for its networks.
const std::map<std::string, std::string> &Actions();

// The nine command actions of Actions, in the table's key order.
std::vector<std::string> CommandActions();

// Whether a computer with this policy may run the intent: a known action, a network, this
// device as the target, a bounded text and attachment list, and a type that fits the
// action ("command", or the action itself for "stop" and "approval").
bool valid(const Intent &intent, const LocalPolicy &policy);

} // namespace keystead
