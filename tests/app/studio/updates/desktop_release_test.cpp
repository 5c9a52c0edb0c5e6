/*
 * Checks how a desktop release manifest is verified: its size and shape, then the signature over
 * the payload bytes, then the rules for the payload itself. Most cases start from one valid
 * payload, change a single thing, sign the result and compare the refusal's text, so a case shows
 * which rule answered and not merely that something failed. The clock value, base address, role
 * and key are passed in, which keeps the outcomes independent of the machine. The list of allowed
 * file paths is tested on its own at the end.
 */
#include "app/studio/updates/desktop_release.h"

#include "app/common/failures.h"
#include "tests/support/app/release_signer.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace brevanta {
namespace {

const QString passed = QStringLiteral("passed");
// Stands for a failure other than a ValidationFailure, whose wording the tests do not depend on.
const QString typeFailure = QStringLiteral("type failure");
const QString incompatible = QStringLiteral("Обновление несовместимо или срок публикации истёк");
const QString unsafe = QStringLiteral("Небезопасный состав обновления");
const QString incomplete = QStringLiteral("Неполный пакет приложения");
const QString fileCount = QStringLiteral("Неверный состав обновления");
const QString badSignature = QStringLiteral("Подпись обновления не подтверждена");

const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Verification gets this moment as an argument, so the expiry cases can sit exactly one second
// apart.
const std::int64_t nowSeconds = 1'800'000'000;

class DesktopReleaseTest : public ::testing::Test
{
protected:
    static test::ReleaseSigner &signer()
    {
        // One key for the whole suite: making a 3072-bit key takes a noticeable moment.
        static test::ReleaseSigner made;
        return made;
    }

    // The valid starting point for the cases. The address has to repeat the digest and lie under
    // the base address given to the verifier, so a case that changes one of them alone is refused.
    // The "notes" key is not among the rules and shows that extra keys survive.
    static Json payload()
    {
        return Json{{"schema", 1},
                    {"platform", "linux"},
                    {"arch", "x64"},
                    {"role", "host"},
                    {"build", 190},
                    {"min_build", 170},
                    {"expires", nowSeconds + 3600},
                    {"version", "0.28.0"},
                    {"sha256", digest},
                    {"size", 1000},
                    {"url", "https://updates.example/kelvaro/api/desktop-updates/artifacts/" + digest + ".zip"},
                    {"files", {{"brevanta", {{"size", 10}, {"sha256", digest}}}, {"lib/libcore.so", {{"size", 5}, {"sha256", digest}}}}},
                    {"notes", "travels on"}};
    }

    // What verifying `manifest` gives: "passed", a refusal's own text, or "type failure".
    static QString outcome(const QString &manifest, const QString &baseText = QStringLiteral("https://updates.example/kelvaro/"))
    {
        try {
            verifyDesktopRelease(manifest, QUrl(baseText), QDateTime::fromSecsSinceEpoch(nowSeconds, QTimeZone::utc()),
                                 QStringLiteral("host"), signer().publicKey());
            return passed;
        } catch (const ValidationFailure &refused) {
            return refused.message();
        } catch (const Failure &) {
            return typeFailure;
        }
    }

    static QString outcome(const std::function<void(Json &)> &change)
    {
        // The change is made before signing, so the signature is valid and the refusal comes from
        // the payload rules.
        Json changed = payload();
        change(changed);
        return outcome(signer().manifest(changed));
    }
};

TEST_F(DesktopReleaseTest, AVerifiedReleaseReadsItsPayloadAndKeepsTheOtherKeys)
{
    const DesktopRelease release = verifyDesktopRelease(signer().manifest(payload()), QUrl(QStringLiteral("https://updates.example/kelvaro/")),
                                                        QDateTime::fromSecsSinceEpoch(nowSeconds, QTimeZone::utc()),
                                                        QStringLiteral("host"), signer().publicKey());
    EXPECT_EQ(release.build(), 190);
    EXPECT_EQ(release.version(), QStringLiteral("0.28.0"));
    EXPECT_EQ(release.sha(), QString::fromStdString(digest));
    EXPECT_EQ(release.size(), 1000);
    EXPECT_EQ(release.url().path(), QString::fromStdString("/kelvaro/api/desktop-updates/artifacts/" + digest + ".zip"));
    EXPECT_EQ(release.payload().at("notes"), "travels on");
}

TEST_F(DesktopReleaseTest, OnlyTheExactSignedBytesUnderThePublishersKeyVerify)
{
    const QByteArray bytes = QByteArray::fromStdString(payload().dump());
    QByteArray sameMeaning = bytes;
    // The same JSON value with one more space: a verifier that parsed and wrote the payload again
    // before checking would wrongly accept it.
    sameMeaning.replace("\"schema\":1", "\"schema\": 1");
    EXPECT_EQ(outcome(signer().manifest(sameMeaning, bytes)), badSignature);

    const auto under = [&](QByteArrayView key) {
        try {
            verifyDesktopRelease(signer().manifest(payload()), QUrl(QStringLiteral("https://updates.example/kelvaro/")),
                                 QDateTime::fromSecsSinceEpoch(nowSeconds, QTimeZone::utc()), QStringLiteral("host"), key);
            return passed;
        } catch (const Failure &refused) {
            return refused.message();
        }
    };
    // The build names no key: nothing verifies.
    EXPECT_EQ(under(desktopPublisherKey()), badSignature);
    EXPECT_EQ(under(QByteArrayView("not a key")), badSignature);
    const test::ReleaseSigner shortKey(2048);
    EXPECT_EQ(under(shortKey.publicKey()), badSignature);
}

TEST_F(DesktopReleaseTest, TheManifestItselfIsCheckedBeforeTheSignature)
{
    // 2 MiB is 2'097'152, so this text is one character too long. It is all spaces, yet the size
    // refusal is expected, which shows that the length is checked before parsing.
    EXPECT_EQ(outcome(QString(2'097'153, QLatin1Char(' '))), QStringLiteral("Слишком большой манифест"));
    // Broken JSON is refused with the parser's own text, which is left open here; it just must not
    // be mistaken for a value of the wrong type.
    EXPECT_NE(outcome(QStringLiteral("{")), passed);
    EXPECT_NE(outcome(QStringLiteral("{")), typeFailure);
    // Well-formed JSON of the wrong shape, in contrast to the broken text above.
    EXPECT_EQ(outcome(QStringLiteral("[]")), typeFailure);
    EXPECT_EQ(outcome(QStringLiteral(R"({"payload": 5, "signature": "AA=="})")), typeFailure);
    // Base64 that does not decode is the decoder's own refusal.
    const QString undecodable = outcome(QStringLiteral(R"({"payload": "***", "signature": "AA=="})"));
    EXPECT_NE(undecodable, passed);
    EXPECT_NE(undecodable, typeFailure);
}

TEST_F(DesktopReleaseTest, EveryPayloadRuleHasItsBoundary)
{
    const std::string url = "https://updates.example/kelvaro/api/desktop-updates/artifacts/" + digest + ".zip";
    std::string upper = digest;
    // Changes the letters a to f alone; the value of the digest stays the same, so the cases with
    // it test spelling.
    for (char &c : upper)
        c = char(std::toupper(c));
    // Equality is allowed for build (180 passes, 179 fails) and for size (300 MiB is 314'572'800),
    // but not for expires, where the current second is already too late. Fields also differ in how
    // a wrong type is reported: build as text is "incompatible", while version or url as a number
    // is a type failure. In the last row 734'003'200 bytes are exactly 700 MiB, and the 15 bytes
    // of the two other files push the sum over the limit.
    const struct
    {
        const char *name;
        // The lambdas hold url and upper by reference, so they must run inside this test, as the
        // loop below does.
        std::function<void(Json &)> change;
        QString expected;
    } cases[] = {
        {"build 180", [](Json &p) { p["build"] = 180; }, passed},
        {"build 179", [](Json &p) { p["build"] = 179; }, incompatible},
        {"min_build 181", [](Json &p) { p["min_build"] = 181; }, incompatible},
        {"build as text", [](Json &p) { p["build"] = "190"; }, incompatible},
        {"expires a second later", [](Json &p) { p["expires"] = nowSeconds + 1; }, passed},
        {"expires now", [](Json &p) { p["expires"] = nowSeconds; }, incompatible},
        {"another role", [](Json &p) { p["role"] = "control"; }, incompatible},
        {"schema 2", [](Json &p) { p["schema"] = 2; }, incompatible},
        {"two-part version", [](Json &p) { p["version"] = "0.28"; }, incompatible},
        {"version and a line feed", [](Json &p) { p["version"] = "0.28.0\n"; }, incompatible},
        {"digest and a line feed", [&](Json &p) { p["sha256"] = digest + "\n"; }, incompatible},
        {"version as a number", [](Json &p) { p["version"] = 28; }, typeFailure},
        {"upper-case digest", [&](Json &p) { p["sha256"] = upper; }, incompatible},
        {"size 300 MiB", [](Json &p) { p["size"] = 314'572'800; }, passed},
        {"size 300 MiB and a byte", [](Json &p) { p["size"] = 314'572'801; }, incompatible},
        {"size 0", [](Json &p) { p["size"] = 0; }, incompatible},
        {"size as a decimal", [](Json &p) { p["size"] = 1000.5; }, typeFailure},
        {"url on another port", [&](Json &p) { p["url"] = "https://updates.example:8443/kelvaro/api/desktop-updates/artifacts/" + digest + ".zip"; }, incompatible},
        {"url with a query", [&](Json &p) { p["url"] = url + "?x=1"; }, incompatible},
        {"url with the digest in capitals", [&](Json &p) { p["url"] = "https://updates.example/kelvaro/api/desktop-updates/artifacts/" + upper + ".zip"; }, incompatible},
        {"url with user information", [&](Json &p) { p["url"] = "https://me@updates.example/kelvaro/api/desktop-updates/artifacts/" + digest + ".zip"; }, incompatible},
        {"url on the default port named", [&](Json &p) { p["url"] = "https://updates.example:443/kelvaro/api/desktop-updates/artifacts/" + digest + ".zip"; }, passed},
        {"url as a number", [](Json &p) { p["url"] = 7; }, typeFailure},
        {"url that does not parse", [](Json &p) { p["url"] = "https://updates.example:99999/x"; }, QStringLiteral("Некорректный адрес сети")},
        {"files as a list", [](Json &p) { p["files"] = Json::array(); }, typeFailure},
        {"no files", [](Json &p) { p["files"] = Json::object(); }, fileCount},
        {"a file entry as text", [](Json &p) { p["files"]["lib/a.so"] = "x"; }, typeFailure},
        {"a file in a dot folder", [&](Json &p) { p["files"]["lib/../a.so"] = {{"size", 1}, {"sha256", digest}}; }, unsafe},
        {"a file of negative size", [&](Json &p) { p["files"]["lib/a.so"] = {{"size", -1}, {"sha256", digest}}; }, unsafe},
        {"a file with a short digest", [](Json &p) { p["files"]["lib/a.so"] = {{"size", 1}, {"sha256", "abc"}}; }, unsafe},
        {"no brevanta", [](Json &p) { p["files"].erase("brevanta"); }, incomplete},
        {"files over 700 MiB", [&](Json &p) { p["files"]["lib/big.so"] = {{"size", 734'003'200}, {"sha256", digest}}; }, incomplete},
    };
    for (const auto &row : cases)
        EXPECT_EQ(outcome(row.change), row.expected) << row.name;
    // The base changes to http while the payload keeps its https address; the release is refused
    // as incompatible.
    EXPECT_EQ(outcome(signer().manifest(payload()), QStringLiteral("http://updates.example/kelvaro/")), incompatible);
}

TEST_F(DesktopReleaseTest, AFileListMayHoldFourThousandEntries)
{
    // The count includes brevanta, which has to be present, so the loop starts at 1: 4000 means
    // brevanta and 3999 parts. One byte for each file keeps the sum far below the size limit,
    // leaving the number of entries to decide.
    const auto withFiles = [&](int count) {
        return outcome([&](Json &p) {
            Json files = {{"brevanta", {{"size", 1}, {"sha256", digest}}}};
            for (int index = 1; index < count; ++index)
                files["lib/part-" + std::to_string(index) + ".so"] = {{"size", 1}, {"sha256", digest}};
            p["files"] = files;
        });
    };
    EXPECT_EQ(withFiles(4000), passed);
    EXPECT_EQ(withFiles(4001), fileCount);
}

TEST(SafeUpdatePathTest, OnlyTheAllowListPasses)
{
    // A library at the top level passes, but not under bin/ and not with a capital extension. Dot
    // parts, empty parts, colons, backslashes and line feeds are refused even under the allowed
    // lib/ folder. The last two rows set the length limit: "lib/" and 236 letters make 240
    // characters and pass, one more is refused.
    const struct
    {
        QString path;
        bool safe;
    } cases[] = {
        {QStringLiteral("brevanta"), true},
        {QStringLiteral("data/app.so"), true},
        {QStringLiteral("lib/x86/libcore.so"), true},
        {QStringLiteral("data/flutter_assets/fonts/a.ttf"), true},
        {QStringLiteral("runtime.dll"), true},
        {QStringLiteral("lib/./a.so"), false},
        {QStringLiteral("lib/../a.so"), false},
        {QStringLiteral("lib//a.so"), false},
        {QStringLiteral("lib/a:b.so"), false},
        {QStringLiteral("lib\\a.so"), false},
        {QStringLiteral("lib/a\n.so"), false},
        {QStringLiteral("bin/runtime.dll"), false},
        {QStringLiteral("runtime.DLL"), false},
        {QStringLiteral("brevanta-helper"), false},
        {QString(), false},
        {QStringLiteral("lib/") + QString(236, QLatin1Char('a')), true},
        {QStringLiteral("lib/") + QString(237, QLatin1Char('a')), false},
    };
    // Converted to a standard string so that a failure prints the path as text.
    for (const auto &row : cases)
        EXPECT_EQ(safeUpdatePath(row.path), row.safe) << row.path.toStdString();
}

} // namespace
} // namespace brevanta
