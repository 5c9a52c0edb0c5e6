/*
 * Runs the update service from the check through the download to the handover, against a loopback
 * server and a fake systemd-run. The steps depend on each other: check() finds a signed release,
 * download() puts its proven archive into the cache, and install() proves the archive again,
 * writes a request folder, names it in active.json and starts the separate unit. Tests mostly
 * build a new service for each step, so what links the steps is the files in the temporary folder.
 * The manual clock decides folder names, expiry and delayed replies, and files in run-state steer
 * the fake and hold what it recorded. The card is tested for being closed in the middle of a step.
 */
#include "app/studio/updates/desktop_update_service.h"

#include "app/studio/updates/desktop_updates_card.h"
#include "app/studio/updates/desktop_updates_card_model.h"

#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/programs.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/release_signer.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace brevanta {
namespace {

namespace fs = std::filesystem;

// Kept in seconds, as the manifest has it; the clock takes milliseconds, and the install folder
// and unit names carry microseconds.
constexpr std::int64_t updateNowSeconds = 1'800'000'000;
// All five are copied into the install folder on handover, the Windows script included, although
// the unit starts apply_linux.py.
const QStringList scriptNames{QStringLiteral("apply_linux.py"), QStringLiteral("guarded_desktop_update.py"),
                              QStringLiteral("update_idle.py"), QStringLiteral("update_transaction.py"),
                              QStringLiteral("apply_windows.ps1")};

// A computer's profile beside the update cache, an update server on loopback, and systemd-run
// replaced by a fake that records what it was asked.
class DesktopUpdateServiceTest : public ::testing::Test
{
protected:
    DesktopUpdateServiceTest()
    {
        // The server uses the test's own certificate authority, which this process has to trust
        // before the first request.
        relay.authority().trustInThisProcess();
        fs::create_directories(data / "studio");
        fs::create_directories(data / "scripts");
        fs::create_directories(data / "run-state");
        for (const QString &name : scriptNames)
            test::writeText(data / "scripts" / name.toStdString(), "script " + name.toStdString());
        // The override belongs to the process, not to this object, so the destructor has to clear
        // it or later tests would still start the fake.
        Programs::setOverride(QStringLiteral("systemd-run"), QStringLiteral(BREVANTA_FAKE_SYSTEMD_DIR "/systemd-run"));
        environment.set("FAKE_SYSTEMD_RUN_STATE", (data / "run-state").string());
    }

    ~DesktopUpdateServiceTest() override { Programs::clearOverride(QStringLiteral("systemd-run")); }

    // A new service for each call: nothing kept in an earlier object can help the next step, which
    // has to find its state on disk.
    DesktopUpdateService service() { return DesktopUpdateService(setup()); }

    DesktopUpdateService::Setup setup()
    {
        // The cache is not named here. The service derives it from the profile as a neighbour:
        // data/studio leads to data/desktop-updates, which cache() returns.
        return {.profile = test::qpath(data / "studio"),
                .role = QStringLiteral("host"),
                .clock = &clock,
                .base = relay.baseUrl(),
                .publisherKey = signer().publicKey(),
                .scripts = test::qpath(data / "scripts"),
                .target = QStringLiteral("/opt/brevanta"),
                .pid = 4242};
    }

    // The card of the settings page over a service of this fixture.
    std::unique_ptr<DesktopUpdatesCard> card(test::ControllerHarness &controller)
    {
        return std::make_unique<DesktopUpdatesCard>(std::make_unique<DesktopUpdatesCardModel>(
            controller, false, clock, std::make_unique<DesktopUpdateService>(setup())));
    }

    static test::ReleaseSigner &signer()
    {
        // Shared by the tests of this suite, since making a key pair is slow.
        static test::ReleaseSigner made;
        return made;
    }

    // A release of `archive` published at the update server, with a key the verifier ignores.
    DesktopRelease release(const QByteArray &bytes)
    {
        // The digest is that of the real bytes, because download() and install() compare the
        // archive with it.
        const std::string digest = sha256Hex(bytes).toStdString();
        const QUrl url = relay.baseUrl().resolved(QUrl(QString::fromStdString("api/desktop-updates/artifacts/" + digest + ".zip")));
        // Built directly, without a signature, since download() and install() take a release that
        // is already verified. The check test signs this payload itself. It expires 60 seconds
        // after the start of the clock.
        return DesktopRelease(Json{{"schema", 1},
                                   {"platform", "linux"},
                                   {"arch", "x64"},
                                   {"role", "host"},
                                   {"build", 190},
                                   {"min_build", 170},
                                   {"expires", updateNowSeconds + 60},
                                   {"version", "0.28.0"},
                                   {"sha256", digest},
                                   {"size", bytes.size()},
                                   {"url", url.toString().toStdString()},
                                   {"files", {{"brevanta", {{"size", 1}, {"sha256", digest}}}}},
                                   {"channel", "stable"}});
    }

    // The body is given apart from the release, so a test can publish one archive and serve
    // another. Calling it again replaces the answer for the same address.
    void serveArchive(const DesktopRelease &published, const QByteArray &body)
    {
        relay.route(QStringLiteral("GET"), QStringLiteral("/api/desktop-updates/artifacts/") + published.sha() + QStringLiteral(".zip"),
                    [body](const test::RelayRequest &) { return test::RelayReply::raw(200, body, "application/zip"); });
    }

    fs::path cache() const { return data / "desktop-updates"; }
    int requestCount() const { return int(relay.requests().size()); }

    // Declared before the relay, whose constructor takes the clock: members are built in this
    // order and destroyed in the reverse one.
    test::ManualClock clock{updateNowSeconds * 1000};
    test::RelayDouble relay{clock};
    test::TempDir data;
    test::ScopedEnvironment environment;
    // 4099 bytes with a distinct end, so a cut or lengthened transfer differs in both size and
    // digest.
    const QByteArray archive = QByteArray(4096, 'z') + QByteArrayLiteral("end");
};

TEST_F(DesktopUpdateServiceTest, TheCheckFindsTheSignedReleaseOrNoneAndFollowsNoRedirect)
{
    const QString latest = QStringLiteral("/api/desktop-updates/linux/host/latest.json");
    relay.route(QStringLiteral("GET"), latest, [](const test::RelayRequest &) { return test::RelayReply::notFound(); });
    // A missing manifest means that nothing is published, which is an empty result and not a
    // failure.
    EXPECT_FALSE(test::runTask(service().check()).has_value());

    relay.route(QStringLiteral("GET"), latest, [](const test::RelayRequest &) {
        return test::RelayReply::redirect(302, QStringLiteral("https://elsewhere.example/latest.json"));
    });
    // The redirect is reported as an unavailable server instead of being followed to the other
    // host.
    EXPECT_EQ(test::failureMessage([&] { test::runTask(service().check()); }), QStringLiteral("Сервер обновлений недоступен"));

    relay.route(QStringLiteral("GET"), latest, [](const test::RelayRequest &) {
        // One byte over 2 MiB; the check refuses it with its own text for a bad manifest.
        return test::RelayReply::raw(200, QByteArray(2'097'153, ' '), "application/json");
    });
    EXPECT_EQ(test::failureMessage([&] { test::runTask(service().check()); }), QStringLiteral("Неверный манифест"));

    const DesktopRelease published = release(archive);
    const QString manifest = signer().manifest(published.payload());
    relay.route(QStringLiteral("GET"), latest,
                [manifest](const test::RelayRequest &) { return test::RelayReply::raw(200, manifest.toUtf8(), "application/json"); });
    const std::optional<DesktopRelease> found = test::runTask(service().check());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->sha(), published.sha());
    // One request for each of the four checks: neither the redirect nor a refused manifest leads
    // to another try.
    EXPECT_EQ(requestCount(), 4);
}

TEST_F(DesktopUpdateServiceTest, ADownloadIsProvenAndCachedAndAChangedCacheIsFetchedAgain)
{
    const DesktopRelease published = release(archive);
    serveArchive(published, archive);
    double heard = 0;
    const QString saved = test::runTask(service().download(published, [&](double fraction) { heard = fraction; }));
    // The cached file is named after the digest, so different archives cannot take each other's
    // place.
    EXPECT_EQ(saved, test::qpath(cache() / (published.sha().toStdString() + ".zip")));
    EXPECT_EQ(test::readText(saved.toStdString()), archive.toStdString());
    EXPECT_DOUBLE_EQ(heard, 1.0);
    EXPECT_EQ(requestCount(), 1);

    // Proven again from disk: no transfer.
    EXPECT_EQ(test::runTask(service().download(published, {})), saved);
    EXPECT_EQ(requestCount(), 1);

    // The length stays at 4099 bytes, so the digest alone reveals the change. The service then
    // fetches the archive again and replaces the file instead of failing.
    QByteArray changed = archive;
    changed[10] = 'y';
    test::writeText(saved.toStdString(), changed.toStdString());
    EXPECT_EQ(test::runTask(service().download(published, {})), saved);
    EXPECT_EQ(requestCount(), 2);
    EXPECT_EQ(test::readText(saved.toStdString()), archive.toStdString());
}

TEST_F(DesktopUpdateServiceTest, AWrongLengthFailsAndLeavesNoPartialFile)
{
    const DesktopRelease published = release(archive);
    // The name a transfer is written under until it is proven; it must be gone after each of the
    // three failures below.
    const std::string partial = (cache() / (published.sha().toStdString() + ".zip.partial")).string();

    // One byte too many is reported as a wrong size, while the archive that is one byte short
    // further down is reported as damaged. The two texts tell the cases apart.
    serveArchive(published, archive + "x");
    EXPECT_EQ(test::failureMessage([&] { test::runTask(service().download(published, {})); }),
              QStringLiteral("Размер обновления не совпадает"));
    EXPECT_FALSE(fs::exists(partial));

    serveArchive(published, archive.chopped(1));
    EXPECT_EQ(test::failureMessage([&] { test::runTask(service().download(published, {})); }),
              QStringLiteral("Файл обновления повреждён"));
    EXPECT_FALSE(fs::exists(partial));

    relay.route(QStringLiteral("GET"), QStringLiteral("/api/desktop-updates/artifacts/") + published.sha() + QStringLiteral(".zip"),
                [](const test::RelayRequest &) { return test::RelayReply::notFound(); });
    EXPECT_EQ(test::failureMessage([&] { test::runTask(service().download(published, {})); }),
              QStringLiteral("Не удалось скачать обновление"));
    EXPECT_FALSE(fs::exists(partial));
}

TEST_F(DesktopUpdateServiceTest, TheHandoverStartsTheApplyStepWithTheWholeRequest)
{
    const DesktopRelease published = release(archive);
    serveArchive(published, archive);
    const QString saved = test::runTask(service().download(published, {}));
    test::runTask(service().install(published, saved));

    // The clock stands still, so the name is known in advance: 1'800'000'000 seconds give
    // install-1800000000000000, and the unit carries the same number.
    const std::string folder = (cache() / ("install-" + std::to_string(updateNowSeconds * 1'000'000))).string();
    const std::string unit = "kelvaro-update-" + std::to_string(updateNowSeconds * 1'000'000);
    // The fake writes one argument to a line, so this fixes their order too. Script and request
    // are both taken from the install folder, not from the scripts folder given in the setup.
    EXPECT_EQ(test::readText((data / "run-state" / "arguments").string()),
              "--user\n--collect\n--unit=" + unit + "\n/usr/bin/python3\n" + folder + "/apply_linux.py\n--request\n" + folder
                  + "/request.json\n--unit\n" + unit + "\n");
    for (const QString &name : scriptNames)
        EXPECT_EQ(test::readText(folder + "/" + name.toStdString()), "script " + name.toStdString());

    // The keys are compared as a list, so their order in the file counts as well as their
    // presence.
    const Json request = Json::parse(test::readText(folder + "/request.json"));
    std::vector<std::string> keys;
    for (const auto &[key, value] : request.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"release", "archive", "target", "profile", "pid", "old_version", "host_wait_for_exit"}));
    // The payload is handed over whole, including the "channel" key that the verifier ignores.
    EXPECT_EQ(request.at("release"), published.payload());
    EXPECT_EQ(request.at("archive"), saved.toStdString());
    EXPECT_EQ(request.at("profile"), (data / "studio").string());
    EXPECT_EQ(request.at("pid"), 4242);
    EXPECT_EQ(request.at("old_version"), "0.27.0+180");
    // active.json holds just the path of the result file; that file is where the state of the
    // handover is read later.
    EXPECT_EQ(Json::parse(test::readText((cache() / "active.json").string())),
              (Json{{"result", folder + "/result.json"}}));
    EXPECT_EQ(Json::parse(test::readText((data / "run-state" / "active-at-start").string())),
              (Json{{"result", folder + "/result.json"}}))
        << "the handover is named before its unit starts";
}

TEST_F(DesktopUpdateServiceTest, AnUnsettledHandoverBlocksTheNextAndASettledOneLetsItGo)
{
    const DesktopRelease published = release(archive);
    serveArchive(published, archive);
    const QString saved = test::runTask(service().download(published, {}));
    const QString blocked = QStringLiteral("Обновление уже ожидает завершения или требует проверки. Повтор не запущен.");

    // The first handover leaves no result yet: the next is refused.
    test::runTask(service().install(published, saved));
    // One millisecond is enough for a new folder and unit name, so the refusal below cannot come
    // from a name already in use.
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(test::failureMessage([&] { test::runTask(service().install(published, saved)); }), blocked);

    // Tells the fake which state to leave as the result of the handovers it starts from now on.
    test::writeText((data / "run-state" / "result-state").string(), "waiting_for_current_turn");
    // The first handover would block for good, as no result will come; removing its record lets
    // the next case begin.
    fs::remove((data / "desktop-updates" / "active.json"));
    test::runTask(service().install(published, saved));
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(test::failureMessage([&] { test::runTask(service().install(published, saved)); }), blocked);

    test::writeText((data / "run-state" / "result-state").string(), "rolled_back");
    fs::remove((data / "desktop-updates" / "active.json"));
    test::runTask(service().install(published, saved));
    clock.advance(std::chrono::milliseconds(1));
    // active.json still names the handover before this one, but its result is rolled_back, which
    // is settled, so this install goes ahead.
    test::runTask(service().install(published, saved));
}

TEST_F(DesktopUpdateServiceTest, AFailedStartIsRecordedAsNotInstalledAndAnExpiredReleaseIsNotHandedOver)
{
    const DesktopRelease published = release(archive);
    serveArchive(published, archive);
    const QString saved = test::runTask(service().download(published, {}));

    // Makes the fake systemd-run report failure. It was started, unlike in the next test, where
    // there is no program to start.
    test::writeText((data / "run-state" / "status").string(), "1");
    EXPECT_EQ(test::failureMessage([&] { test::runTask(service().install(published, saved)); }),
              QStringLiteral("Не удалось запустить отдельную службу обновления"));
    const std::string folder = (cache() / ("install-" + std::to_string(updateNowSeconds * 1'000'000))).string();
    EXPECT_EQ(Json::parse(test::readText((cache() / "active.json").string())), (Json{{"result", folder + "/result.json"}}));
    // The unit never ran, so the service wrote this result itself. Without it active.json would
    // name a handover with no result, and that blocks further installs.
    EXPECT_EQ(service().lastResult(), (Json{{"state", "failed_before_stop"}}));

    // That record does not block the next install.
    fs::remove(data / "run-state" / "status");
    test::writeText((data / "run-state" / "result-state").string(), "rolled_back");
    clock.advance(std::chrono::milliseconds(1));
    test::runTask(service().install(published, saved));

    // The release was valid for 60 seconds from the start. The previous handover is settled, so
    // expiry is what refuses this one.
    clock.advance(std::chrono::seconds(61));
    EXPECT_EQ(test::failureMessage([&] { test::runTask(service().install(published, saved)); }),
              QStringLiteral("Публикация истекла. Повторите проверку."));
}

TEST_F(DesktopUpdateServiceTest, ASystemdRunThatCannotStartIsRecordedAsNotInstalled)
{
    const DesktopRelease published = release(archive);
    serveArchive(published, archive);
    const QString saved = test::runTask(service().download(published, {}));

    // A path with no file behind it: the process cannot be started at all, which is a different
    // failure from an exit status of 1.
    Programs::setOverride(QStringLiteral("systemd-run"), test::qpath(data / "no-systemd-run"));
    // The wording is left open; failureMessage() gives an empty string when nothing failed, as the
    // last line of this test uses.
    EXPECT_NE(test::failureMessage([&] { test::runTask(service().install(published, saved)); }), QString());
    EXPECT_EQ(service().lastResult(), (Json{{"state", "failed_before_stop"}}));

    // That record does not block the next install.
    Programs::setOverride(QStringLiteral("systemd-run"), QStringLiteral(BREVANTA_FAKE_SYSTEMD_DIR "/systemd-run"));
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(test::failureMessage([&] { test::runTask(service().install(published, saved)); }), QString());
}

TEST_F(DesktopUpdateServiceTest, OneHandoverAtATimeAndOnlyOfTheArchiveAsProvenAtDownload)
{
    const DesktopRelease published = release(archive);
    serveArchive(published, archive);
    const QString saved = test::runTask(service().download(published, {}));

    // A changed byte of the same length: the handover is refused before anything is written.
    QByteArray changed = archive;
    // The length still matches, so a check of the size alone would let this archive through.
    changed[0] = 'y';
    test::writeText(saved.toStdString(), changed.toStdString());
    EXPECT_EQ(test::failureMessage([&] { test::runTask(service().install(published, saved)); }),
              QStringLiteral("Повторная проверка пакета не прошла"));
    EXPECT_FALSE(fs::exists(cache() / "active.json"));
    EXPECT_FALSE(fs::exists(data / "run-state" / "arguments"));
    EXPECT_FALSE(fs::exists(cache() / ("install-" + std::to_string(updateNowSeconds * 1'000'000))));

    // While one service hands over, another of the same process is refused; once it ended, the next goes.
    test::writeText(saved.toStdString(), archive.toStdString());
    // Both services are named objects because the unfinished task below still uses the first one;
    // a temporary would be gone by then.
    DesktopUpdateService first = service();
    DesktopUpdateService second = service();
    // A QCoro task starts at once and runs to its first wait, so the first handover is already
    // under way when the second is tried.
    QCoro::Task<> handing = first.install(published, saved);
    EXPECT_EQ(test::failureMessage([&] { test::runTask(second.install(published, saved)); }),
              QStringLiteral("Обновление уже подготавливается."));
    test::runTask(std::move(handing));
    EXPECT_TRUE(fs::exists(data / "run-state" / "arguments"));
    // The first handover left no result, so its record is removed by hand before the second
    // service may go; the clock step gives that one its own folder.
    test::writeText((data / "run-state" / "result-state").string(), "rolled_back");
    fs::remove(cache() / "active.json");
    clock.advance(std::chrono::milliseconds(1));
    test::runTask(second.install(published, saved));
}

// Runs a step of the card to its end, which `ended` tells; the card may be gone by then.
QCoro::Task<> stepUntilEnded(QCoro::Task<> step, bool &ended)
{
    // The step is held by this coroutine's own frame, not by the card, so destroying the card does
    // not destroy the task. The flag is a reference and has to outlive the run.
    co_await std::move(step);
    ended = true;
}

TEST_F(DesktopUpdateServiceTest, ACardClosedWhileItsStepWaitsEndsItQuietlyAndHandsNothingOver)
{
    const DesktopRelease published = release(archive);
    serveArchive(published, archive);
    const QString manifest = signer().manifest(published.payload());
    // The route reads this by reference for each request, so setting it to zero later makes the
    // same route answer at once. The delay follows the manual clock and costs no real time.
    std::chrono::milliseconds held{10'000};
    relay.route(QStringLiteral("GET"), QStringLiteral("/api/desktop-updates/linux/host/latest.json"),
                [manifest, &held](const test::RelayRequest &) {
                    test::RelayReply reply = test::RelayReply::raw(200, manifest.toUtf8(), "application/json");
                    reply.delay = held;
                    return reply;
                });
    test::ControllerHarness controller(test::qpath(data / "studio"), clock);

    // Closed while the server holds its answer to the check.
    std::unique_ptr<DesktopUpdatesCard> checking = card(controller);
    bool checked = false;
    QCoro::Task<> checkRun = stepUntilEnded(checking->model().checkStep(), checked);
    // Waits until the request has reached the server; closing the card earlier would test a step
    // that had not begun to wait.
    ASSERT_TRUE(test::waitUntil([&] { return requestCount() == 1; }));
    checking.reset();
    // Lets the held answer go out to a card that no longer exists; the step still has to come to
    // its end.
    clock.advance(held);
    EXPECT_TRUE(test::waitUntil([&] { return checked; }));

    // Closed while the archive is hashed again before the handover.
    held = std::chrono::milliseconds(0);
    std::unique_ptr<DesktopUpdatesCard> installing = card(controller);
    // The card's second step depends on what came before: after the check it downloads, and after
    // the download the same step installs. The label below proves that the next call will be the
    // handover.
    test::runTask(installing->model().checkStep());
    test::runTask(installing->model().secondStep());
    // Checked before the thread pool is touched, since a failed assertion leaves the test and
    // would otherwise leave the pool blocked.
    ASSERT_EQ(installing->model().secondLabel(), DesktopUpdatesCardModel::installLabel)
        << installing->model().status().toStdString();
    // The pool's one thread is held, so the archive is still being hashed when the card closes.
    QThreadPool &pool = *QThreadPool::globalInstance();
    // The pool is shared by the whole process, so its size is remembered here and put back below.
    const int threads = pool.maxThreadCount();
    pool.setMaxThreadCount(1);
    QSemaphore holding;
    // Occupies the single thread until the semaphore is released, so any work queued after it has
    // to wait.
    QFuture<void> pooled = QtConcurrent::run([&holding] { holding.acquire(); });
    bool installed = false;
    QCoro::Task<> installRun = stepUntilEnded(installing->model().secondStep(), installed);
    // The hashing is still queued at this point, so the card is gone before its result can be
    // known.
    installing.reset();
    // Now the hashing can run to its end. The step must then stop by itself, without writing a
    // record or starting the unit.
    holding.release();
    pooled.waitForFinished();
    pool.setMaxThreadCount(threads);
    EXPECT_TRUE(test::waitUntil([&] { return installed; }));
    EXPECT_FALSE(fs::exists(cache() / "active.json"));
    EXPECT_FALSE(fs::exists(data / "run-state" / "arguments"));
    // An install folder or a leftover .zip.partial would show up here, as neither has the
    // extension .zip.
    for (const fs::directory_entry &entry : fs::directory_iterator(cache()))
        EXPECT_EQ(entry.path().extension(), ".zip") << "only the archive is in the cache: " << entry.path();
}

TEST(DesktopUpdateBlocksAnotherTest, OnlyASettledStateLetsTheNextInstallGo)
{
    // No result at all counts as unsettled: the handover may still be running.
    EXPECT_TRUE(desktopUpdateBlocksAnother(std::nullopt));
    for (const char *state : {"verified_after_updater_exit", "installed_window_alive", "rolled_back", "failed_original_retained",
                              "failed_before_stop"})
        EXPECT_FALSE(desktopUpdateBlocksAnother(Json{{"state", state}})) << state;
    // Blocking is the default. A state the program does not know and a result with no state both
    // block, so a new state has to be added to the settled ones before it lets an install go.
    for (const Json &result : {Json{{"state", "waiting_for_application_exit"}}, Json{{"state", "requires_review"}},
                               Json{{"state", "something new"}}, Json::object()})
        EXPECT_TRUE(desktopUpdateBlocksAnother(result)) << result.dump();
}

} // namespace
} // namespace brevanta
