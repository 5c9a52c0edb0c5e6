/*
 * Exercises restoring a blocked remote control's grant on the computer from the pairing it made
 * earlier. The fixture runs two provisioned sides: pair() enrols the control through the
 * computer's broker, block() revokes it, and restoreLocalPeer() then looks for a stored invitation
 * that proves the old grant and has the broker enrol the control again. Progress is kept in a
 * journal under the profile's peer-restores folder, named by control and generation. Several tests
 * tamper with the invitations, the policy or the journal, or stop the real broker and put a
 * scripted one at its socket, to see where a restore ends and what it leaves on disk.
 */
#include "app/trust/device_restore.h"

#include "app/common/base64.h"
#include "app/common/failures.h"
#include "app/trust/device_vault.h"
#include "app/trust/linux_security_ingress.h"
#include "app/trust/pairing_records.h"
#include "app/trust/peer_signer.h"
#include "app/trust/security_intent.h"
#include "tests/app/trust/pairing_fixture.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/scripted_broker.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocalServer>

#include <filesystem>
#include <functional>

namespace brevanta::test {
namespace {

const QString network = QStringLiteral("net1");
const QString controlId = QStringLiteral("ctl1");

// Computer dev1 with its broker serving, and a remote control "ctl1" (a profile of its own data
// directory) paired with it through the computer's broker.
class DeviceRestoreTest : public ::testing::Test
{
protected:
    // Both brokers start here, after all members exist, so each test begins with the two sides
    // already serving. Tests that need a silent or scripted computer stop it themselves.
    DeviceRestoreTest()
    {
        computer.serve();
        controlSide.serve();
    }

    // The order is fixed by the data: the invitation's link must be accepted before the control
    // can build its request, and the broker's answer to that request is what the control adopts.
    // The invitation file left behind is what a later restore relies on.
    void pair()
    {
        const Json invited = runTask(computerBroker.sessionCall(Json{{"op", "peer.invite"}, {"network", network}}));
        runTask(signer.acceptLink(invited.at("link").get<QString>()));
        const Json packet = runTask(signer.request(controlId, network));
        const Json enrolled = runTask(computerBroker.sessionCall(Json{{"op", "peer.enroll"}, {"pair", packet}}));
        // A refused enrolment ends the helper here, so the control doesn't adopt a reply that has
        // no grant in it.
        ASSERT_TRUE(LinuxSecurityIngress::allowed(enrolled)) << enrolled.dump();
        runTask(signer.adopt(enrolled.at("pair")));
    }

    void block()
    {
        const Json reply = runTask(computerBroker.sessionCall(Json{{"op", "peer.revoke"}, {"network", network}, {"peer", controlId}}));
        ASSERT_TRUE(LinuxSecurityIngress::allowed(reply)) << reply.dump();
    }

    // Whether a fresh command of the control runs on the computer.
    bool commandRuns()
    {
        // The counter gives each call a command_id of its own (cmd-1, cmd-2 and so on), so a
        // refusal after block() can't come from repeating an earlier command.
        const Json intent = securityIntent(Json{{"command_id", "cmd-" + std::to_string(++m_commands)}, {"text", "Проверь"}},
                                           network, controlId, QStringLiteral("dev1"));
        // Set only from inside the callback given to dispatch, so the result says whether the
        // command was really run and not just whether dispatch returned. A Failure from preparing
        // or from dispatching counts as not run; other exceptions reach the test.
        bool ran = false;
        try {
            const QString envelope = QString::fromStdString(plainJson(runTask(signer.prepare(intent))));
            runTask(computerBroker.dispatch(intent, envelope, [&ran]() -> QCoro::Task<> {
                ran = true;
                co_return;
            }));
        } catch (const Failure &) {
            return false;
        }
        return ran;
    }

    std::optional<Json> restore(std::int64_t generation, const QString &peer = controlId)
    {
        return runTask(restoreLocalPeer(generation, network, peer, profile));
    }

    QString restoreFailure(std::int64_t generation, const QString &peer, const QString &net = network)
    {
        return failureMessage([&] { runTask(restoreLocalPeer(generation, net, peer, profile)); });
    }

    std::filesystem::path invitations() const { return computer.security() / "invitations"; }

    // The one invitation file the pairing left, and its content.
    std::pair<std::filesystem::path, Json> storedInvitation() const
    {
        // With no file, the expectation is recorded and files.at(0) then throws, which ends the
        // test before a missing invitation can be used.
        std::vector<std::filesystem::path> files;
        for (const auto &entry : std::filesystem::directory_iterator(invitations()))
            files.push_back(entry.path());
        EXPECT_EQ(files.size(), 1u);
        const std::string text = readText(files.at(0));
        return {files.at(0), parseJson(text, text.size())};
    }

    // `invitation` with its pair response and grant changed by `change`, the grant signed again by
    // the network's owner, whose key the broker keeps in its credentials.
    Json changed(Json invitation, const std::function<void(Json &reply, Json &grant)> &change) const
    {
        // Works on its own copy of the invitation, so one proven original can be the base of many
        // candidates. The first 32 bytes of the decoded owner value serve as the signing seed.
        const std::string credentials = readText(computer.security() / "credentials.json");
        const QByteArray ownerSeed = base64Decode(parseJson(credentials, credentials.size()).at("owner").get<QString>()).left(32);
        Json reply = decodeRecordBody(invitation.at("response"));
        Json grant = decodeRecordBody(reply.at("grant"));
        // The change has to come before signing: edits to the grant are then covered by a genuine
        // owner signature, and a refusal must come from the content. The signed grant replaces
        // whatever the reply held, and only the body of the response is rewritten.
        change(reply, grant);
        reply["grant"] = InvitingComputer::signedBy(ownerSeed, grant);
        invitation["response"]["body"] = base64Encode(QByteArray::fromStdString(goJson(reply)));
        return invitation;
    }

    static std::int64_t now() { return QDateTime::currentSecsSinceEpoch(); }

    // Members are initialised in the order they are declared, and the ones below take their paths
    // from these two, so both must stay first.
    ProvisionedBroker computer;
    ProvisionedBroker controlSide;
    const QString profile = computer.profile("studio");
    LinuxSecurityIngress computerBroker{qpath(computer.security())};
    PeerSigner signer{DeviceVault(controlSide.profile("control"), QStringLiteral("https://relay.example/kelvaro/"), false)};

private:
    int m_commands = 0;
};

TEST_F(DeviceRestoreTest, ABlockedControlGetsItsOldKeyBackAndItsCommandsRunAgain)
{
    pair();
    ASSERT_TRUE(commandRuns());
    block();
    // Confirms that the revocation took effect; without it, the command that runs after the
    // restore would prove nothing.
    ASSERT_FALSE(commandRuns());

    const std::optional<Json> response = restore(4);
    ASSERT_TRUE(response);
    const Json reply = decodeRecordBody(*response);
    EXPECT_EQ(reply.at("peer"), Json(controlId));
    // The control takes the restored response without accepting a new link, so it goes on with the
    // key it already had.
    runTask(signer.adoptRestored(*response));
    EXPECT_TRUE(commandRuns());

    // The journal's name joins the control's id and the generation, here ctl1 and 4, so a restore
    // at another generation gets a file of its own.
    const std::string journalText = readText(std::filesystem::path(profile.toStdString()) / "peer-restores" / "ctl1-4.json");
    const Json journal = parseJson(journalText, journalText.size());
    EXPECT_EQ(journal.at("response"), *response);
    EXPECT_EQ(journal.at("generation"), 4);

    // Once recorded, the response comes back without the broker.
    computer.stop();
    EXPECT_EQ(restore(4), response);
}

// An empty result means there is nothing to do, which differs from a refusal, reported as a
// Failure. In both cases no journal folder appears, so a needless call leaves no trace in the
// profile.
TEST_F(DeviceRestoreTest, NothingToRestoreWhileTheGrantIsInForceOrWasNeverMade)
{
    EXPECT_EQ(restore(1), std::nullopt) << "never enrolled";
    pair();
    EXPECT_EQ(restore(1), std::nullopt) << "still enabled";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(profile.toStdString()) / "peer-restores"));
}

TEST_F(DeviceRestoreTest, RefusesBadIdsForeignNetworksAndAForeignJournal)
{
    // The id becomes part of a file name, so its characters and length are checked first. The
    // trailing newline has its own case because a pattern ending in "$" can match just before a
    // final newline.
    for (const QString &peer :
         {QStringLiteral("ctl.1"), QStringLiteral("ctl 1"), QString(101, QLatin1Char('c')), controlId + QLatin1Char('\n')})
        EXPECT_EQ(restoreFailure(1, peer), "Некорректный номер устройства") << peer.toStdString();
    EXPECT_EQ(restoreFailure(1, controlId, QStringLiteral("net2")), "Сеть не подтверждена локально");

    pair();
    block();
    const std::filesystem::path journals = std::filesystem::path(profile.toStdString()) / "peer-restores";
    std::filesystem::create_directories(journals);
    // All of these are written as ctl1-7.json. The first three each differ from the request in one
    // field (generation, network or control) and are refused as a foreign journal. The fourth
    // matches in all three, so the restore goes on with its packet and fails later, with another
    // message.
    const struct
    {
        const char *journal;
        const char *failure;
    } journalCases[] = {
        {R"({"network":"net1","peer":"ctl1","generation":6,"packet":{}})", "Не совпал журнал восстановления"},
        {R"({"network":"net2","peer":"ctl1","generation":7,"packet":{}})", "Не совпал журнал восстановления"},
        {R"({"network":"net1","peer":"ctl2","generation":7,"packet":{}})", "Не совпал журнал восстановления"},
        {R"({"network":"net1","peer":"ctl1","generation":7,"packet":{"body":"e30=","mac":"AAAA"}})",
         "Восстановление разрешения требует проверки владельцем"},
    };
    for (const auto &c : journalCases) {
        writeText(journals / "ctl1-7.json", c.journal);
        EXPECT_EQ(restoreFailure(7, controlId), c.failure) << c.journal;
        EXPECT_EQ(readText(journals / "ctl1-7.json"), c.journal) << "kept as it was";
    }

    // A policy whose entry for the network is no object confirms nothing.
    const std::filesystem::path policyFile = computer.security() / "policy.json";
    const std::string policyText = readText(policyFile);
    Json policy = parseJson(policyText, policyText.size());
    policy["networks"]["net1"] = "damaged";
    writeText(policyFile, plainJson(policy));
    EXPECT_EQ(restoreFailure(8, controlId), "Сеть не подтверждена локально");
}

// The journal already holds a prepared packet, so the restore submits it without asking for a new
// invitation: one scripted reply and one connection are enough. A reply of allowed is not
// sufficient by itself; pair must be an object, and absent, null or text values leave the journal
// without a response.
TEST_F(DeviceRestoreTest, AnAllowedEnrolWithoutItsResponsePacketIsNoRestore)
{
    pair();
    block();
    // The real broker has to give up its socket before a scripted one can answer in the same
    // folder.
    computer.stop();
    const std::filesystem::path journal = std::filesystem::path(profile.toStdString()) / "peer-restores" / "ctl1-7.json";
    std::filesystem::create_directories(journal.parent_path());
    const char *prepared = R"({"network":"net1","peer":"ctl1","generation":7,"packet":{"body":"e30=","mac":"AAAA"}})";
    for (const char *reply : {R"({"allowed":true})", R"({"allowed":true,"pair":null})", R"({"allowed":true,"pair":"e30="})"}) {
        SCOPED_TRACE(reply);
        writeText(journal, prepared);
        ScriptedBroker broker(qpath(computer.security()), {QByteArray(reply) + "\n"});
        EXPECT_EQ(restoreFailure(7, controlId), "Восстановление разрешения требует проверки владельцем");
        EXPECT_EQ(broker.connections(), 1);
        EXPECT_EQ(readText(journal), prepared) << "no response recorded";
    }
}

TEST_F(DeviceRestoreTest, WithoutAProvenPairingTheControlNeedsANewCode)
{
    pair();
    block();
    // The journal doesn't exist yet and the policy still names the network, so the stored
    // invitations are the one source of proof, and without them the user is sent to a new QR code.
    for (const auto &entry : std::filesystem::directory_iterator(computer.security() / "invitations"))
        std::filesystem::remove(entry.path());

    EXPECT_EQ(restoreFailure(2, controlId), "Предыдущее разрешение не найдено. Подключите устройство по новому QR-коду");
}

TEST_F(DeviceRestoreTest, OnlyAnOwnerSignedPairingOfTheSameGrantStillInForceIsRestored)
{
    const QString notFound = QStringLiteral("Предыдущее разрешение не найдено. Подключите устройство по новому QR-коду");
    pair();
    block();
    const auto [file, proven] = storedInvitation();
    // Each case below stores its own altered copy; were the original left in place, it would be
    // found as a valid pairing and hide the refusal.
    std::filesystem::remove(file);
    // Runs after changed() has signed, because signing would replace the broken signature with a
    // good one. The grant's content stays as it was, which leaves the signature as the sole reason
    // to refuse.
    const auto otherSignature = [](Json &invitation) {
        Json reply = decodeRecordBody(invitation.at("response"));
        reply["grant"]["signature"] = base64Encode(QByteArray(64, '\0'));
        invitation["response"]["body"] = base64Encode(QByteArray::fromStdString(goJson(reply)));
    };
    // Apart from the first case, the grants carry a genuine owner signature, so each row shows
    // that one field is compared in its own right: actions, resources, expiry, and the ids and
    // keys in both the reply and the grant.
    const struct
    {
        const char *name;
        std::function<void(Json &reply, Json &grant)> change;
        std::function<void(Json &invitation)> afterSigning;
        QString failure;
    } cases[] = {
        {"a grant that does not verify", [](Json &, Json &) {}, otherSignature, notFound},
        {"other actions", [](Json &, Json &grant) { grant["actions"].erase(grant["actions"].begin()); }, {}, notFound},
        {"the actions as an object of the same texts",
         [](Json &, Json &grant) {
             // Walking the values of this object yields the same texts as walking the array, so a
             // comparison that merely loops over the elements would accept it. The type has to be
             // checked as well.
             Json named = Json::object();
             for (const Json &action : grant.at("actions"))
                 named[action.get<std::string>()] = action;
             grant["actions"] = named;
         },
         {}, notFound},
        {"an action that is no text", [](Json &, Json &grant) { grant["actions"].push_back(7); }, {}, notFound},
        {"other resources", [](Json &, Json &grant) { grant["resources"] = Json::array({"files"}); }, {}, notFound},
        {"expired", [](Json &, Json &grant) { grant["expires"] = now() - 1; }, {}, notFound},
        {"another network's device", [](Json &reply, Json &) { reply["target"] = "dev2"; }, {}, notFound},
        {"another control", [](Json &reply, Json &) { reply["peer"] = "ctl2"; }, {}, notFound},
        {"another network", [](Json &reply, Json &) { reply["network"] = "net2"; }, {}, notFound},
        {"another owner's key named", [](Json &reply, Json &) { reply["owner_key"] = base64Encode(randomBytes(32)); }, {},
         notFound},
        {"another computer key", [](Json &reply, Json &) { reply["device_key"] = base64Encode(randomBytes(32)); }, {},
         notFound},
        {"a grant for another control", [](Json &, Json &grant) { grant["subject"] = "ctl2"; }, {}, notFound},
        {"a grant for another key", [](Json &, Json &grant) { grant["subject_key"] = base64Encode(randomBytes(32)); }, {},
         notFound},
        {"a grant of another network", [](Json &, Json &grant) { grant["network"] = "net2"; }, {}, notFound},
        {"a grant for another computer", [](Json &, Json &grant) { grant["target"] = "dev2"; }, {}, notFound},
    };
    std::int64_t generation = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json invitation = changed(proven, c.change);
        // An empty std::function tests as false, which is how rows with {} skip this step.
        if (c.afterSigning)
            c.afterSigning(invitation);
        // Blocked again, at a generation of its own and with only this candidate stored: no case
        // builds on what another restored.
        block();
        std::filesystem::remove_all(invitations());
        std::filesystem::create_directory(invitations());
        writeText(invitations() / "candidate.json", plainJson(invitation));
        ++generation;
        EXPECT_EQ(restoreFailure(generation, controlId), c.failure);
        // A candidate that fails the proof is dropped before anything is prepared, so no journal
        // may exist for this generation.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(profile.toStdString()) / "peer-restores"
                                             / ("ctl1-" + std::to_string(generation) + ".json")));
    }
}

TEST_F(DeviceRestoreTest, ABrokerRefusingTheInvitationOrTheEnrolmentEndsTheRestore)
{
    pair();
    block();
    // Taken from the real broker while it still runs, since the scripted replies need an
    // invitation with a link that can be accepted.
    const Json invited = runTask(computerBroker.sessionCall(Json{{"op", "peer.invite"}, {"network", network}}));
    computer.stop();
    // A refusal that carries a link, as if a broker said both.
    const QByteArray refusal
        = QByteArray::fromStdString(plainJson(Json{{"allowed", false}, {"code", "network_denied"}, {"link", invited.at("link")}}) + "\n");
    // The link is well formed and its data decodes, but to an array, so it must be refused like an
    // invitation that was denied.
    Json linkOfNoObject = invited;
    linkOfNoObject["link"] = "https://relay.example/pair?data=WzFd"; // base64url of [1]
    const QByteArray noObjectLink = QByteArray::fromStdString(plainJson(linkOfNoObject) + "\n");
    // The number of replies is also the number of connections expected: one when the invitation
    // step fails, two when the enrolment is reached. The journal appears between the two, so only
    // the last case leaves one.
    const struct
    {
        const char *name;
        std::vector<std::optional<QByteArray>> replies;
        QString failure;
        bool journalWritten;
    } cases[] = {
        {"the invitation refused", {refusal}, QStringLiteral("Не удалось подготовить восстановление"), false},
        {"an invitation link that carries no object", {noObjectLink}, QStringLiteral("Не удалось подготовить восстановление"),
         false},
        {"the enrolment refused", {QByteArray::fromStdString(plainJson(invited) + "\n"), refusal},
         QStringLiteral("Не удалось восстановить локальное разрешение"), true},
    };
    std::int64_t generation = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A socket file left by the previous server would keep the next one from listening on the
        // same path.
        QLocalServer::removeServer(qpath(computer.security() / "broker.sock"));
        ScriptedBroker broker(qpath(computer.security()), c.replies, ScriptedBroker::Turn::Connection);
        ++generation;
        EXPECT_EQ(restoreFailure(generation, controlId), c.failure);
        EXPECT_EQ(broker.connections(), int(c.replies.size()));
        const std::filesystem::path journal = std::filesystem::path(profile.toStdString()) / "peer-restores"
                                              / ("ctl1-" + std::to_string(generation) + ".json");
        EXPECT_EQ(std::filesystem::exists(journal), c.journalWritten);
        // The second check keeps a missing journal from also causing a read error; the expectation
        // above has already reported it.
        if (c.journalWritten && std::filesystem::exists(journal)) {
            const std::string text = readText(journal);
            EXPECT_FALSE(parseJson(text, text.size()).contains("response")) << "the answer is still to come";
        }
    }
}

TEST_F(DeviceRestoreTest, TheHighestRevisionWinsAndAnInvitationFileOverItsSizeIsSkipped)
{
    pair();
    block();
    const auto [file, proven] = storedInvitation();
    std::filesystem::remove(file);
    // A candidate of `revision` for the control's key `key`, padded with spaces to `size` bytes.
    const auto candidate = [&](std::int64_t revision, const QString &key, std::size_t size = 0) {
        // The key is changed in the grant and in the reply together, because a pair whose keys
        // disagree is refused and would drop out of the contest whatever its revision.
        const Json invitation = changed(proven, [&](Json &reply, Json &grant) {
            grant["revision"] = revision;
            grant["subject_key"] = key;
            reply["public_key"] = key;
        });
        std::string text = plainJson(invitation);
        // The spaces go in just before the closing brace, where JSON allows them, so the text
        // still parses and has exactly the size asked for. A size of 0 adds no padding.
        if (size > text.size())
            text.insert(text.size() - 1, size - text.size(), ' ');
        return text;
    };
    const QString pairedKey = decodeRecordBody(proven.at("response")).at("public_key").get<QString>();
    const QString largest = base64Encode(randomBytes(32));
    // Revision 9 is the highest but its file is one byte over 524,288, so it is skipped. Revision
    // 5 is exactly at the limit and wins over 4, which holds the key really paired, and over 3.
    // The names run in revision order, so d.json would also win if the last file were taken.
    writeText(invitations() / "a.json", candidate(3, base64Encode(randomBytes(32))));
    writeText(invitations() / "b.json", candidate(4, pairedKey));
    writeText(invitations() / "c.json", candidate(5, largest, 524288));
    writeText(invitations() / "d.json", candidate(9, base64Encode(randomBytes(32)), 524289));

    // The request that re-enrols the control carries the key of the pairing chosen.
    restoreFailure(5, controlId);
    // The journal is written before the enrolment is answered, so the chosen key can be read from
    // it whatever the restore returned; that result is deliberately not compared.
    const std::string journalText = readText(std::filesystem::path(profile.toStdString()) / "peer-restores" / "ctl1-5.json");
    const Json request = decodeRecordBody(parseJson(journalText, journalText.size()).at("packet"));
    EXPECT_EQ(request.at("public_key"), Json(largest));
}

TEST_F(DeviceRestoreTest, InvitationsAreNeverReadThroughALinkedFolder)
{
    pair();
    block();
    // The invitation inside stays genuine and readable through the link, so the refusal can come
    // only from the folder being a symbolic link. It ends the restore with an error naming the
    // path, rather than being treated as a pairing that was not found.
    const std::filesystem::path elsewhere = computer.data() / "elsewhere";
    std::filesystem::rename(invitations(), elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, invitations());

    EXPECT_EQ(restoreFailure(2, controlId), QStringLiteral("Символическая ссылка не допускается: ") + qpath(invitations()));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(profile.toStdString()) / "peer-restores"));
}

} // namespace
} // namespace brevanta::test
