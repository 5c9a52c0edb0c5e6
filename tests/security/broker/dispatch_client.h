#pragma once

#include <string>

#include "security/broker/intent.h"
#include "security/broker/wire.h"
#include "security/json_binder.h"
#include "security/json_reader.h"
#include "security/json_writer.h"
#include "security/receipt.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/socket_client.h"

// The lines a client of `prepare`, `dispatch` and `result` sends and reads.
namespace keystead::test {

inline const std::string kInterimLine = "{\"admitted\":true,\"code\":\"durable_dispatch_admitted\"}\n";

// A task for the agent, sent by `sender` to `target`.
inline Intent RunIntent(const std::string &id, const std::string &sender, const std::string &target,
                        const std::string &network)
{
    Intent intent;
    intent.type = "command";
    intent.id = id;
    intent.network = network;
    intent.sender = sender;
    intent.target = target;
    intent.projectId = "project-7";
    intent.text = "Собери отчёт <по задачам> & отправь";
    intent.action = "run";
    intent.attachments = std::vector<std::string>{"photo.jpg"};
    intent.jobId = "job-" + id;
    return intent;
}

inline std::string PrepareLine(const Intent &intent)
{
    Wire request;
    request.op = "prepare";
    request.intent = intent;
    return Canonical(request) + "\n";
}

// A `dispatch` or `result` request.
inline std::string AdmittedLine(const std::string &op, const Intent &intent, const Envelope &envelope)
{
    Wire request;
    request.op = op;
    request.intent = intent;
    request.envelope = envelope;
    return Canonical(request) + "\n";
}

inline std::string FinishLine(const std::string &state)
{
    return "{\"op\":\"finish\",\"state\":\"" + state + "\"}\n";
}

// The envelope of an allowed `prepare` reply.
inline Envelope EnvelopeOf(const std::string &reply)
{
    JsonValue::Object members = ReadJson(reply).asObject();
    if (!members.contains("allowed") || !members.at("allowed").asBool())
        throw std::runtime_error("prepare was refused: " + reply);
    Envelope envelope;
    BindJson(std::move(members.at("envelope")), envelope);
    return envelope;
}

// The signed receipt of a final line, which must say so.
inline Signed ReceiptOf(const std::string &finalLine)
{
    JsonValue::Object members = ReadJson(finalLine).asObject();
    const bool final = members.size() == 4 && !members.at("admitted").asBool() && members.at("terminal").asBool()
        && members.at("code").asText() == "dispatch_receipt";
    if (!final)
        throw std::runtime_error("not a final line: " + finalLine);
    Signed receipt;
    BindJson(std::move(members.at("receipt")), receipt);
    return receipt;
}

// After the request: the interim line must come first, then the client answers
// `finishLine`, ends its writing and reads the rest. Returns the final line.
inline std::string FinishAfterInterim(SocketClient &client, const std::string &finishLine)
{
    const std::string interim = client.readLine();
    if (interim != kInterimLine)
        throw std::runtime_error("no interim line: " + interim);
    client.send(finishLine);
    client.finishWriting();
    return client.readUntilClosed();
}

// A dispatch request through to its final line.
inline std::string DispatchThrough(SocketClient &client, const std::string &request, const std::string &finishLine)
{
    client.send(request);
    return FinishAfterInterim(client, finishLine);
}

} // namespace keystead::test
