#include "app/trust/security_intent.h"

#include <string_view>

namespace brevanta {

namespace {

// The body's value under `key`, or `fallback` when the key is absent or null.
Json valueOr(const Json &body, std::string_view key, Json fallback)
{
    const Json *value = jsonMember(body, key);
    return value && !value->is_null() ? *value : fallback;
}

Json textOrEmpty(const Json &body, std::string_view key)
{
    return valueOr(body, key, "");
}

Json intentAction(const Json &type, const Json &body)
{
    if (type == "stop" || type == "approval")
        return type;
    return valueOr(body, "action", "run");
}

// A command carries no job id; stops and approvals name the job they act on.
Json intentJobId(const Json &body)
{
    const Json *type = jsonMember(body, "type");
    if (!type || type->is_null() || *type == "command")
        return "";
    // Job ids compare as text: a relay that forwards the number 12 names the job "12" the control signed.
    const Json *job = jsonMember(body, "job_id");
    if (job && job->is_number_integer())
        return plainJson(*job);
    return textOrEmpty(body, "job_id");
}

} // namespace

Json securityIntent(const Json &body, const QString &network, const QString &sender, const QString &target)
{
    const Json type = valueOr(body, "type", "command");
    Json intent = Json::object();
    intent["type"] = type;
    intent["id"] = textOrEmpty(body, "command_id");
    intent["network"] = network;
    intent["sender"] = sender;
    intent["target"] = target;
    intent["project_id"] = textOrEmpty(body, "project_id");
    intent["text"] = textOrEmpty(body, "text");
    intent["action"] = intentAction(type, body);
    intent["full_access"] = valueOr(body, "full_access", false);
    intent["attachments"] = valueOr(body, "attachments", Json::array());
    intent["model"] = textOrEmpty(body, "model");
    intent["effort"] = textOrEmpty(body, "effort");
    intent["account_identity"] = textOrEmpty(body, "account_identity");
    intent["conversation_id"] = textOrEmpty(body, "conversation_id");
    intent["native_thread_id"] = textOrEmpty(body, "native_thread_id");
    intent["job_id"] = intentJobId(body);
    intent["request_id"] = textOrEmpty(body, "request_id");
    intent["decision"] = textOrEmpty(body, "decision");
    return intent;
}

} // namespace brevanta
