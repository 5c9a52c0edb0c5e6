#pragma once

#include <functional>

#include "security/broker/op_table.h"
#include "security/bytes.h"
#include "security/receipt.h"
#include "security/signed_record.h"

// The two-phase exchange of `dispatch`: once the engine has journaled the attempt, the
// broker tells the client on the same connection that it may run the command (the interim
// line), waits for the client's `finish` line, and the engine signs what the client said.
namespace keystead {

class Connection;
class Server;
struct Command;

// What the engine does for an admitted request.
enum class EngineCall {
    Execute, // `dispatch`: run the command through the durable-dispatch handler
    Result,  // `result`: only the receipt of an earlier dispatch
};

// `dispatch` and `result` under the server lock: the envelope's payload must be the intent,
// the command's issue time must have come, then the engine's receipt is the final line.
// Refusals carry `admitted` false.
Reply AnswerAdmitted(Exchange &exchange, EngineCall call);

// The connection of the dispatch in progress, and the handler that the engine runs for
// every command action on it.
class DurableDispatch
{
public:
    explicit DurableDispatch(const Server &server) : m_server(server) {}
    DurableDispatch(const DurableDispatch &) = delete;
    DurableDispatch &operator=(const DurableDispatch &) = delete;

    // Runs the engine call with `connection` as the active dispatch connection.
    Signed through(Connection &connection, const std::function<Signed()> &call);

    // The handler: the payload must be an intent that this broker admits and that matches the
    // command; then the interim line, and the client's `finish` line decides the outcome.
    Outcome operator()(const Command &command, ByteView payload);

private:
    const Server &m_server;
    Connection *m_active = nullptr;
};

} // namespace keystead
