#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "security/broker/credentials.h"
#include "security/broker/intent.h"
#include "security/broker/join_records.h"
#include "security/broker/pair_mac.h"
#include "security/broker/private_files.h"
#include "security/broker/provision.h"
#include "security/broker/unix_time.h"
#include "security/crypto.h"
#include "security/encoding.h"
#include "security/time_window.h"
#include "tests/support/temp_dir.h"

// Two provisioned computers where "desk" (network "office") has enrolled "laptop" as a peer,
// as the joining flow would leave them: desk's policy holds the peer grant "peer-laptop";
// laptop's policy holds desk's network with an enabled grant "peer-desk"; laptop keeps the
// adopted join record of desk's invitation and pair response.
namespace keystead::test {

inline LocalPolicy PolicyOf(const std::filesystem::path &dir)
{
    LocalPolicy policy;
    readPrivate(dir / "policy.json", policy);
    return policy;
}

inline Credentials CredentialsOf(const std::filesystem::path &dir)
{
    Credentials credentials;
    readPrivate(dir / "credentials.json", credentials);
    return credentials;
}

struct JoinedComputers
{
    brevanta::test::TempDir temp;
    std::filesystem::path laptop = temp / "laptop";
    std::filesystem::path desk = temp / "desk";
    std::int64_t now = UnixSeconds();
    JoinState record;

    JoinedComputers()
    {
        Provision(laptop, "laptop", "home");
        Provision(desk, "desk", "office");
        record = joinRecord(CommandActions());
        writeRecord(joinedFile("office", "desk"), record);
        addNetworkGrant(laptop, "office", deskOwnerKey(), "peer-desk", "desk");
        addNetworkGrant(desk, "office", deskOwnerKey(), "peer-laptop", "laptop");
    }

    std::string deskOwnerKey() const { return PolicyOf(desk).network("office")->ownerKey; }

    // Desk's invitation and its pair response enrolling laptop for these actions.
    JoinState joinRecord(const std::vector<std::string> &actions) const
    {
        const LocalPolicy deskPolicy = PolicyOf(desk), laptopPolicy = PolicyOf(laptop);
        const Invitation invitation{1,      Hex(RandomBytes(16)),  Encode(RandomBytes(32)), "office",
                                    "desk", deskOwnerKey(),      deskPolicy.deviceKey,    now + 600};
        const Grant grant{1,           "grant",         "office",  "peer-laptop", 1,
                          "laptop",    laptopPolicy.deviceKey,     "desk",        actions,
                          std::vector<std::string>{kWorkspaceResource}, now - 5, kSafeMaximum};
        const SecretBytes ownerKey = DecodeSecret(CredentialsOf(desk).owner, 64);
        const JoinResponse response{1,
                                    "pair-response",
                                    invitation.id,
                                    "office",
                                    "desk",
                                    "laptop",
                                    laptopPolicy.deviceKey,
                                    invitation.ownerKey,
                                    invitation.deviceKey,
                                    Sign(grant, ownerKey.view())};
        const std::string body = Encode(AsBytes(Canonical(response)));
        return {invitation, PairPacket{}, PairPacket{body, pairMAC(invitation.secret, body)}, "", std::nullopt,
                true, false};
    }

    // Writes a join record into laptop's private join directory.
    void writeRecord(const std::string &file, const JoinState &state) const
    {
        std::filesystem::create_directory(laptop / kJoinDirectory);
        std::filesystem::permissions(laptop / kJoinDirectory, std::filesystem::perms::owner_all);
        privateJSON(laptop / kJoinDirectory / file, state);
    }

    // Adds (or replaces) an enabled grant of every command action in the network, creating
    // the network with that owner key when the policy lacks it.
    static void addNetworkGrant(const std::filesystem::path &dir, const std::string &network,
                                const std::string &ownerKey, const std::string &grantId, const std::string &subject)
    {
        LocalPolicy policy = PolicyOf(dir);
        NetworkPolicy &entry = (*policy.networks)[network];
        entry.ownerKey = ownerKey;
        if (!entry.grants)
            entry.grants.emplace();
        (*entry.grants)[grantId] = LocalGrant{true,
                                              1,
                                              subject,
                                              CommandActions(),
                                              std::vector<std::string>{kWorkspaceResource},
                                              UnixSeconds() - 5,
                                              kSafeMaximum};
        ++policy.revision;
        privateJSON(dir / "policy.json", policy);
    }
};

} // namespace keystead::test
