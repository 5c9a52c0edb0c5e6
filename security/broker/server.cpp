#include "security/broker/server.h"

#include "security/broker/connection.h"
#include "security/broker/device_vault.h"
#include "security/broker/leftover_siblings.h"
#include "security/broker/op_table.h"
#include "security/broker/private_files.h"
#include "security/broker/session_origin.h"
#include "security/broker/state_key.h"
#include "security/broker/unix_time.h"
#include "security/ed25519.h"
#include "security/encoding.h"
#include "security/rejected.h"
#include "security/session_proof.h"
#include "security/strict.h"

namespace keystead {

namespace {

bool isRuntimeOp(const std::string &op)
{
    return op == "memory.runtime.configure" || op == "memory.runtime.stop" || op == "memory.runtime.status";
}

// The engine reads policy.json afresh at every command, strictly but unvalidated.
PolicySource policyFile(const std::filesystem::path &directory)
{
    return [path = directory / "policy.json"] {
        LocalPolicy policy;
        Strict(readBounded(path), policy);
        return policy;
    };
}

// A failed write of a reply changes nothing: the connection closes all the same.
void trySend(Connection &connection, const Reply &reply)
{
    try {
        connection.send(reply);
    } catch (const std::exception &) {
    }
}

// The durable-dispatch handler for the command action of every intent action.
std::map<std::string, Handler> dispatchHandlers(DurableDispatch &dispatch)
{
    std::map<std::string, Handler> handlers;
    for (const std::string &action : CommandActions())
        handlers.emplace(action, [&dispatch](const Command &command, ByteView payload) {
            return dispatch(command, payload);
        });
    return handlers;
}

} // namespace

std::shared_ptr<Server> Server::Open(const std::filesystem::path &directory, Duration exchangeLimit,
                                     WallClock wallClock, WakeLinks wake)
{
    LocalPolicy policy;
    Strict(readBounded(directory / "policy.json"), policy);
    policy.Validate();

    Credentials credentials;
    {
        std::string raw = readBounded(directory / "credentials.json");
        const ScopedWipe wipeRaw(raw);
        Strict(raw, credentials);
    }
    std::shared_ptr<Server> server(
        new Server(std::move(policy), std::move(credentials), directory, exchangeLimit, std::move(wallClock), wake));
    const SecretBytes deviceKey = DecodeSecret(server->m_credentials.device, kEd25519PrivateKeySize);
    const SecretBytes journalKey = DecodeSecret(server->m_credentials.journal, kAesKeySize);
    server->m_deviceSigner.emplace(deviceKey.view());

    Server *self = server.get();
    server->m_engine = NewEngine(directory / "ledger", journalKey.view(), deviceKey.view(), policyFile(directory),
                                 [self] { return self->unixNow(); }, dispatchHandlers(server->m_dispatch));
    RemoveLeftoverSiblings(directory);
    return server;
}

Server::Server(LocalPolicy policy, Credentials credentials, std::filesystem::path directory, Duration exchangeLimit,
               WallClock wallClock, WakeLinks wake)
    : m_policy(std::move(policy)), m_credentials(std::move(credentials)), m_directory(std::move(directory)),
      m_exchangeLimit(exchangeLimit), m_wallClock(std::move(wallClock)), m_wake(wake)
{
}

Server::~Server()
{
    Close();
}

void Server::Serve(posix::FileHandle socket)
{
    Connection connection(std::move(socket), Deadline(SystemClock(), SystemClock().now() + m_exchangeLimit));
    Wire request;
    try {
        connection.read(request);
    } catch (...) {
        trySend(connection, Reply::Refusal(Code(std::current_exception())));
        return;
    }
    if (isRuntimeOp(request.op)) {
        try {
            RuntimeRequest(request);
        } catch (...) {
            trySend(connection, Reply::Refusal(Code(std::current_exception())));
        }
        return;
    }
    const std::lock_guard lock(m_mutex);
    if (m_closed)
        return;
    answer(request, connection);
}

void Server::answer(const Wire &request, Connection &connection)
{
    const auto &table = OpTable();
    const auto op = table.find(request.op);
    if (op == table.end()) {
        trySend(connection, Reply::Refusal("operation_denied"));
        return;
    }
    Exchange exchange{*this, request, connection};
    Reply reply;
    try {
        reply = op->second.handler(exchange);
    } catch (...) {
        reply = FailedOp(op->second, std::current_exception());
    }
    trySend(connection, reply);
}

void Server::Close()
{
    const std::lock_guard lock(m_mutex);
    if (m_closed)
        return;
    m_closed = true;
    if (m_engine)
        m_engine->Close();
    m_deviceSigner.reset();
    m_ownerSigner.reset();
    m_localGrant.reset();
    Wipe(m_credentials.owner);
    Wipe(m_credentials.device);
    Wipe(m_credentials.journal);
}

LocalPolicy Server::livePolicy() const
{
    LocalPolicy policy;
    Strict(readBounded(m_directory / "policy.json"), policy);
    policy.Validate();
    return policy;
}

void Server::savePolicy(const LocalPolicy &policy)
{
    policy.Validate();
    privateJSON(m_directory / "policy.json", policy);
    m_policy = policy;
    m_engine->JournalPolicy();
}

Gcm Server::stateCipher() const
{
    return StateCipher(m_credentials.journal);
}

std::map<std::string, std::string> Server::stateData() const
{
    return DeviceVault(m_directory, m_policy.device, m_credentials.journal).load();
}

std::optional<std::string> Server::ReadState(const std::string &key) const
{
    return DeviceVault(m_directory, m_policy.device, m_credentials.journal).read(key);
}

void Server::WriteState(const std::string &key, const std::string &value) const
{
    DeviceVault(m_directory, m_policy.device, m_credentials.journal).write(key, value);
}

Signed Server::RememberedProof(const RememberedContext &context) const
{
    SessionOrigin origin;
    readPrivate(m_directory / "session-origin.json", origin);
    return SignRemembered(context, m_policy, origin.audience, &deviceSigner(), unixNow());
}

const PrivateKeySigner &Server::ownerSigner() const
{
    if (!m_ownerSigner) {
        const SecretBytes ownerKey = DecodeSecret(m_credentials.owner, kEd25519PrivateKeySize);
        m_ownerSigner.emplace(ownerKey.view());
    }
    return *m_ownerSigner;
}

void Server::waitForCommandTime(const Envelope &envelope) const
{
    waitForIssued(policyFile(m_directory), m_wallClock.now, m_wallClock.sleep, envelope);
}

Signed Server::Execute(Connection &connection, const Request &request, ByteView payload)
{
    return m_dispatch.through(connection, [&] { return m_engine->Execute(request, payload); });
}

Signed Server::Result(Connection &connection, const Request &request, ByteView payload)
{
    return m_dispatch.through(connection, [&] { return m_engine->Result(request, payload); });
}

std::int64_t Server::unixNow() const
{
    return UnixSecondsAt(m_wallClock.now());
}

void Server::RuntimeRequest(const Wire &)
{
    const std::lock_guard lock(m_mutex);
    throw Rejected("memory_runtime_unavailable");
}

} // namespace keystead
