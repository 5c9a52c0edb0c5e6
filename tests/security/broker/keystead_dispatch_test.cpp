/*
 * Runs the real broker program and sends it commands over its Unix socket. An intent is first
 * prepared into a signed envelope, then dispatched with that envelope, and the signed receipt is
 * checked against the key of the computer that ran it. The first two tests cover one computer
 * commanding itself and one computer commanding another that enrolled it. The last two cover
 * protected mode, where the broker answers a single owner and refuses to start when its
 * surroundings do not meet its conditions.
 */
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "security/broker/profile_audit.h"
#include "tests/security/broker/audit_of_copy.h"
#include "tests/security/broker/dispatch_client.h"
#include "tests/security/broker/joined_computers.h"
#include "tests/security/broker/root_tree.h"
#include "tests/support/ask_as_user.h"
#include "tests/support/broker_process.h"
#include "tests/support/child_process.h"
#include "tests/support/serving_broker.h"
#include "tests/support/files.h"
#include "tests/support/socket_client.h"
#include "tests/support/temp_dir.h"

// The keystead program admitting commands over its socket, as the application drives it.
namespace keystead {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brevanta::test::TempDir;
using test::AdmittedLine;
using test::Ask;
using test::BrokerProcess;
using test::FinishLine;
using test::PrepareLine;
using test::SocketClient;

// Has the broker itself sign for the intent, so the test needs no private key to obtain an
// envelope.
Envelope prepare(const test::ServingBroker &b, const Intent &intent)
{
    return test::EnvelopeOf(Ask(b.socket(), PrepareLine(intent)));
}

TEST(KeysteadDispatch, AdmitsALocalCommandOnceAndKeepsItsReceipt)
{
    test::ServingBroker b;
    const std::string deviceKey = test::PolicyOf(b.dir).deviceKey;
    const Intent intent = test::RunIntent("cmd-1", "dev1", "dev1", "net1");
    const Envelope envelope = prepare(b, intent);

    SocketClient client(b.socket());
    // Dispatch takes two steps on one connection: the admitted line is answered by an interim
    // line, and the finish line then brings the final one with the receipt.
    const std::string finalLine
        = test::DispatchThrough(client, AdmittedLine("dispatch", intent, envelope), FinishLine("dispatched"));
    const Receipt receipt = test::OpenedReceipt(test::ReceiptOf(finalLine), deviceKey);
    EXPECT_EQ(receipt.outcome, (Outcome{"completed", "dispatch_acknowledged", std::nullopt}));
    EXPECT_EQ(receipt.id, "cmd-1");
    // Asking for the result of a finished command returns the same line byte for byte, so a client
    // that missed the answer can fetch it again.
    EXPECT_EQ(Ask(b.socket(), AdmittedLine("result", intent, envelope)), finalLine);

    // The broker is still serving from its directory at this point, so the audit works on a copy.
    // Each audit gets a copy path of its own.
    const JsonValue::Object resolved = test::AuditOfCopy(b.dir, b.temp / "copy-1");
    EXPECT_EQ(resolved.at("unresolved_actions").numberText(), "0");
    EXPECT_TRUE(resolved.at("ready").asBool());

    // A client that closes after the interim line leaves an action of unknown outcome.
    const Intent lost = test::RunIntent("cmd-2", "dev1", "dev1", "net1");
    const Envelope lostEnvelope = prepare(b, lost);
    {
        // The inner scope closes this connection before the result is requested. No finish line
        // has been sent by then.
        SocketClient gone(b.socket());
        test::DispatchUntilInterim(gone, AdmittedLine("dispatch", lost, lostEnvelope));
    }
    const Receipt unknown = test::OpenedReceipt(
        test::ReceiptOf(Ask(b.socket(), AdmittedLine("result", lost, lostEnvelope))), deviceKey);
    // The broker cannot tell whether the action took place, so it reports "unknown" and not a
    // failure. The audit then counts one unresolved action and no longer calls the profile ready.
    EXPECT_EQ(unknown.outcome, (Outcome{"unknown", "unconfirmed_previous_dispatch", std::nullopt}));
    const JsonValue::Object unresolved = test::AuditOfCopy(b.dir, b.temp / "copy-2");
    EXPECT_EQ(unresolved.at("unresolved_actions").numberText(), "1");
    EXPECT_FALSE(unresolved.at("ready").asBool());

    b.broker->process().signal(SIGTERM);
    EXPECT_EQ(b.broker->process().wait(20s), 0);
    // Nothing may appear on either output stream, even after a client vanished in the middle of a
    // dispatch.
    EXPECT_EQ(b.broker->process().out() + b.broker->process().err(), "");
}

TEST(KeysteadDispatch, SignsForAComputerThatEnrolledItAndThatComputerAdmitsIt)
{
    test::JoinedComputers j;
    BrokerProcess laptop(j.laptop), desk(j.desk);
    ASSERT_TRUE(laptop.waitUntilListening()) << laptop.process().err();
    ASSERT_TRUE(desk.waitUntilListening()) << desk.process().err();

    // Laptop is the sender and desk the target. Laptop can sign for this because its policy holds
    // the "office" network and its join directory holds the record of desk's invitation and
    // response.
    const Intent intent = test::RunIntent("cmd-1", "laptop", "desk", "office");
    const Envelope envelope = test::EnvelopeOf(Ask(laptop.socket(), PrepareLine(intent)));
    SocketClient client(desk.socket());
    const std::string finalLine
        = test::DispatchThrough(client, AdmittedLine("dispatch", intent, envelope), FinishLine("dispatched"));
    // The receipt opens with desk's device key, since the computer that ran the command signs for
    // it. Its subject is the sender and its device the target.
    const Receipt receipt = test::OpenedReceipt(test::ReceiptOf(finalLine), test::PolicyOf(j.desk).deviceKey);
    EXPECT_EQ(receipt.outcome.state, "completed");
    EXPECT_EQ(receipt.subject, "laptop");
    EXPECT_EQ(receipt.device, "desk");

    // Laptop's own broker does not run what it signed for desk.
    EXPECT_EQ(Ask(laptop.socket(), AdmittedLine("dispatch", intent, envelope)),
              "{\"admitted\":false,\"code\":\"grant_denied\"}\n");
}

TEST(KeysteadDispatch, ServesOnlyItsOwnerInProtectedMode)
{
    std::string whyNot;
    // Make returns nothing when the tree cannot be set up on this machine and puts the reason in
    // whyNot, which becomes the skip message.
    const auto tree = test::RootTree::Make(whyNot);
    if (!tree)
        GTEST_SKIP() << whyNot;
    const std::vector<std::string> protectedFlags{"--protected-owner-uid", std::to_string(test::kOwnerUid),
                                                  "--socket", tree->socket().string()};
    BrokerProcess broker(tree->executable().string(), tree->state(), tree->socket(), protectedFlags);
    ASSERT_TRUE(broker.waitUntilListening()) << broker.process().err();
    const std::string status = "{\"op\":\"status\"}\n";

    const auto owner = test::AskAsUser(broker.socket(), status, test::kOwnerUid);
    ASSERT_TRUE(owner.has_value());
    EXPECT_NE(owner->find("\"device\":\"desk\""), std::string::npos) << *owner;
    // An empty optional means that the user did not reach the broker at all. An empty string, as
    // expected further down, means that the connection was made and closed without an answer.
    EXPECT_FALSE(test::AskAsUser(broker.socket(), status, test::kOtherUid).has_value()) << "the socket is the owner's";
    // Even a peer that gets through to the socket is closed without a word unless it is the owner.
    ::chmod(broker.socket().c_str(), 0666);
    EXPECT_EQ(test::AskAsUser(broker.socket(), status, test::kOtherUid), "");
    // Root passes any file mode, so this refusal rests on the identity of the peer and not on the
    // permissions of the socket.
    EXPECT_EQ(Ask(broker.socket(), status), "") << "root is not the owner either";

    broker.process().signal(SIGTERM);
    EXPECT_EQ(broker.process().wait(20s), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(broker.socket())));
}

TEST(KeysteadDispatch, RefusesToServeInProtectedModeOutsideItsBoundary)
{
    std::string whyNot;
    const auto tree = test::RootTree::Make(whyNot);
    if (!tree)
        GTEST_SKIP() << whyNot;
    const std::vector<std::string> serveArguments{"--directory", tree->state().string(), "--protected-owner-uid",
                                                  std::to_string(test::kOwnerUid), "--socket",
                                                  tree->socket().string()};
    // The same command line runs again after each change to the tree, so a different result comes
    // from that change alone.
    const auto serve = [&] { return test::RunToEnd(tree->executable(), serveArguments); };

    // Started by an ordinary user instead of the system.
    std::vector<std::string> asOwner{"--reuid=" + std::to_string(test::kOwnerUid),
                                     "--regid=" + std::to_string(test::kOwnerUid), "--clear-groups",
                                     tree->executable().string()};
    // setpriv switches to the owner's user and group and then starts the same program with the
    // same arguments, so the missing root identity is the one difference.
    asOwner.insert(asOwner.end(), serveArguments.begin(), serveArguments.end());
    const test::Finished ordinary = test::RunToEnd("/usr/bin/setpriv", asOwner);
    EXPECT_EQ(ordinary.status, 1);
    EXPECT_EQ(ordinary.err, "protected_boundary_unavailable\n");

    // Root as the owner, or no socket to serve it on, is no boundary either.
    const std::vector<std::string> withoutOwner[] = {
        {"--protected-owner-uid", "0", "--socket", tree->socket().string()},
        {"--protected-owner-uid", std::to_string(test::kOwnerUid)},
    };
    // The first set names root as the owner; the second names a proper owner but leaves out the
    // socket. The state directory is unchanged in both runs.
    for (const std::vector<std::string> &flags : withoutOwner) {
        std::vector<std::string> arguments{"--directory", tree->state().string()};
        arguments.insert(arguments.end(), flags.begin(), flags.end());
        const test::Finished refused = test::RunToEnd(tree->executable(), arguments);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "protected_boundary_unavailable\n") << flags[1];
    }

    ::chmod(tree->state().c_str(), 0750);
    // Mode 0750 opens the state directory to its group, which is enough for a refusal.
    const test::Finished outside = serve();
    EXPECT_EQ(outside.status, 1);
    EXPECT_EQ(outside.err, "protected_boundary_unavailable\n");
    // A ledger appears once a broker has opened its state, so its absence shows that the check
    // came first.
    EXPECT_FALSE(fs::exists(tree->state() / "ledger")) << "no state was read";

    ::chmod(tree->state().c_str(), 0700);
    // With the mode back at 0700 the boundary holds again, and the regular file in the socket's
    // place is what stops the broker. The different error code confirms it.
    brevanta::test::writeText(tree->socket(), "a file");
    const test::Finished blocked = serve();
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.err, "broker_socket_unavailable\n");
    // A file that is not a socket must survive the attempt with its content intact.
    EXPECT_EQ(brevanta::test::readText(tree->socket()), "a file");
}

} // namespace
} // namespace keystead
