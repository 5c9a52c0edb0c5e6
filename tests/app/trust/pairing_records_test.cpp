/*
 * Checks how pairing links are parsed and how packets and their records are built and read. The
 * link tests start from the valid fields of an InvitingComputer, change one thing and compare the
 * failure text, because parsePairingLink reports a wrong structure and a wrong value with
 * different messages. The packet tests tell text that does not decode from data of the wrong type
 * by the class of the failure.
 */
#include "app/trust/pairing_records.h"

#include "tests/app/trust/pairing_fixture.h"
#include "tests/support/app/failure_message.h"

#include <gtest/gtest.h>

#include <string_view>

#include <functional>
#include <string>

namespace brevanta {
namespace {

using test::failureMessage;
using test::InvitingComputer;
using test::pairingLinkText;

// A fixed time passed to the parser, so the expiry limits can be tested to the second without a
// clock.
constexpr std::int64_t now = 1'700'000'000;
// This text answers a wrong shape: the URL, the encoding, the set of keys, or a network or target
// that is no valid id. The next one answers a right shape with an unacceptable version, expiry,
// id, secret or key.
const QString malformed = QStringLiteral("Некорректный код подключения");
const QString damaged = QStringLiteral("Код подключения истёк или повреждён");

// The payload's JSON text padded with spaces until its link is `length` characters long.
QString linkOfLength(const InvitingComputer &computer, qsizetype length)
{
    // Spaces go in before the closing brace, where JSON ignores them, so the fields stay the same.
    // Unpadded base64 never has a length of 4n + 1, so not every link length can be reached. Both
    // used here can: the prefix takes 21 characters, leaving 8171 for 6128 bytes and 8172 for
    // 6129.
    std::string payload = plainJson(computer.linkFields(now + 600));
    while (pairingLinkText(payload).size() < length)
        payload.insert(payload.size() - 1, " ");
    return pairingLinkText(payload);
}

TEST(PairingLink, ParsesTheEightFieldsOfAValidLink)
{
    const InvitingComputer computer;
    const Json link = parsePairingLink(computer.link(now + 600), now);
    EXPECT_EQ(link, computer.linkFields(now + 600));

    // Padding of the base64url payload is optional, and only the right count of it is read: a
    // payload whose text needs two padding characters.
    std::string payload = plainJson(computer.linkFields(now + 600));
    // A remainder of 2 means that one byte is left over after the groups of three, which is the
    // case that takes "==". At most two spaces are needed to get there.
    while ((pairingLinkText(payload).size() - pairingLinkText("").size()) % 4 != 2)
        payload.insert(payload.size() - 1, " ");
    const QString unpadded = pairingLinkText(payload);
    EXPECT_EQ(parsePairingLink(unpadded, now), link);
    EXPECT_EQ(parsePairingLink(unpadded + QStringLiteral("=="), now), link);
    for (const QString &padding : {QStringLiteral("="), QStringLiteral("===")})
        EXPECT_EQ(failureMessage([&] { parsePairingLink(unpadded + padding, now); }), malformed) << padding.size();
}

TEST(PairingLink, LengthLimitIs8192Characters)
{
    const InvitingComputer computer;
    const QString longest = linkOfLength(computer, 8192);
    // The exact length is asserted first, since a link that overshot would test a different limit.
    ASSERT_EQ(longest.size(), 8192);
    EXPECT_EQ(parsePairingLink(longest, now).at("id"), Json(computer.id));
    const QString tooLong = linkOfLength(computer, 8193);
    ASSERT_EQ(tooLong.size(), 8193);
    EXPECT_EQ(failureMessage([&] { parsePairingLink(tooLong, now); }), malformed);
}

TEST(PairingLink, RefusesMalformedAndDamagedLinks)
{
    const InvitingComputer computer;
    // Starts from valid fields each time, so a case differs from an accepted link only by its own
    // change.
    const auto with = [&](const std::function<void(Json &)> &change) {
        Json fields = computer.linkFields(now + 600);
        change(fields);
        return pairingLinkText(plainJson(fields));
    };
    const QString valid = computer.link(now + 600);
    // The first "=" is the one after "data", so this is the bare payload, ready to be put behind
    // another scheme, host or parameter name.
    const QString data = valid.mid(valid.indexOf(u'=') + 1);
    const struct
    {
        const char *name;
        QString link;
        QString failure;
    } cases[] = {
        {"another scheme", QStringLiteral("https://pair?data=") + data, malformed},
        {"another host", QStringLiteral("orvendal://join?data=") + data, malformed},
        {"a blank in its path", QStringLiteral("orvendal://pair/a b?data=") + data, malformed},
        {"the data under another name", QStringLiteral("orvendal://pair?dat=") + data, malformed},
        {"a second parameter", valid + QStringLiteral("&x=1"), malformed},
        {"a repeated data parameter", valid + QStringLiteral("&data=") + data, malformed},
        {"no data", QStringLiteral("orvendal://pair"), malformed},
        {"not base64url", QStringLiteral("orvendal://pair?data=%%%"), malformed},
        {"not JSON", pairingLinkText("{\"version\":"), malformed},
        {"not an object", pairingLinkText("[1]"), malformed},
        {"a ninth key", with([](Json &f) { f["extra"] = 1; }), malformed},
        {"a missing key", with([](Json &f) { f.erase("device_key"); }), malformed},
        {"another key in place of one", with([](Json &f) {
             // One key goes and another comes, so the count is still eight and only a check of the
             // names can refuse it.
             f.erase("device_key");
             f["device"] = 1;
         }), malformed},
        {"a network id with a slash", with([](Json &f) { f["network"] = "net/1"; }), malformed},
        {"a numeric target", with([](Json &f) { f["target"] = 7; }), malformed},
        {"version 2", with([](Json &f) { f["version"] = 2; }), damaged},
        {"expiry now", with([](Json &f) { f["expires"] = now; }), damaged},
        {"expiry beyond 11 minutes", with([](Json &f) { f["expires"] = now + 661; }), damaged},
        {"a decimal expiry", with([](Json &f) { f["expires"] = double(now + 60); }), damaged},
        {"an upper-case id", with([&computer](Json &f) { f["id"] = computer.id.toUpper(); }), damaged},
        {"a secret of 31 bytes", with([](Json &f) { f["secret"] = base64Encode(randomBytes(31)); }), damaged},
        {"a secret of 33 bytes", with([](Json &f) { f["secret"] = base64Encode(randomBytes(33)); }), damaged},
        {"a numeric secret", with([](Json &f) { f["secret"] = 7; }), damaged},
        {"an owner key in base64url", with([](Json &f) { f["owner_key"] = "-_" + std::string(42, 'A'); }), damaged},
    };
    for (const auto &c : cases)
        EXPECT_EQ(failureMessage([&] { parsePairingLink(c.link, now); }), c.failure) << c.name;

    // The other side of the limit: 660 seconds, exactly 11 minutes, is accepted, while 661 is
    // refused above. At the lower end an expiry equal to the current time is already too late.
    EXPECT_NO_THROW(parsePairingLink(with([](Json &f) { f["expires"] = now + 660; }), now));
}

TEST(PairingPacket, MacCoversTheBodyTextWithTheDecodedSecret)
{
    const InvitingComputer computer;
    const QString body = base64Encode("{\"kind\":\"pair-request\"}");
    const Json packet = pairPacket(computer.secret, body);
    EXPECT_EQ(packet.at("body"), Json(body));
    // The MAC is taken over the base64 text of the body, not over the JSON inside, and its key is
    // the decoded secret. Using the secret's text as the key would give another MAC.
    EXPECT_EQ(packet.at("mac").get<QString>(), base64Encode(hmacSha256(base64Decode(computer.secret), body.toUtf8())));
}

TEST(PairingPacket, BodiesDecodeToObjectsOnly)
{
    EXPECT_EQ(decodeRecordBody(Json{{"body", base64Encode("{\"a\":1}")}}), Json({{"a", 1}}));
    // The first three bad bodies fail while decoding: no base64, JSON cut short, and bytes that
    // are not UTF-8. The last three are readable but have the wrong type at one level: the decoded
    // value, the body, the record itself.
    EXPECT_THROW(decodeRecordBody(Json{{"body", "not base64!"}}), ValidationFailure);
    EXPECT_THROW(decodeRecordBody(Json{{"body", base64Encode("{\"a\":")}}), ValidationFailure);
    EXPECT_THROW(decodeRecordBody(Json{{"body", base64Encode("\xff\xfe")}}), ValidationFailure);
    EXPECT_THROW(decodeRecordBody(Json{{"body", base64Encode("[1]")}}), PairingTypeFailure);
    EXPECT_THROW(decodeRecordBody(Json{{"body", 5}}), PairingTypeFailure);
    EXPECT_THROW(decodeRecordBody(Json("text")), PairingTypeFailure);
}

TEST(PairingPacket, FieldsAreReadOnlyWhenPresentWithTheirType)
{
    const Json record{{"text", "a"}, {"number", 7}, {"empty", nullptr}};
    EXPECT_EQ(recordText(record, "text"), QStringLiteral("a"));
    EXPECT_EQ(recordInteger(record, "number"), 7);
    // A null value is treated like a missing key, and a number is not turned into text.
    for (const std::string_view key : {"number", "empty", "missing"})
        EXPECT_THROW(recordText(record, key), PairingTypeFailure) << key;
    for (const std::string_view key : {"text", "empty", "missing"})
        EXPECT_THROW(recordInteger(record, key), PairingTypeFailure) << key;
    // An array is no record, even when it contains the key's name as an element.
    EXPECT_THROW(recordText(Json::array({"text"}), "text"), PairingTypeFailure);
}

} // namespace
} // namespace brevanta
