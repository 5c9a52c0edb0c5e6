#include "security/broker/durable_dispatch.h"

#include "security/broker/connection.h"
#include "security/broker/intent.h"
#include "security/broker/server.h"
#include "security/encoding.h"
#include "security/json_writer.h"
#include "security/rejected.h"
#include "security/strict.h"

namespace keystead {

namespace {

Outcome outcome(const char *state, const char *code)
{
    return {state, code, std::nullopt};
}

// The payload bytes, once they are exactly the canonical JSON of the request's intent.
Bytes transportPayload(const Intent &intent, const Envelope &envelope)
{
    Bytes payload;
    try {
        payload = Decode(envelope.payload, -1);
    } catch (const Rejected &) {
        throw Rejected("transport_intent_mismatch");
    }
    RejectUnless(AsText(payload) == Canonical(intent), "transport_intent_mismatch");
    return payload;
}

bool matchesCommand(const Intent &intent, const Command &command)
{
    return command.id == intent.id && command.network == intent.network && command.subject == intent.sender
        && command.target == intent.target && command.action == Actions().at(intent.action);
}

Reply finalLine(const Signed &receipt)
{
    Reply reply;
    reply.set("admitted", false).set("terminal", true).set("receipt", receipt).set("code",
                                                                                  std::string("dispatch_receipt"));
    return reply;
}

Reply interimLine()
{
    Reply reply;
    reply.set("admitted", true).set("code", std::string("durable_dispatch_admitted"));
    return reply;
}

} // namespace

Reply AnswerAdmitted(Exchange &exchange, EngineCall call)
{
    const Wire &request = exchange.request;
    try {
        RejectUnless(request.intent && request.envelope, "signature_required");
        const Envelope &envelope = *request.envelope;
        const Bytes payload = transportPayload(*request.intent, envelope);
        exchange.server.waitForCommandTime(envelope);
        const Signed receipt = call == EngineCall::Execute
            ? exchange.server.Execute(exchange.connection, envelope.request, payload)
            : exchange.server.Result(exchange.connection, envelope.request, payload);
        return finalLine(receipt);
    } catch (...) {
        return Reply::Refusal(Code(std::current_exception()), "admitted");
    }
}

Signed DurableDispatch::through(Connection &connection, const std::function<Signed()> &call)
{
    m_active = &connection;
    struct Clear
    {
        Connection *&active;
        ~Clear() { active = nullptr; }
    } clear{m_active};
    return call();
}

Outcome DurableDispatch::operator()(const Command &command, ByteView payload)
{
    Intent intent;
    try {
        Strict(AsText(payload), intent);
    } catch (const Rejected &) {
        return outcome("failed", "intent_mismatch");
    }
    if (!valid(intent, m_server.Policy()) || !matchesCommand(intent, command))
        return outcome("failed", "intent_mismatch");
    if (!m_active)
        return outcome("unknown", "dispatcher_disconnected");

    try {
        m_active->send(interimLine());
    } catch (const std::exception &) {
        return outcome("unknown", "dispatcher_disconnected");
    }
    Wire finish;
    try {
        m_active->read(finish);
    } catch (const std::exception &) {
        return outcome("unknown", "dispatch_unconfirmed");
    }
    if (finish.op == "finish" && finish.state == "dispatched")
        return outcome("completed", "dispatch_acknowledged");
    if (finish.op == "finish" && finish.state == "failed")
        return outcome("failed", "dispatch_failed");
    return outcome("unknown", "dispatch_unconfirmed");
}

} // namespace keystead
