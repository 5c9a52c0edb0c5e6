#include "security/broker/program.h"

#include <unistd.h>

#include <limits>
#include <memory>

#include "security/broker/accept_loop.h"
#include "security/broker/flags.h"
#include "security/broker/listener.h"
#include "security/broker/profile_audit.h"
#include "security/broker/protected_mode.h"
#include "security/broker/provision.h"
#include "security/broker/server.h"
#include "security/broker/shutdown_signals.h"
#include "security/json_writer.h"

namespace keystead {

namespace {

int fail(std::ostream &err, const char *code)
{
    err << code << '\n' << std::flush;
    return 1;
}

template <class Record>
int printLine(std::ostream &out, const Record &record)
{
    out << Canonical(record) << '\n' << std::flush;
    return 0;
}

bool protectedMode(const Flags &flags)
{
    return flags.protectedOwnerUid >= 0;
}

int auditProfile(const Flags &flags, std::ostream &out, std::ostream &err)
{
    if (flags.joinInstallation || flags.provision || protectedMode(flags) || !flags.socket.empty())
        return 1;
    try {
        return printLine(out, AuditProfile(flags.directory));
    } catch (const std::exception &) {
        return fail(err, "profile_audit_failed");
    }
}

int joinInstallation(const Flags &flags, std::ostream &out, std::ostream &err)
{
    if (flags.provision || !flags.network.empty() || protectedMode(flags) || !flags.socket.empty())
        return fail(err, "invalid_installation_role");
    try {
        return printLine(out, ProvisionJoining(flags.directory, flags.device));
    } catch (const std::exception &) {
        return fail(err, "provision_failed");
    }
}

int provision(const Flags &flags, std::ostream &err)
{
    try {
        Provision(flags.directory, flags.device, flags.network);
        return 0;
    } catch (const std::exception &) {
        return fail(err, "provision_failed");
    }
}

// The owner of protected mode: a uid other than root's that the system can hold.
bool validOwner(std::int64_t uid)
{
    return uid > 0 && uid < static_cast<std::int64_t>(std::numeric_limits<uid_t>::max());
}

bool protectedBoundaryHolds(const Flags &flags)
{
    const std::optional<std::filesystem::path> executable = RunningExecutable();
    if (!executable || !validOwner(flags.protectedOwnerUid) || flags.socket.empty())
        return false;
    try {
        ValidateProtected(flags.directory, *executable);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

std::unique_ptr<Listener> listenFor(const Flags &flags)
{
    if (protectedMode(flags))
        return ListenProtected(flags.socket, static_cast<uid_t>(flags.protectedOwnerUid));
    return Listen(flags.directory);
}

// Protected mode serves its owner uid; the ordinary mode serves the broker's own user.
uid_t servedUser(const Flags &flags)
{
    return protectedMode(flags) ? static_cast<uid_t>(flags.protectedOwnerUid) : ::geteuid();
}

int serve(const Flags &flags, std::ostream &err, const ServeLinks &links)
{
    if (protectedMode(flags) && !protectedBoundaryHolds(flags))
        return fail(err, "protected_boundary_unavailable");
    std::shared_ptr<Server> server;
    try {
        server = Server::Open(flags.directory, kExchangeLimit, links.wallClock, links.wake);
    } catch (const std::exception &) {
        return fail(err, "broker_state_unavailable");
    }
    std::unique_ptr<Listener> listener;
    try {
        listener = listenFor(flags);
    } catch (const std::exception &) {
        return fail(err, "broker_socket_unavailable");
    }
    const posix::FileHandle signals = CatchShutdownSignals();
    AcceptConnections(*listener, server, signals.fd(), servedUser(flags));
    listener->close();
    server->Close();
    return 0;
}

} // namespace

int RunKeystead(std::span<const std::string> arguments, std::ostream &out, std::ostream &err, ServeLinks links)
{
    const ParsedFlags parsed = ParseFlags(arguments);
    if (parsed.outcome == ParsedFlags::Outcome::Help) {
        err << Usage() << std::flush;
        return 0;
    }
    if (parsed.outcome == ParsedFlags::Outcome::Invalid) {
        err << parsed.complaint << '\n' << Usage() << std::flush;
        return 2;
    }
    const Flags &flags = parsed.flags;
    if (flags.auditProfile)
        return auditProfile(flags, out, err);
    if (flags.joinInstallation)
        return joinInstallation(flags, out, err);
    if (!flags.provision)
        return serve(flags, err, links);
    return provision(flags, err);
}

} // namespace keystead
