#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "security/broker/clock_rule.h"
#include "security/broker/credentials.h"
#include "security/broker/durable_dispatch.h"
#include "security/broker/intent.h"
#include "security/broker/pairing_records.h"
#include "security/broker/wake_links.h"
#include "security/broker/wire.h"
#include "security/clock.h"
#include "security/crypto.h"
#include "security/engine.h"
#include "security/local_policy.h"
#include "security/posix_file.h"
#include "security/signed_record.h"
#include "security/signer.h"

namespace keystead {

class Connection;

// The longest exchange of one connection, from accept to its last reply.
constexpr Duration kExchangeLimit = std::chrono::seconds(90);

// The running broker: the state loaded from its private directory and the engine built on
// it. Every connection is answered by Serve on a thread of its own; one lock serialises
// the ops, from the start of each op until its reply is written.
class Server
{
public:
    // Loads the policy and the credentials of `directory`, opens the engine (taking the
    // journal's exclusive lock, with the durable-dispatch handler for every command action)
    // and removes ".new" siblings that a crash left behind. Signed times are read on
    // `wallClock`; wake signals leave through `wake`. Throws what the first failing step
    // throws ("journal_in_use" while another broker serves the directory).
    static std::shared_ptr<Server> Open(const std::filesystem::path &directory,
                                        Duration exchangeLimit = kExchangeLimit,
                                        WallClock wallClock = SystemWallClock(), WakeLinks wake = {});
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Answers one connection and closes it.
    void Serve(posix::FileHandle connection);
    // Closes the engine and wipes the keys once, after the op in progress; later requests
    // get no reply.
    void Close();

    // The policy loaded at start.
    const LocalPolicy &Policy() const { return m_policy; }
    const Credentials &credentials() const { return m_credentials; }
    const std::filesystem::path &directory() const { return m_directory; }

    // policy.json read afresh, strictly decoded and validated.
    LocalPolicy livePolicy() const;
    // Validates the policy, writes it to policy.json (the loaded policy is kept when that
    // fails), makes it the loaded policy and has the engine journal it right away, so that
    // the journal never lags behind the file.
    void savePolicy(const LocalPolicy &policy);
    // The current Unix second on this server's clock.
    std::int64_t unixNow() const;
    // The wall-clock time now, for deadlines finer than a second.
    WallTime wallNow() const { return m_wallClock.now(); }
    const WakeLinks &wake() const { return m_wake; }
    // The cipher of the encrypted state files.
    Gcm stateCipher() const;
    // Every slot of the device vault.
    std::map<std::string, std::string> stateData() const;
    std::optional<std::string> ReadState(const std::string &key) const;
    void WriteState(const std::string &key, const std::string &value) const;
    // Signs a remembered-session context with the device key for the pinned origin.
    Signed RememberedProof(const RememberedContext &context) const;
    // The memory runtime ops: no memory runtime service is attached to this broker, so
    // each is refused with "memory_runtime_unavailable" once the server lock is free.
    void RuntimeRequest(const Wire &request);

    // The envelope of one of this computer's own commands: for this computer when it is the
    // intent's target, else for a computer that enrolled it (PrepareJoined).
    Envelope Prepare(const Intent &intent) const;
    Envelope PrepareJoined(const Intent &intent) const;
    // peer-join-v1, created when missing; Rejected "private_join_directory_required" or
    // "unsafe_join_directory" unless it is private and reached through no link.
    std::filesystem::path joinDirectory() const;
    // The verified pair response by which `peer` enrolled this computer into `network`;
    // Rejected "peer_key_not_locally_proven" when no join record proves it.
    JoinResponse joinedPeerRecord(const std::string &network, const std::string &peer) const;
    // That peer computer's public key.
    std::string joinedPeerPublic(const std::string &network, const std::string &peer) const;

    // Holds a command issued up to 5 s ahead until its issue time, on this server's clock and
    // against policy.json as it is now.
    void waitForCommandTime(const Envelope &envelope) const;
    // The engine's receipt for a dispatch, whose handler talks on `connection`, or for a
    // result query of an earlier one.
    Signed Execute(Connection &connection, const Request &request, ByteView payload);
    Signed Result(Connection &connection, const Request &request, ByteView payload);

private:
    Server(LocalPolicy policy, Credentials credentials, std::filesystem::path directory, Duration exchangeLimit,
           WallClock wallClock, WakeLinks wake);

    void answer(const Wire &request, Connection &connection);
    const PrivateKeySigner &deviceSigner() const { return m_deviceSigner.value(); }
    const PrivateKeySigner &ownerSigner() const;
    // The local-owner grant signed with the owner key.
    Signed signedLocalGrant(const Grant &grant) const;

    std::mutex m_mutex;
    DurableDispatch m_dispatch{*this}; // before the engine, whose handlers use it
    std::unique_ptr<Engine> m_engine;
    LocalPolicy m_policy;
    Credentials m_credentials;
    std::filesystem::path m_directory;
    Duration m_exchangeLimit;
    WallClock m_wallClock;
    WakeLinks m_wake;
    // The key objects are made once, not per request: the device key's at Open, the owner
    // key's by the first prepare that signs with it. Both go at Close.
    std::optional<PrivateKeySigner> m_deviceSigner;
    mutable std::optional<PrivateKeySigner> m_ownerSigner;
    // The last local-owner grant signed: Ed25519 gives the same key and bytes the same
    // signature, so it is signed again only when its content changes.
    mutable std::optional<Signed> m_localGrant;
    bool m_closed = false;
};

} // namespace keystead
