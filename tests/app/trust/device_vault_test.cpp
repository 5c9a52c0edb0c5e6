/*
 * Exercises DeviceVault on real profile folders, with a broker that serves the vault slots or
 * plays back scripted replies. The constructor's last argument picks the kind of profile: false
 * for a control, which keeps its own seed in a broker slot, true for a computer, whose signing key
 * is the broker's. alias() sets up installation-profile.json and, for a control, the seed;
 * keyAccepted() then records that a relay took the key. State, signing and exclusive actions build
 * on that alias and profile. Setup is remembered per process for a profile and base, so broker
 * start, file writes and vault calls must keep their order.
 */
#include "app/trust/device_vault.h"

#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/ed25519.h"
#include "app/common/private_files.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/provisioned_broker.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/scripted_broker.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::failureMessage;
using test::qpath;
using test::runTask;

// This exact text, trailing slash included, goes into the alias hash, so another spelling of the
// address would give another alias and another seed slot.
const QString base = QStringLiteral("https://relay.example/kelvaro/");

fs::path installationFile(const QString &profile)
{
    return fs::path(profile.toStdString()) / "installation-profile.json";
}

// Reads the disk anew on each call, so a value taken earlier can be compared with the file after a
// later step.
Json installationOf(const QString &profile)
{
    return Json::parse(test::readText(installationFile(profile)));
}

// Works out the expected alias apart from the vault: the prefix, then the hash of base, "|" and
// id. The prefix has 19 characters and a SHA-256 in hex has 64, which gives the 83 checked below.
QString aliasOf(const QString &id)
{
    return QStringLiteral("orvendal-device-v1-") + sha256Hex((base + u'|' + id).toUtf8());
}

// Created as a local in the tests rather than through TEST_F. The broker answers only after
// serve(), so a test can first look at what a vault does without one.
struct Vaults : test::ProvisionedBroker
{
    // The base class is constructed before this member, so security() can already be called here.
    LinuxSecurityIngress broker{qpath(security())};

    // The raw content of a vault slot, as the broker holds it.
    Json slot(const QString &name) const
    {
        // A slot that was never written comes back as JSON null, not as an empty text. at() throws
        // if the reply has no value, so a refused read cannot pass for an empty slot.
        return runTask(broker.sessionCall(Json{{"op", "vault.read"}, {"key", name}})).at("value");
    }
    // The broker's key for a control's seed is whatever the store's slot() makes of the name;
    // asking the store keeps this read on the slot the vault uses.
    Json seedSlot(const QString &alias) const
    {
        return slot(LinuxDeviceStore(qpath(security()), false).slot(alias + ".seed"));
    }
};

TEST(DeviceVault, ControlProfileCreatesItsInstallationThenItsSeedAndIsReadyOnceARelayAcceptsIt)
{
    Vaults f;
    const QString profile = f.profile("control");

    // Without a broker the seed cannot be kept: the installation stays in its first phase.
    EXPECT_NE(failureMessage([&] { runTask(DeviceVault(profile, base, false).alias()); }), QString());
    // The failed call must already have written the file: the id is fixed before the seed is
    // stored, so a later attempt continues with the same id and reaches the same alias.
    const Json created = installationOf(profile);
    EXPECT_EQ(created.at("phase"), "creating");
    const QString id = QString::fromStdString(created.at("id").get<std::string>());
    EXPECT_EQ(id.size(), 32);

    // From here the seed can be stored, and the second attempt completes the installation that the
    // first one left behind.
    f.serve();
    const QString alias = runTask(DeviceVault(profile, base, false).alias());
    EXPECT_EQ(alias, aliasOf(id));
    EXPECT_EQ(alias.size(), 83);
    // A seed is 32 bytes in base64 without padding: 256 bits at 6 bits a character need 43
    // characters, where padding would make it 44.
    EXPECT_EQ(f.seedSlot(alias).get<std::string>().size(), 43u);
    EXPECT_EQ(installationOf(profile), (Json{{"id", id}, {"phase", "creating"}})) << "no relay has seen the key yet";

    // Set up once per process: a new vault of the same profile and base asks nothing more.
    f.stop();
    EXPECT_EQ(runTask(DeviceVault(profile, base, false).alias()), alias);

    // The broker is stopped by now and this is a new vault object, so recording the acceptance
    // rests on the profile file and what the process remembers, not on a broker request.
    DeviceVault(profile, base, false).keyAccepted();
    EXPECT_EQ(installationOf(profile), (Json{{"id", id}, {"phase", "ready"}, {"accepted", {alias}}}));
    // No temporary file may stay beside the profile once the new phase is written.
    EXPECT_FALSE(pathExists(qpath(installationFile(profile)) + ".tmp"));
}

// A key no relay accepted (a sign-in at a wrong address) binds nothing: another base gets its own
// key, and the first one stays. A key a relay accepted binds its own base only: a signed-out
// profile moved to another base gets a key of its own there.
TEST(DeviceVault, ControlProfileMakesAKeyForEachBaseWhoseKeyNoRelayAccepted)
{
    Vaults f;
    f.serve();
    const QString profile = f.profile("control");
    const QString wrong = QStringLiteral("https://127.0.0.1:1/elsewhere/");
    const QString wrongAlias = runTask(DeviceVault(profile, wrong, false).alias());
    // Kept to show later that making a key for another base leaves this slot untouched.
    const Json wrongSeed = f.seedSlot(wrongAlias);

    // The installation id is unchanged; only the base differs, and that alone changes the hash and
    // so the alias and the slot.
    const QString alias = runTask(DeviceVault(profile, base, false).alias());
    EXPECT_NE(alias, wrongAlias);
    EXPECT_EQ(f.seedSlot(alias).get<std::string>().size(), 43u);
    EXPECT_EQ(f.seedSlot(wrongAlias), wrongSeed) << "a key once made is never discarded";

    DeviceVault(profile, base, false).keyAccepted();
    EXPECT_EQ(installationOf(profile).at("phase"), "ready");
    const QString third = QStringLiteral("https://127.0.0.1:2/third/");
    // The phase is already "ready", yet a missing seed is no loss here: this base's alias is not
    // among the accepted ones, so a new key may be made.
    const QString thirdAlias = runTask(DeviceVault(profile, third, false).alias());
    EXPECT_EQ(f.seedSlot(thirdAlias).get<std::string>().size(), 43u);
    DeviceVault(profile, third, false).keyAccepted();
    // Acceptances are appended in the order they came. The alias of the wrong address is absent
    // because keyAccepted() was never called for it.
    EXPECT_EQ(installationOf(profile).at("accepted"), (Json{alias, thirdAlias}));
    EXPECT_EQ(runTask(DeviceVault(profile, base, false).alias()), alias) << "the accepted key still serves its base";
}

TEST(DeviceVault, ComputerProfileWritesItsInstallationOnceAndNeverASeed)
{
    Vaults f;
    const QString profile = f.profile("studio");
    const DeviceVault vault(profile, base, true);

    // Succeeds with no broker running, because a computer's alias needs only the installation file
    // and no seed.
    const QString alias = runTask(vault.alias());
    const Json installation = installationOf(profile);
    EXPECT_EQ(installation.at("phase"), "creating");
    EXPECT_EQ(alias, aliasOf(QString::fromStdString(installation.at("id").get<std::string>())));

    f.serve();
    runTask(vault.save(Json{{"session", "s"}}));
    EXPECT_EQ(runTask(vault.state()), (Json{{"session", "s"}}));
    // The state is stored as compact JSON text inside a string value, here under the plain name
    // alias + ".state" without the store's slot().
    EXPECT_EQ(f.slot(alias + ".state"), R"({"session":"s"})");
    EXPECT_TRUE(f.seedSlot(alias).is_null());
    vault.keyAccepted();
    EXPECT_EQ(installationOf(profile), installation) << "a computer's installation keeps its phase";
}

TEST(DeviceVault, RefusesAnInstallationFileItCannotTrust)
{
    struct Case
    {
        const char *name;
        std::string content; // empty: a symbolic link to a regular file; "/": a directory
        const char *message;
    };
    // A valid id has 32 characters, and the id cases each break one rule. The one with a plus is
    // 31 letters and the sign, so its length is right and only the character can be refused.
    const std::string valid(32, 'a');
    const Case cases[] = {
        {"symbolic link", "", "Профиль устройства требует проверки"},
        {"directory", "/", "Профиль устройства требует проверки"},
        {"id of 31 characters", R"({"id":")" + std::string(31, 'a') + R"(","phase":"creating"})",
         "Некорректный профиль установки"},
        {"id of 33 characters", R"({"id":")" + std::string(33, 'a') + R"(","phase":"creating"})",
         "Некорректный профиль установки"},
        {"id with a plus", R"({"id":")" + std::string(31, 'a') + R"(+","phase":"creating"})",
         "Некорректный профиль установки"},
        {"id not a text", R"({"id":7})", "Некорректный профиль установки"},
        {"not an object", "[\"" + valid + "\"]", "Некорректный профиль установки"},
    };
    for (const Case &c : cases) {
        test::TempDir temp;
        const fs::path file = temp / "installation-profile.json";
        if (c.content.empty()) {
            // The link's target is a valid installation, so the refusal can come only from the
            // file being a link.
            test::writeText(temp / "real.json", R"({"id":")" + valid + R"(","phase":"creating"})");
            fs::create_symlink(temp / "real.json", file);
        } else if (c.content == "/") {
            fs::create_directory(file);
        } else {
            test::writeText(file, c.content);
        }
        // A computer profile is used because its alias needs no broker; the failure then comes
        // from the file and not from a missing service.
        EXPECT_EQ(failureMessage([&] { runTask(DeviceVault(qpath(temp.path()), base, true).alias()); }), c.message)
            << c.name;
    }
}

TEST(DeviceVault, KeepsOtherKeysOfTheInstallationFileWhenItBecomesReady)
{
    Vaults f;
    f.serve();
    const QString profile = f.profile("control");
    const std::string id(32, 'Q');
    // Two foreign keys surround the known ones, so both their values and their places can be
    // checked after the rewrite.
    test::writeText(installationFile(profile), R"({"note":1,"id":")" + id + R"(","phase":"creating","x":[true]})");

    const DeviceVault vault(profile, base, false);
    // Puts the seed in place first, as in a real start, before the key is reported as accepted.
    runTask(vault.alias());
    vault.keyAccepted();
    // Compares raw text rather than parsed JSON, which shows the order too: "phase" changes where
    // it stands, "note" and "x" stay in place, and "accepted" is added at the end.
    EXPECT_EQ(test::readText(installationFile(profile)), R"({"note":1,"id":")" + id + R"(","phase":"ready","x":[true],"accepted":[")"
                                                             + aliasOf(QString::fromStdString(id)).toStdString() + R"("]})");
}

TEST(DeviceVault, ControlProfileWithoutItsSeedOrWithABrokenOneIsRefused)
{
    Vaults f;
    f.serve();
    // The profiles below share this id, so with the same base they share one alias and one seed
    // slot.
    const std::string id(32, 'b');
    const QString alias = aliasOf(QString::fromStdString(id));
    const LinuxDeviceStore store(qpath(f.security()), false);
    // Ready before the accepted keys were listed, or with this base's key among them.
    for (const std::string &accepted : {std::string(), ",\"accepted\":[\"" + alias.toStdString() + "\"]"}) {
        SCOPED_TRACE(accepted);
        const QString profile = f.profile(accepted.empty() ? "ready-without-seed" : "accepted-without-seed");
        // Either form says that a relay may already know this base's key, so an empty slot means
        // the key was lost. A ready file whose list names only other bases would get a new key
        // instead.
        test::writeText(installationFile(profile), R"({"id":")" + id + R"(","phase":"ready")" + accepted + "}");
        EXPECT_EQ(failureMessage([&] { runTask(DeviceVault(profile, base, false).alias()); }),
                  "Защищённый ключ устройства недоступен. Требуется восстановление владельцем");
        EXPECT_TRUE(f.seedSlot(alias).is_null()) << "a lost key is never replaced by a new one";
    }
    // The first value has 7 characters where a seed has 43; the second contains a space and "!",
    // which base64 does not use.
    for (const QString &broken : {QStringLiteral("c2hvcnQ"), QStringLiteral("not base64!")}) {
        // Written before the vault first looks, so setup finds a seed that is present but unusable
        // and must refuse it rather than make another.
        runTask(store.write(alias + ".seed", broken));
        const QString profile = f.profile("broken-seed");
        test::writeText(installationFile(profile), R"({"id":")" + id + R"(","phase":"creating"})");
        EXPECT_EQ(failureMessage([&] { runTask(DeviceVault(profile, base, false).alias()); }),
                  "Защищённый ключ повреждён");
        EXPECT_EQ(installationOf(profile).at("phase"), "creating");
    }
}

TEST(DeviceVault, ConcurrentFirstCallsShareOneInitialisation)
{
    test::TempDir temp;
    fs::create_directory(temp / "security-v1");
    fs::create_directory(temp / "control");
    // Answers every request alike: an empty seed slot to a read, success to a write.
    test::ScriptedBroker broker(qpath(temp / "security-v1"), {R"({"allowed":true,"value":null})" "\n"});
    const QString profile = qpath(temp / "control");

    // A QCoro task starts running when it is created, so the first setup is already under way when
    // the second vault object asks for the same profile and base.
    QCoro::Task<QString> first = DeviceVault(profile, base, false).alias();
    QCoro::Task<QString> second = DeviceVault(profile, base, false).alias();
    EXPECT_EQ(runTask(std::move(first)), runTask(std::move(second)));
    // Had each call done its own setup, there would be two reads and two writes, so four
    // connections.
    EXPECT_EQ(broker.connections(), 2) << "one read and one write of the seed";
    EXPECT_EQ(installationOf(profile).at("phase"), "creating");
}

TEST(DeviceVault, StateMapRoundTripsAndEndingALoginKeepsEverythingButTheSession)
{
    Vaults f;
    f.serve();
    const DeviceVault vault(f.profile("control"), base, false);
    // A state that was never saved reads as an empty object, so callers need no special case for a
    // new profile.
    EXPECT_EQ(runTask(vault.state()), Json::object());

    // The keys are deliberately not in alphabetical order, so comparing the dumped text would
    // reveal any sorting on the way.
    const Json state{{"session", {{"token", "t"}}}, {"peer_grants", {{"net1|dev2", "g"}}}, {"n", 3}};
    runTask(vault.save(state));
    EXPECT_EQ(runTask(vault.state()).dump(), state.dump()) << "keys keep their order";

    runTask(vault.endLogin());
    EXPECT_EQ(runTask(vault.state()), (Json{{"peer_grants", {{"net1|dev2", "g"}}}, {"n", 3}}));

    const Json renewing{{"pending", {{"id", 1}}}, {"session", "s"}};
    // save() replaces the whole map: the grants and "n" from before are gone in the final
    // comparison.
    runTask(vault.save(renewing));
    // With "pending" present the login may not be ended, and the refusal must leave both that
    // entry and the session as they were.
    EXPECT_EQ(failureMessage([&] { runTask(vault.endLogin()); }), "Сначала проверьте результат обновления входа");
    EXPECT_EQ(runTask(vault.state()), renewing);
}

TEST(DeviceVault, ControlProfileSignsWithItsOwnKey)
{
    Vaults f;
    f.serve();
    const DeviceVault vault(f.profile("control"), base, false);
    const QString key = runTask(vault.publicKey());
    EXPECT_EQ(base64Decode(key).size(), 32);

    const Json body{{"kind", "pair-request"}, {"text", "<&>?"}};
    const Json record = runTask(vault.sign(body));
    // The record carries the goJson text of the body itself, in base64, so a verifier checks those
    // bytes and need not serialise the JSON again.
    EXPECT_EQ(base64Decode(record.at("body").get<QString>()).toStdString(), goJson(body));
    EXPECT_TRUE(DeviceVault::verify(record, key));
    EXPECT_EQ(runTask(DeviceVault(f.profile("control"), base, false).publicKey()), key) << "one key per installation";

    Json tampered = record;
    // Well-formed base64 of a well-formed body, beside the signature of the original one; only the
    // signature check can reject it.
    tampered["body"] = base64Encode(QByteArray::fromStdString(goJson(Json{{"kind", "pair-request"}, {"text", "<>"}})));
    Json unpadded = record;
    // If there were no "=", find() would give npos and substr() the whole text, leaving the case
    // without a difference; the assertion below stops the test then.
    unpadded["body"] = record.at("body").get<std::string>().substr(0, record.at("body").get<std::string>().find('='));
    ASSERT_NE(unpadded["body"], record.at("body")) << "the body's base64 must carry padding for this case";
    // A signature its key holder made of empty text, carried without any body.
    const QByteArray seed(32, 's');
    // The signature is genuine for empty text and for seedKey. A missing body treated as empty
    // would therefore verify, which is why it must be refused before that.
    const Json bodiless{{"signature", base64Encode(ed25519Sign(seed, QByteArray()))}};
    const QString seedKey = base64Encode(ed25519PublicKey(seed));
    for (const auto &[name, candidate, candidateKey] :
         {std::tuple{"tampered body", tampered, key}, std::tuple{"body without padding", unpadded, key},
          std::tuple{"no signature", Json{{"body", record.at("body")}}, key},
          std::tuple{"signature not a text", Json{{"body", record.at("body")}, {"signature", 1}}, key},
          std::tuple{"no body", bodiless, seedKey},
          std::tuple{"another key", record, base64Encode(QByteArray(32, 'k'))},
          std::tuple{"key of 31 bytes", record, base64Encode(QByteArray(31, 'k'))}}) {
        // Malformed records must give false and not an exception, which would end the loop and
        // fail the test.
        EXPECT_FALSE(DeviceVault::verify(candidate, candidateKey)) << name;
    }
}

TEST(DeviceVault, ComputerSignsRememberedContextsThroughItsBroker)
{
    Vaults f;
    const std::string audience = "https://relay.example/kelvaro/";
    // Names the same audience as the context signed below.
    test::writeText(f.security() / "session-origin.json", R"({"audience":")" + audience + R"("})");
    fs::permissions(f.security() / "session-origin.json", fs::perms::owner_read | fs::perms::owner_write);
    f.serve();
    const DeviceVault vault(f.profile("studio"), base, true);
    const QString key = runTask(vault.publicKey());
    // A computer has no seed of its own: its public key is the device_key from the broker's
    // status.
    EXPECT_EQ(key, runTask(f.broker.sessionCall(Json{{"op", "status"}})).at("device_key").get<QString>());

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The context is valid from 5 seconds ago until 30 seconds ahead, so with now at 1000 it runs
    // from 995 to 1030 and the signing has to happen within that time.
    const Json context{{"version", 1},          {"kind", "remembered-session"}, {"purpose", "login"},
                       {"audience", audience},  {"network", "net1"},            {"device", "dev1"},
                       {"request_id", "request-00000001"},                     {"public_key", key},
                       {"nonce", deviceRandom(32)}, {"generation", 0},         {"result_key_hash", sha256Hex({})},
                       {"issued", now - 5},     {"expires", now + 30}};
    const Json proof = runTask(vault.sign(context));
    EXPECT_TRUE(DeviceVault::verify(proof, key));
    EXPECT_EQ(base64Decode(proof.at("body").get<QString>()).toStdString(), goJson(context));

    // Differs from the context just signed in the device alone.
    Json foreign = context;
    foreign["device"] = "dev2";
    EXPECT_EQ(failureMessage([&] { runTask(vault.sign(foreign)); }), "Подпись установки не подтверждена");
}

TEST(DeviceVault, AControlWhoseSeedWasEmptiedAfterItsStartNeitherSignsNorShowsAKey)
{
    Vaults f;
    f.serve();
    const DeviceVault vault(f.profile("control"), base, false);
    const QString alias = runTask(vault.alias());
    // Empties the slot behind the vault's back once its setup is done. Both calls below must read
    // the slot again to notice; a key kept from the setup would still work.
    runTask(LinuxDeviceStore(qpath(f.security()), false).write(alias + ".seed", QString()));

    EXPECT_EQ(failureMessage([&] { runTask(vault.sign(Json{{"kind", "pair-request"}})); }), "Ключ устройства недоступен");
    EXPECT_EQ(failureMessage([&] { runTask(vault.publicKey()); }), "Ключ устройства недоступен");
}

TEST(DeviceVault, AStateThatIsNoObjectIsDamagedNotEmpty)
{
    Vaults f;
    f.serve();
    const DeviceVault vault(f.profile("control"), base, false);
    const QString alias = runTask(vault.alias());
    // Valid JSON but an array. Treating it as an empty state would let the next save() overwrite
    // what was there, so it is reported as damage.
    runTask(LinuxDeviceStore(qpath(f.security()), false).write(alias + ".state", QStringLiteral("[1]")));
    EXPECT_EQ(failureMessage([&] { runTask(vault.state()); }), "Защищённое состояние устройства повреждено");
}

TEST(DeviceVault, BrokerRefusalsAndOldBrokersReachTheCallerAsTheirOwnTexts)
{
    struct Case
    {
        const char *name;
        QByteArray reply;
        // Takes both the vault and the store so that one table can hold all calls; each of the
        // adapters below uses just one of them.
        std::function<void(const DeviceVault &, const LinuxDeviceStore &)> call;
        QString failure;
    };
    const auto publicKey = [](const DeviceVault &vault, const LinuxDeviceStore &) { runTask(vault.publicKey()); };
    const auto read = [](const DeviceVault &, const LinuxDeviceStore &store) { runTask(store.read(QStringLiteral("s"))); };
    const auto write = [](const DeviceVault &, const LinuxDeviceStore &store) {
        runTask(store.write(QStringLiteral("s"), QStringLiteral("v")));
    };
    // The first two replies have a full key and a missing or different protocol; the next two have
    // protocol 1 and a short or missing key. Each status thus has a single reason to be refused.
    const Case cases[] = {
        // With a device key of 32 bytes, so that only the protocol refuses them.
        {"a status without the remembered protocol",
         R"({"allowed":true,"device_key":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})", publicKey,
         QStringLiteral("Обновите службу безопасности Linux")},
        {"a status of another remembered protocol",
         R"({"allowed":true,"device_key":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","remembered_protocol":2})", publicKey,
         QStringLiteral("Обновите службу безопасности Linux")},
        {"a status with a device key of 3 bytes", R"({"allowed":true,"device_key":"a2V5","remembered_protocol":1})",
         publicKey, QStringLiteral("Обновите службу безопасности Linux")},
        {"a status without the device key", R"({"allowed":true,"remembered_protocol":1})", publicKey,
         QStringLiteral("Обновите службу безопасности Linux")},
        {"a refused vault read", R"({"allowed":false,"code":"vault_denied"})", read,
         QStringLiteral("Защищённое хранилище Linux недоступно")},
        {"a vault read whose value is no text", R"({"allowed":true,"value":1})", read,
         QStringLiteral("Защищённое хранилище Linux недоступно")},
        {"a refused vault write", R"({"allowed":false,"code":"vault_denied"})", write,
         QStringLiteral("Защищённая сессия не сохранена")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir temp;
        fs::create_directory(temp / "security-v1");
        fs::create_directory(temp / "studio");
        // A reply is one line, so the newline that ends it is added here instead of in each case.
        test::ScriptedBroker broker(qpath(temp / "security-v1"), {c.reply + "\n"});
        const DeviceVault vault(qpath(temp / "studio"), base, true);
        const LinuxDeviceStore store(qpath(temp / "security-v1"), true);
        EXPECT_EQ(failureMessage([&] { c.call(vault, store); }), c.failure);
    }
}

// A run of an exclusive action that notes its start and its end around a broker request.
QCoro::Task<int> noted(const DeviceVault &vault, std::vector<std::string> &log, int number, bool fails)
{
    log.push_back("start " + std::to_string(number));
    QCoro::Task<Json> reading = vault.state();
    // The wait on the broker gives other tasks a chance to run. Without a queue, "start 2" could
    // be logged before "end 1".
    co_await std::move(reading);
    log.push_back("end " + std::to_string(number));
    if (fails)
        throw Failure(QStringLiteral("действие не удалось"));
    co_return number;
}

TEST(DeviceVault, ExclusiveActionsOfOneProfileRunOneAfterAnotherInCallOrder)
{
    Vaults f;
    f.serve();
    const DeviceVault vault(f.profile("studio"), base, true);
    std::vector<std::string> log;
    QCoro::Task<int> first = vault.exclusive([&] { return noted(vault, log, 1, false); });
    QCoro::Task<int> second = vault.exclusive([&] { return noted(vault, log, 2, true); });
    QCoro::Task<int> third = vault.exclusive([&] { return noted(vault, log, 3, false); });

    // The last task is awaited first, yet it can finish only after the two before it. The second
    // one's failure stays in its own task until that is awaited and does not hold up the third.
    EXPECT_EQ(runTask(std::move(third)), 3);
    EXPECT_EQ(runTask(std::move(first)), 1);
    EXPECT_EQ(failureMessage([&] { runTask(std::move(second)); }), "действие не удалось");
    EXPECT_EQ(log, (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2", "start 3", "end 3"}));
}

// Another process holding the profile's lock until it goes away.
class LockHolder
{
public:
    // Returns only once the child has reported that it holds the lock, so callers need no delay. A
    // separate process is needed because fcntl locks do not conflict within one process.
    explicit LockHolder(const fs::path &lockFile)
    {
        // This pipe carries the child's report to the parent; m_release works the other way and
        // keeps the child waiting.
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(m_release) != 0)
            throw std::runtime_error("pipe failed");
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls between fork and _exit.
            struct flock whole {};
            // The remaining zeroes matter: start 0 and length 0 cover the file from its beginning
            // to its end, however far it grows.
            whole.l_type = F_WRLCK;
            const int fd = ::open(lockFile.c_str(), O_WRONLY | O_CREAT, 0600);
            // F_SETLK fails at once instead of waiting, so a lock held elsewhere is reported as 0
            // and does not hang the constructor.
            const char locked = fd >= 0 && ::fcntl(fd, F_SETLK, &whole) == 0 ? 1 : 0;
            ::write(ready[1], &locked, 1);
            // The child must close its own copy of the write end first; otherwise the read below
            // would never see the end of the pipe when the parent closes its copy.
            char ignored;
            ::close(m_release[1]);
            ::read(m_release[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(m_release[0]);
        // The parent has closed its write end, so a child that dies before reporting makes the
        // read return 0 and not block.
        char locked = 0;
        if (::read(ready[0], &locked, 1) != 1 || !locked)
            throw std::runtime_error("the other process could not take the lock");
        ::close(ready[0]);
    }
    // Closing the pipe ends the child's read and so the child, whose lock the system then drops.
    // Waiting for it means that the lock is free when the destructor returns.
    ~LockHolder()
    {
        ::close(m_release[1]);
        ::waitpid(m_pid, nullptr, 0);
    }

private:
    pid_t m_pid = -1;
    // The parent keeps only the write end, element 1, open while the object lives; the read end is
    // closed in the constructor.
    int m_release[2] = {-1, -1};
};

TEST(DeviceVault, AnotherProcessHoldingTheLockMakesExclusiveFailAtOnce)
{
    Vaults f;
    f.serve();
    const QString profile = f.profile("studio");
    const DeviceVault vault(profile, base, true);
    int calls = 0;
    // Counts its runs, so a refused exclusive() can be shown never to have started the action.
    const auto action = [&calls]() -> QCoro::Task<int> { co_return ++calls; };
    {
        // Lives only to the end of this block, so the later call finds the lock free.
        const LockHolder other(fs::path(profile.toStdString()) / ".remembered-session.lock");
        EXPECT_THROW(runTask(vault.exclusive(action)), FileFailure);
        EXPECT_EQ(calls, 0);
    }
    EXPECT_EQ(runTask(vault.exclusive(action)), 1) << "the failure did not stall the queue";
}

TEST(DeviceVault, ExclusiveRefusesALockFileThatIsNoRegularFile)
{
    Vaults f;
    const QString profile = f.profile("studio");
    const fs::path lock = fs::path(profile.toStdString()) / ".remembered-session.lock";
    // A regular file as the link's target, so that following the link would succeed and only a
    // check of the link itself refuses it.
    test::writeText(f.data() / "elsewhere", "");
    const DeviceVault vault(profile, base, true);
    int calls = 0;
    const auto action = [&calls]() -> QCoro::Task<int> { co_return ++calls; };

    fs::create_symlink(f.data() / "elsewhere", lock);
    EXPECT_EQ(failureMessage([&] { runTask(vault.exclusive(action)); }), "Блокировка профиля требует проверки");
    // Removes the link and not the file it points to, which frees the name for the directory.
    fs::remove(lock);
    fs::create_directory(lock);
    EXPECT_EQ(failureMessage([&] { runTask(vault.exclusive(action)); }), "Блокировка профиля требует проверки");
    fs::remove(lock);
    EXPECT_EQ(calls, 0);

    // With nothing at that name, exclusive() creates the lock file itself. No broker is served
    // here, as neither the lock nor the action needs one.
    EXPECT_EQ(runTask(vault.exclusive(action)), 1);
    // symlink_status() does not follow links, so this holds only for a real file at that name.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));

    // A profile folder that is gone: the lock names the file and the system's reason.
    const fs::path gone = f.data() / "gone";
    const DeviceVault without(qpath(gone), base, true);
    EXPECT_EQ(failureMessage([&] { runTask(without.exclusive(action)); }),
              QStringLiteral("Не удалось заблокировать %1: %2")
                  .arg(qpath(gone / ".remembered-session.lock"), QString::fromLocal8Bit(std::strerror(ENOENT))));
    // Still 1 from the successful run: without a lock the action must not start.
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace brevanta
