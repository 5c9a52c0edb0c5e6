/*
 * Drives the network power trust through its whole cycle against a relay, real brokers and a clock
 * the tests move by hand. An owner's refresh has its broker sign the list of member devices and
 * publishes the packet at the relay; a device without the owner key reads that copy back. The
 * packet is validated, compared with the stored record so that it can't go backwards, and saved in
 * the device vault. Peer keys are then answered from that record, so most tests publish or accept
 * first and ask for keys afterwards. Expected failures are compared by their exact user-visible
 * text.
 */
#include "app/trust/network_power_trust.h"

#include <functional>

#include "tests/app/trust/network_power_trust_fixture.h"
#include "tests/support/app/outside_reply_cases.h"
#include "tests/support/app/tampering_broker.h"

#include <iostream>
#include <limits>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

TEST_F(NetworkPowerTrustTest, TheOwnerPublishesWhatItsBrokerIssues)
{
    runTask(owner.trust.refresh());

    const Json published = memberships.packet(rootId());
    ASSERT_TRUE(published.is_object());
    EXPECT_EQ(published.at("owner_key"), owner.ownerKey().toStdString());
    EXPECT_TRUE(owner.trust.ready());
    EXPECT_EQ(owner.storedRecord().at("packet"), published);
    const Json body = runTask(owner.trust.validate(published, owner.ownerKey()));
    // The sole member is the owner's own computer, and its entry ends exactly when the body does.
    EXPECT_EQ(body.at("members"), Json::array({{{"device", "dev1"}, {"key", owner.deviceKey()}, {"expires", body.at("expires")}}}));
}

TEST_F(NetworkPowerTrustTest, AComputerWithoutTheOwnerKeyTakesTheRelaysCopy)
{
    const Json published = packet(members(), 3);
    memberships.publish(rootId(), published);

    // With no owner key here, refresh has nothing to issue, so it fetches the relay's packet,
    // validates it and stores it.
    runTask(second.trust.refresh());

    EXPECT_TRUE(second.trust.ready());
    EXPECT_EQ(second.storedRecord(), Json({{"root", owner.ownerKey()}, {"revision", 3}, {"issued", now()}, {"packet", published}}));
    EXPECT_EQ(runTask(second.trust.peerKey(QStringLiteral("ctl"))), controlKey);
    // Its broker holds the membership too: accepting an older one there is a rollback.
    const Json older = packet(members(), 2);
    // This goes past the trust object straight to the broker, which must refuse revision 2 by
    // itself after taking revision 3.
    const Json refusal = runTask(second.link.deviceVault().store().ingress().sessionCall(
        Json{{"op", "power.network.accept"}, {"network", "net1"}, {"signed", older.at("signed")}}));
    EXPECT_EQ(refusal.value("code", ""), "power_membership_rollback");
}

TEST_F(NetworkPowerTrustTest, AnOlderRevisionIsRefusedAndTheNewerOneKept)
{
    const Json newer = packet(members(), 5);
    runTask(second.trust.accept(newer, owner.ownerKey()));
    // Accepting the identical packet again has to succeed; a repeated fetch of an unchanged
    // membership is normal and no rollback.
    runTask(second.trust.accept(newer, owner.ownerKey()));

    // Order is judged by revision first, then by issue time. The second case is issued one second
    // earlier but lives 86401 seconds, so it still ends at now + 86400 and only the issue time is
    // behind. The third ties on both, and a different body under the same revision and time is
    // refused as well.
    const struct
    {
        const char *name;
        Json packet;
    } stale[] = {
        {"older revision", packet(members(), 4)},
        {"earlier issue", packet(members(), 5, now() - 1, 86401)},
        {"same revision and time, other body", packet(members(now() + 100), 5)},
    };
    for (const auto &c : stale) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failed(second.trust.accept(c.packet, owner.ownerKey())), "Отклонено устаревшее разрешение сети");
        EXPECT_EQ(second.storedRecord().at("packet"), newer);
    }
    // The same rule must hold when the older packet arrives from the relay and not through a
    // direct accept.
    memberships.publish(rootId(), packet(members(), 4));
    EXPECT_EQ(failed(second.trust.refresh(true)), "Отклонено устаревшее разрешение сети");
}

TEST_F(NetworkPowerTrustTest, AMemberWhoseEntryExpiredGetsNoKey)
{
    memberships.publish(rootId(), packet(members(now() + 10), 1));
    // No refresh was run before this, so peerKey itself has to fetch the published packet.
    EXPECT_EQ(runTask(second.trust.peerKey(QStringLiteral("ctl"))), controlKey);

    // Twenty seconds pass the control's entry, which ends at now + 10, but not the body or the
    // entry of dev1. Expiry is therefore judged per member, and an expired member gets the same
    // answer as the unknown dev9.
    clock.advance(20s);

    EXPECT_EQ(failed(second.trust.peerKey(QStringLiteral("ctl"))), "Устройство не разрешено владельцем сети");
    EXPECT_EQ(runTask(second.trust.peerKey(QStringLiteral("dev1"))), owner.deviceKey());
    EXPECT_EQ(failed(second.trust.peerKey(QStringLiteral("dev9"))), "Устройство не разрешено владельцем сети");
}

TEST_F(NetworkPowerTrustTest, NothingStoredMeansNoKey)
{
    // The relay has no packet either, so the message speaks of rights not received yet, which
    // differs from a device that the owner left out.
    EXPECT_EQ(failed(second.trust.peerKey(QStringLiteral("ctl"))), "Подписанные права устройств ещё не получены");
    EXPECT_FALSE(second.trust.ready());
}

TEST_F(NetworkPowerTrustTest, AStoredRecordOfAnotherRootOrWithoutItsPacketGivesNoKey)
{
    memberships.publish(rootId(), packet(members(now() + 10), 1));
    ASSERT_EQ(runTask(second.trust.peerKey(QStringLiteral("ctl"))), controlKey);
    const Json saved = runTask(second.link.deviceVault().state());
    const std::string key = "power_membership_net1";
    // Without this check, state[key] below would quietly create a new member if the key name were
    // wrong, and the cases would test nothing.
    ASSERT_TRUE(saved.contains(key));
    const struct
    {
        const char *name;
        std::function<void(Json &)> change;
    } cases[] = {
        {"another root", [&](Json &record) { record["root"] = controlKey.toStdString(); }},
        {"no packet", [](Json &record) { record.erase("packet"); }},
        {"a packet that is no object", [](Json &record) { record["packet"] = "packet"; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from the saved state each time keeps the damage of one case out of the next.
        Json state = saved;
        c.change(state[key]);
        runTask(second.link.deviceVault().save(state));
        // The relay still holds the good packet, yet the answer is that nothing was received: a
        // record with a wrong root or without a usable packet counts as no record.
        EXPECT_EQ(failed(second.trust.peerKey(QStringLiteral("ctl"))), "Подписанные права устройств ещё не получены");
    }
}

TEST_F(NetworkPowerTrustTest, ValidationFollowsTheMembershipRules)
{
    const std::int64_t t = now();
    const QString key = controlKey;
    std::vector<Member> full = members();
    // Three members are there already, so this adds m00 to m60. The two-digit padding keeps text
    // order equal to number order (m02 before m10), because a list out of order would be refused
    // for that and not for its size.
    for (int i = 0; full.size() < 64; ++i)
        full.push_back({QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0')).toStdString(), key, t + 100});
    std::vector<Member> tooMany = full;
    // "zz" sorts after the other ids, so the 65th entry breaks the size limit and nothing else.
    tooMany.push_back({"zz", key, t + 100});
    std::vector<Member> unordered = members();
    std::swap(unordered[1], unordered[2]);
    std::vector<Member> twice = members();
    // The copy lands right beside its original, so the order never falls; only a strictly rising
    // order catches it.
    twice.insert(twice.begin() + 1, twice[1]);
    std::vector<Member> withoutMe = members();
    withoutMe.pop_back();
    std::vector<Member> foreignKey = members();
    // Index 2 is this device's own entry, the one that pop_back removes in the case above.
    foreignKey[2].key = key;
    std::vector<Member> pastBody = members();
    // The body ends at t + 86400, so this entry outlives it by one second.
    pastBody[0].expires = t + 86401;
    std::vector<Member> lineFed = members();
    // An id pattern that ends in a plain $ can match before a final line feed, so this id needs a
    // case of its own.
    lineFed[0].device += "\n";

    // A packet holds exactly owner_key and signed, and signed holds exactly body and signature. An
    // extra or renamed key is refused even though the signature itself still fits.
    Json thirdKey = packet(members(), 1);
    thirdKey["extra"] = 1;
    Json signedThirdKey = packet(members(), 1);
    signedThirdKey["signed"]["extra"] = 1;
    Json unsignedRecord = packet(members(), 1);
    unsignedRecord["record"] = unsignedRecord["signed"];
    unsignedRecord.erase("signed");
    Json otherOwner = packet(members(), 1);
    otherOwner["owner_key"] = key.toStdString();
    Json badSignature = packet(members(), 1);
    // This signature is a genuine one by the owner, but it was made over the body with revision 2.
    badSignature["signed"]["signature"] = packet(members(), 2).at("signed").at("signature");
    Json otherNetwork = packet(members(), 1);
    {
        // The body is decoded, changed and signed again, so the signature fits and the refusal
        // must come from the content. The issuer and issue time cases below are built the same
        // way.
        Json body = parseJson(base64Decode(otherNetwork["signed"]["body"].get<QString>()), 100000);
        body["network"] = "net2";
        otherNetwork = signedPacket(body);
    }
    Json notIssuer = packet(members(), 1);
    {
        Json body = parseJson(base64Decode(notIssuer["signed"]["body"].get<QString>()), 100000);
        // The id dev7 is not in the member list, and an issuer has to be one of the members.
        body["issuer"] = "dev7";
        notIssuer = signedPacket(body);
    }

    // An owner-signed issue time at the very start of the number range.
    Json earliestIssued = packet(members(), 1);
    {
        Json body = parseJson(base64Decode(earliestIssued["signed"]["body"].get<QString>()), 100000);
        // Subtracting this value from a present-day time overflows a signed 64-bit integer, so the
        // age check must refuse it without computing that difference.
        body["issued"] = std::numeric_limits<std::int64_t>::min();
        earliestIssued = signedPacket(body);
    }

    const QString ok;
    const QString unconfirmed = QStringLiteral("Подпись состава сети не подтверждена");
    const QString stale = QStringLiteral("Состав сети устарел или повреждён");
    const QString badMember = QStringLiteral("Некорректное устройство сети");
    const QString notMember = QStringLiteral("Установка не подтверждена владельцем сети");
    // The four messages follow the stages of the check: packet shape, owner key and signature;
    // then the body's limits; then the single entries; then whether this device and the issuer are
    // among them. The limits are tested on both sides: 604800 seconds (seven days) pass and 604801
    // do not, an issue time 5 seconds ahead passes and 6 does not, 64 members pass and 65 do not.
    const struct
    {
        const char *name;
        Json packet;
        QString failure;
    } cases[] = {
        {"seven days exactly", packet(members(), 1, t, 604800), ok},
        {"a second longer", packet(members(), 1, t, 604801), stale},
        {"issued five seconds ahead", packet(members(), 1, t + 5), ok},
        {"issued six seconds ahead", packet(members(), 1, t + 6), stale},
        {"issued at the earliest time there is", earliestIssued, stale},
        {"64 members", packet(full, 1), ok},
        {"65 members", packet(tooMany, 1), stale},
        {"no members", packet({}, 1), stale},
        {"revision 0", packet(members(), 0), stale},
        {"a ninth body key", packet(members(), 1, 0, 86400, Json{{"note", "x"}}), stale},
        {"another network", otherNetwork, stale},
        {"members out of order", packet(unordered, 1), badMember},
        {"a member twice", packet(twice, 1), badMember},
        {"a member beyond the body", packet(pastBody, 1), badMember},
        {"a member id with a final line feed", packet(lineFed, 1), badMember},
        {"a third packet key", thirdKey, unconfirmed},
        {"a third signed key", signedThirdKey, unconfirmed},
        {"the signed record under another name", unsignedRecord, unconfirmed},
        {"another owner key", otherOwner, unconfirmed},
        {"a foreign signature", badSignature, unconfirmed},
        {"this device missing", packet(withoutMe, 1), notMember},
        {"this device under another key", packet(foreignKey, 1), notMember},
        {"issuer not a member", notIssuer, notMember},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failed(second.trust.validate(c.packet, owner.ownerKey())), c.failure);
    }
}

TEST_F(NetworkPowerTrustTest, ABodyOverTheLimitIsRefusedBeforeDecoding)
{
    std::vector<Member> many = members();
    for (int i = 0; i < 400; ++i)
        many.push_back({QStringLiteral("x%1").arg(i, 3, 10, QLatin1Char('0')).toStdString(), controlKey, now() + 100});
    // These 403 members also break the limit of 64, which would give the message about a stale
    // membership. Getting the size message instead shows that the length is checked before the
    // body is read.
    EXPECT_EQ(failed(second.trust.validate(packet(many, 1), owner.ownerKey())), "Состав сети слишком большой");
}

TEST_F(NetworkPowerTrustTest, RefreshRunsOncePer30SecondsUnlessForcedOrTheScopeMoved)
{
    memberships.publish(rootId(), packet(members(), 1));
    // One fetch by a computer without the owner key is one GET, so this count tells how many
    // refreshes really ran.
    const auto fetches = [this] {
        int count = 0;
        for (const RelayRequest &request : relay.requests())
            count += request.method == QLatin1String("GET") ? 1 : 0;
        return count;
    };

    runTask(second.trust.refresh());
    runTask(second.trust.refresh());
    EXPECT_EQ(fetches(), 1);
    runTask(second.trust.refresh(true));
    EXPECT_EQ(fetches(), 2);
    // One second more than the 30-second pause, so an unforced refresh goes to the relay again.
    clock.advance(31s);
    runTask(second.trust.refresh());
    EXPECT_EQ(fetches(), 3);

    // Another network: not ready, and the next refresh runs at once (its broker knows no net2).
    second.link.setStateForTest({.networkId = QStringLiteral("net2")});
    EXPECT_FALSE(second.trust.ready());
    // No time has passed since the last refresh, so reaching the broker at all proves that the new
    // network lifts the pause. The broker's code is shown behind the Russian prefix.
    EXPECT_EQ(failed(second.trust.refresh()), "Разрешение питания: network_denied");

    second.link.setStateForTest({.networkId = QStringLiteral("net1")});
    // Back in net1 the trust is ready without another refresh, since the earlier one still counts
    // for this scope.
    EXPECT_TRUE(second.trust.ready());
    second.link.setStateForTest({.trusted = false});
    EXPECT_FALSE(second.trust.ready());
    // Closing is final: the link becomes trusted again below, but the trust stays not ready and
    // peerKey is refused.
    second.trust.close();
    second.link.setStateForTest({.trusted = true});
    EXPECT_FALSE(second.trust.ready());
    EXPECT_EQ(failed(second.trust.peerKey(QStringLiteral("ctl"))), "Изменилось подключение сети");
    EXPECT_THROW(runTask(second.trust.peerKey(QStringLiteral("ctl"))), StateRefusal) << "the wake screens show it";
}

TEST_F(NetworkPowerTrustTest, SwitchingOnTellsTheBrokerAndRefreshes)
{
    memberships.publish(rootId(), packet(members(), 1));

    runTask(second.trust.enable(true));

    EXPECT_TRUE(second.trust.ready());
    EXPECT_EQ(failed(owner.trust.enable(true)), "");
    // The value is the text "1" here, which the broker refuses as consent.
    EXPECT_EQ(failed(owner.trust.broker(Json{{"op", "power.network.enable"}, {"network", "net1"}, {"value", "1"}})),
              "Разрешение питания: invalid_power_consent");
}

// Whether `reply` carries a record {body, signature} of texts in its "signed".
bool signedGiven(const Json &reply)
{
    const Json *record = jsonMember(reply, "signed");
    // The null test has to come first, since a reply without "signed" gives no record to read the
    // two texts from.
    return record && jsonField<QString>(*record, "body").present() && jsonField<QString>(*record, "signature").present();
}

TEST_F(NetworkPowerTrustTest, AnOwnerWhoseBrokerIssuedNoSignedMembershipReadsTheRelaysCopyAndPostsNothing)
{
    memberships.publish(rootId(), packet(members(), 3));
    TamperingBroker broker(owner.broker.security());
    Json issued;
    // The first pass hands the reply on unchanged and only keeps a copy, so that the variants
    // below are derived from what the broker really issues.
    broker.tamper("power.network.members", [&issued](const Json &reply) {
        issued = reply;
        return reply.dump();
    });
    runTask(owner.trust.refresh(true));
    ASSERT_TRUE(signedGiven(issued)) << issued.dump();
    const QString path = QStringLiteral("/api/power-membership/") + rootId();
    int cases = 0;
    for (const ReplyVariant &variant : outsideReplyCases(issued)) {
        SCOPED_TRACE(describe(variant));
        ++cases;
        // The handler holds a reference to the loop's variant. It is replaced at the start of the
        // next round and removed after the loop, before another refresh can call it.
        broker.tamper("power.network.members", [&variant](const Json &) { return variant.bytes; });
        // Reads pile up over the rounds, so the check below compares against the count taken just
        // before this refresh.
        const qsizetype reads = relay.requestsTo(path, QStringLiteral("GET")).size();
        try {
            runTask(owner.trust.refresh(true));
        } catch (const Failure &failure) {
            // A refusal is allowed for a damaged reply, but the user sees its text, so it must be
            // in Russian. Other exception types count as escaped and fail the case.
            EXPECT_TRUE(inRussian(failure.message())) << failure.message().toStdString();
        } catch (const std::exception &escaped) {
            ADD_FAILURE() << "escaped: " << escaped.what();
        }
        // Guards against a case that passes only because the broker's reply was never replaced.
        EXPECT_GT(broker.changed(), 0);
        Json changed;
        try {
            // The limit is one byte above the variant's own length, so parsing can't fail because
            // of size. A variant that is no JSON leaves changed null and counts as nothing issued.
            changed = parseJson(variant.bytes, variant.bytes.size() + 1);
        } catch (const ValidationFailure &) {
        }
        // Nothing issued: the computer reads the copy the relay keeps, as one without the owner key does.
        if (!LinuxSecurityIngress::allowed(changed) || !signedGiven(changed))
            EXPECT_GT(relay.requestsTo(path, QStringLiteral("GET")).size(), reads);
        // Whatever the broker answered, the relay must still keep a packet with a full signed
        // record; a damaged reply passed on would show here.
        EXPECT_TRUE(signedGiven(memberships.packet(rootId()))) << "posted on: " << memberships.packet(rootId()).dump().substr(0, 300);
    }
    // With the genuine replies back, one refresh must be enough to become ready, so the damaged
    // ones left nothing behind that blocks it.
    broker.tamper(std::nullopt);
    runTask(owner.trust.refresh(true));
    EXPECT_TRUE(owner.trust.ready());
    // The cases come from a generator, so their number is reported; a list that shrank would
    // otherwise go unnoticed.
    RecordProperty("cases", cases);
    std::cout << cases << " issued memberships\n";
}

TEST_F(ControlPowerTrustTest, TheControlTakesWhatTheOwnerPublishedUnderTheRootOfItsGrant)
{
    runTask(owner.trust.refresh());
    const Json published = memberships.packet(rootId());
    ASSERT_TRUE(published.is_object());

    runTask(control.trust.refresh());

    EXPECT_TRUE(control.trust.ready());
    EXPECT_EQ(control.storedRecord().value("root", Json()), owner.ownerKey().toStdString());
    EXPECT_EQ(control.storedRecord().value("packet", Json()), published);
    // Both ends of the pairing are in the owner's list: the owner's computer and the control
    // itself.
    EXPECT_EQ(runTask(control.trust.peerKey(QStringLiteral("dev1"))), owner.deviceKey());
    EXPECT_EQ(runTask(control.trust.peerKey(QStringLiteral("ctl1"))), control.key());
}

TEST_F(ControlPowerTrustTest, AnOlderRevisionThanTheOneTakenIsRefused)
{
    runTask(owner.trust.refresh());
    const Json older = memberships.packet(rootId());
    Control later{relay, clock, QStringLiteral("ctl2")};
    later.pairWith(owner);
    // The refresh is forced because the owner's first one ran within the same 30 seconds and would
    // otherwise suppress it.
    runTask(owner.trust.refresh(true));
    const Json newer = memberships.packet(rootId());
    // If pairing ctl2 had not changed the packet, putting the older one back would be no rollback
    // and the test would prove nothing.
    ASSERT_NE(newer, older);
    runTask(control.trust.refresh());
    ASSERT_EQ(control.storedRecord().value("packet", Json()), newer);

    memberships.publish(rootId(), older);

    EXPECT_EQ(failed(control.trust.refresh(true)), "Отклонено устаревшее разрешение сети");
    EXPECT_EQ(control.storedRecord().value("packet", Json()), newer);
    // The older packet was published before ctl2 was paired, so this key can come only from the
    // newer packet that was kept.
    EXPECT_EQ(runTask(control.trust.peerKey(QStringLiteral("ctl2"))), later.key());
}

TEST_F(ControlPowerTrustTest, AMembershipWhereThisControlsKeyExpiredIsRefused)
{
    const std::int64_t issued = now() - 100;
    // The body itself is in order: it was issued 100 seconds ago, ends at now + 86300 and lists
    // its members in order. Only the entry of ctl1 is over, by one second.
    Json body{{"version", 1},     {"kind", "network-power-members"}, {"network", "net1"}, {"issuer", "dev1"},
              {"revision", 9},    {"issued", issued},                {"expires", issued + 86400},
              {"members",
               {{{"device", "ctl1"}, {"key", control.key()}, {"expires", now() - 1}},
                {{"device", "dev1"}, {"key", owner.deviceKey()}, {"expires", issued + 86400}}}}};
    memberships.publish(rootId(), signedPacket(body));

    EXPECT_EQ(failed(control.trust.refresh()), "Установка не подтверждена владельцем сети");
    EXPECT_FALSE(control.trust.ready());
    // A refused packet must leave no trace, or its revision would stand in the way of the next
    // one.
    EXPECT_TRUE(control.storedRecord().is_null());

    // One still current is taken, and refused again once this control's entry runs out.
    body["members"][0]["expires"] = now() + 10;
    // The revision is still 9 with another body. That is no rollback here, because the refused
    // packet was never stored.
    memberships.publish(rootId(), signedPacket(body));
    runTask(control.trust.refresh(true));
    EXPECT_TRUE(control.trust.ready());
    clock.advance(20s);
    // The entry of dev1 is still current, but a control whose own entry ran out gets no keys at
    // all.
    EXPECT_EQ(failed(control.trust.peerKey(QStringLiteral("dev1"))), "Установка не подтверждена владельцем сети");
}

} // namespace
} // namespace brevanta::test
