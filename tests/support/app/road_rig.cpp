/*
 * Sets up one computer process and one in-process control around a shared relay, then drives them
 * through steps that throw when the expected effect does not show. The constructor readies the
 * brokers, the files and variables the node starts with, and the control's sign-in; the node
 * itself runs only from startComputer(). From then on the steps judge progress from outside, by
 * the snapshots and job states held in RelayWorld and by the control's pairing phase. A failed
 * wait on the node adds its standard error to the message.
 */
#include "tests/support/app/road_rig.h"

#include "app/common/crypto.h"
#include "app/common/json_members.h"
#include "app/trust/linux_security_ingress.h"
#include "app/trust/pairing_runtime.h"
#include "app/trust/peer_signer.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"

#include <QFileInfo>

#include <filesystem>
#include <stdexcept>

namespace brevanta::test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

[[noreturn]] void fail(const QString &what)
{
    throw std::runtime_error(what.toStdString());
}

} // namespace

RoadRig::RoadRig()
{
    // Checked first, so a missing CLI fails here with its remedy and not as a 90 s wait in
    // startComputer().
    if (!QFileInfo(codexExecutable()).isExecutable())
        fail(QStringLiteral("The pinned agent CLI is not installed: run `npm ci` in tools/agent (tools/dev does it)."));
    // The control's link runs in this process, so the relay's authority has to be trusted before
    // signInControl() makes its call. The node is a separate process and gets the same authority
    // through SSL_CERT_FILE.
    relay.authority().trustInThisProcess();
    // As a real relay does: the road's cost is then its own, not a TLS handshake per call.
    relay.keepConnectionsAlive();
    world.narrate = [this](const QString &text) { watch.note(text); };
    // The computer's broker proves remembered sign-ins for this relay only.
    const fs::path origin = computerBroker.security() / "session-origin.json";
    writeText(origin, plainJson({{"audience", relay.baseUrl().toString()}}));
    // fs::permissions replaces the mode by default, so the file ends at exactly 0600 whatever the
    // umask gave it.
    fs::permissions(origin, fs::perms::owner_read | fs::perms::owner_write);
    computerBroker.serve();
    controlBroker.serve();
    prepareComputer();
    signInControl();
}

RoadRig::~RoadRig()
{
    stop();
}

bool RoadRig::stop()
{
    // The destructor calls stop() again after an explicit one. That repeat returns true at once,
    // so only the first call tells whether the computer exited within 30 s.
    if (m_stopped)
        return true;
    m_stopped = true;
    control.dispose();
    node.terminate();
    return node.waitForExit(30s).has_value();
}

// The computer's profile: its stored sign-in, one project folder, and the agent it runs.
void RoadRig::prepareComputer()
{
    // The node is pointed at data() through KELVARO_DATA_DIR, while its files go into the "studio"
    // folder below it.
    const fs::path profile = computerBroker.data() / "studio";
    fs::create_directories(profile / "projects" / projectId.toStdString());
    // The sign-in comes before the session file because the file carries the token it returns.
    const QString token = world.signIn(computerId, QStringLiteral("Рабочий компьютер"), true);
    writeText(profile / "network-session.json",
              plainJson({{"base", relay.baseUrl().toString()}, {"token", token}, {"device_id", computerId}, {"username", "anna"}}));
    // The same projectId names the folder, the selected project and the single project entry, and
    // sendTask() addresses it too; change them together.
    writeText(profile / "environment.json",
              plainJson({{"schema", 2},
                         {"projectRoots", Json::array()},
                         {"selectedId", projectId},
                         {"model", Json()},
                         {"projects", {{{"id", projectId}, {"name", "Проект"}, {"messages", Json::array()}}}}}));
    // The variables are set before startComputer() because a process takes its environment when it
    // starts.
    node.setVariable("KELVARO_DATA_DIR", qpath(computerBroker.data()));
    node.setVariable("KELVARO_RELAY_URL", relay.baseUrl().toString());
    node.setVariable("KELVARO_CODEX_BIN", codexExecutable());
    node.setVariable("SSL_CERT_FILE", relay.authority().certificateFile());
}

void RoadRig::signInControl()
{
    // Replaces the link's state with a newly issued token, so it also serves to sign in again
    // later in a test.
    control.setStateForTest({
        .token = world.signIn(controlId, QStringLiteral("Пульт"), false),
        .deviceId = controlId,
        .signedIn = true
    });
    runTask(control.refresh());
    // Checked after the refresh, so that a control outside the network fails here and not in a
    // later pairing step.
    if (control.networkId() != RelayWorld::network)
        fail(QStringLiteral("the control did not join network %1").arg(RelayWorld::network));
}

void RoadRig::startComputer()
{
    say(QStringLiteral("Запускаем компьютер: brevanta --background-node"));
    node.start({QStringLiteral("--background-node")});
    // A snapshot without "codex_connected" counts as not connected, so polling goes on until the
    // node has published the member as true.
    if (!waitUntil([this] { return world.snapshot(computerId).value("codex_connected", false) == true; }, 90s))
        fail(QStringLiteral("the computer did not report its agent connected:\n") + node.standardError());
}

QString RoadRig::invite()
{
    LinuxSecurityIngress broker(qpath(computerBroker.security()));
    const Json reply = runTask(broker.sessionCall(Json{{"op", "peer.invite"}, {"network", RelayWorld::network}}));
    if (!LinuxSecurityIngress::allowed(reply))
        fail(QStringLiteral("the computer's broker issued no pairing link: ") + QString::fromStdString(reply.dump()));
    // An allowed reply without a link gives an empty string, which the caller has to notice.
    return reply.value("link", Json("")).get<QString>();
}

void RoadRig::pair()
{
    const QString link = invite();
    say(QStringLiteral("Компьютер показывает ссылку подключения"));
    runTask(PeerSigner(control.deviceVault()).acceptLink(link));
    say(QStringLiteral("Пульт принял ссылку; запрос подключения уходит через реле"));
    runTask(control.resumePairing());
    // Tells a pairing that was turned down at once from one that is under way, before the long
    // wait begins.
    if (control.pairing().phase() != u"waiting")
        fail(QStringLiteral("the pairing did not wait for the computer: ") + control.pairing().phase());
    // Only "complete" ends the wait early. A pairing that stops in another phase uses up the 90 s,
    // and that phase is then named in the message.
    if (!waitUntil([this] { return control.pairing().phase() == "complete"; }, 90s))
        fail(QStringLiteral("the pairing ended in %1:\n%2").arg(control.pairing().phase(), node.standardError()));
    say(QStringLiteral("Пульт подключён: %1").arg(control.pairing().message()));
}

QString RoadRig::sendTask(const QString &text)
{
    say(QStringLiteral("Пульт отправляет поручение: «%1»").arg(text));
    // Each call draws a new command_id, so two tasks with the same text are still sent as
    // different commands.
    const JsonObject reply = runTask(control.call(QStringLiteral("/api/commands"),
                                                  JsonObject{{"host_id", computerId},
                                                             {"project_id", projectId},
                                                             {"text", text},
                                                             {"command_id", QStringLiteral("cmd-") + deviceRandom(16)}}));
    return Json(reply).value("job_id", Json("")).get<QString>();
}

bool RoadRig::waitForJobEnd(const QString &id, const RelayWorld &relayWorld)
{
    // True means ended, not succeeded: "failed" and "interrupted" count as well, so a test that
    // needs success must read the job's state. A job with no state yet reads as empty text, which
    // is not in the list, and polling continues.
    const QStringList ends{"completed", "failed", "interrupted", "unknown"};
    return waitUntil([&] { return ends.contains(relayWorld.job(id).value("state", Json("")).get<QString>()); }, 90s);
}

QString RoadRig::computerWindow()
{
    const Json snapshot = world.snapshot(computerId);
    QString text = QStringLiteral("Codex: %1%2\n")
                       .arg(jsonMemberText(snapshot, "phase"),
                            snapshot.value("busy", false) == true ? QStringLiteral(" (работает)") : QString());
    const Json messages = snapshot.value("messages", Json::array());
    // Starts at the last four messages: with 6 the loop shows indexes 2 to 5, with 3 it starts at
    // 0. The size is compared before subtracting because an unsigned 3 - 4 would wrap to a huge
    // index.
    for (std::size_t index = messages.size() > 4 ? messages.size() - 4 : 0; index < messages.size(); ++index) {
        text += (messages[index].value("role", Json()) == "user" ? QStringLiteral("  Вы: ") : QStringLiteral("  Codex: "))
                + jsonMemberText(messages[index], "text") + QLatin1Char('\n');
    }
    // Steps are drawn before the computer is started too; with no pid the log is left out.
    return text + QLatin1Char('\n') + (node.pid() ? node.standardError() : QString());
}

QString RoadRig::latestJob() const
{
    // Relies on jobIds() listing the jobs in the order they were made. The empty check is needed
    // because last() requires an element.
    const QStringList ids = world.jobIds();
    return ids.isEmpty() ? QString() : ids.last();
}

} // namespace brevanta::test
