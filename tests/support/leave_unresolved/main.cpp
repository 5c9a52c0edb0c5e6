// Leaves one action of unknown outcome in the journal of a stopped broker directory, as a crash
// would: it runs a command signed under the directory's local-owner grant and ends the process
// right after the attempt row is journaled, before any outcome.
//   keystead_leave_unresolved <broker directory>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "security/broker/credentials.h"
#include "security/broker/private_files.h"
#include "security/broker/unix_time.h"
#include "security/crypto.h"
#include "security/ed25519.h"
#include "security/encoding.h"
#include "security/engine.h"
#include "security/local_policy.h"
#include "tests/support/admission_fixture.h"

namespace {

using namespace keystead;

Request localOwnerRequest(const LocalPolicy &policy, ByteView ownerKey, const test::TestKey &subjectKey,
                          ByteView payload, std::int64_t now)
{
    const auto &[networkId, network] = *policy.networks->begin();
    const auto &[grantId, local] = *network.grants->begin();
    const Grant grant{1, "grant", networkId, grantId, local.revision, local.subject, subjectKey.publicText(), policy.device,
                      local.actions, local.resources, local.notBefore, local.expires};
    const Command command{1, "command", networkId, "unresolved-1", local.subject, policy.device, grantId, local.revision,
                          local.actions->front(), local.resources->front(), 0, now, now + 30, Hash(payload)};
    return {Sign(grant, ownerKey), Sign(command, subjectKey.privateKey().view())};
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: keystead_leave_unresolved <broker directory>\n";
        return 2;
    }
    try {
        const std::filesystem::path dir = argv[1];
        LocalPolicy policy;
        readPrivate(dir / "policy.json", policy);
        Credentials credentials;
        readPrivate(dir / "credentials.json", credentials);
        const SecretBytes owner = DecodeSecret(credentials.owner, kEd25519PrivateKeySize);
        const SecretBytes device = DecodeSecret(credentials.device, kEd25519PrivateKeySize);
        const SecretBytes journal = DecodeSecret(credentials.journal, kAesKeySize);

        const std::int64_t now = UnixSeconds();
        const Bytes payload{'{', '}'};
        const test::TestKey subjectKey(0x5a);
        const Request request = localOwnerRequest(policy, owner.view(), subjectKey, payload, now);
        std::map<std::string, Handler> handlers;
        for (const std::string &action : *policy.networks->begin()->second.grants->begin()->second.actions)
            handlers[action] = [](const Command &, ByteView) { return Outcome{"completed", "done", std::nullopt}; };
        const auto engine = NewEngine(dir / "ledger", journal.view(), device.view(), [&policy] { return policy; },
                                      [now] { return now; }, std::move(handlers));
        engine->setStepHookForTesting([](ExecuteStep step) {
            if (step == ExecuteStep::AfterAttempt)
                std::_Exit(0);
        });
        engine->Execute(request, payload);
        std::cerr << "the command ran to its end\n";
    } catch (const std::exception &failure) {
        std::cerr << failure.what() << '\n';
    }
    return 1;
}
