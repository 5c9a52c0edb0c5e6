// Resident memory of the local relay program (brevanta-local-relay, as tools/local-relay starts
// it) over a long run of each route that keeps something, one program per route: usage reports
// of 4 MiB, power memberships, pairings and wake permissions of 64 KiB under ids never used before,
// stops and replies of 64 KiB to one running task, voice messages of 1 MiB, transfers of 1 MiB
// (each sent, fetched and deleted), small calls (the account's own record, and a small post to
// a path the relay has no route for), conversations archived and VS Code chats uploaded of 64 KiB
// each, tasks of 64 KiB to a computer that never reports on them, installation bindings and
// voice messages begun and never finished, dictations answered with the longest text, receipts
// asked for that are not there, archives under new ids without messages, and, timed, archives of
// 30,000 messages and chat catalogues of 10,000 chats posted again and again (each merged with the
// last: one call must not hold the relay for seconds). A store past the account's budget is refused (413) and
// counts as done, as does a task refused past the account's count (429). Goal, for each route at its full setting: the program's resident memory grows
// by under 20 MB ("growth_MB", its VmRSS after the run less its VmRSS after a warm-up of a few
// calls). The counters "before_MB" and "after_MB" are those two sizes, "refused" the stores
// refused. And, with every budget of two accounts filled through their routes, the program's
// resident size against the sum of those budgets (goal: under twice it).
#include "app/common/base64.h"
#include "app/common/crypto.h"
#include "app/common/private_files.h"
#include "app/common/tls_trust.h"
#include "local_relay/relay_world.h"
#include "tests/support/app/https_probe.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QWebSocket>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

namespace brevanta {
namespace {

constexpr qint64 transferSize = 1024 * 1024;

// The "VmRSS" of process `pid`, in KiB.
long long residentKiB(qint64 pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6));
    }
    throw std::runtime_error("no resident size of the relay");
}

// The program on a kept folder where device "phone-1" is signed in.
class RunningRelay
{
public:
    RunningRelay()
    {
        QString token;
        Json world;
        {
            test::RelayDouble relay;
            test::RelayWorld signedIn(relay);
            token = signedIn.signIn("phone-1", "Телефон", false);
            m_computerToken = signedIn.signIn("host-1", "Компьютер", true);
            m_otherTokens = {signedIn.signIn("phone-2", "Телефон Бориса", false), signedIn.signIn("host-2", "Компьютер Бориса", true)};
            world = signedIn.state();
            // Devices of a second account, "boris".
            world["device_accounts"] = {{"phone-2", "boris"}, {"host-2", "boris"}};
        }
        const QString folder = QString::fromStdString((m_data / "relay").string());
        makePrivateDirectory(folder);
        writePrivateFile(folder + "/relay.json", QByteArray::fromStdString(Json{{"port", 0}, {"world", world}}.dump()),
                         QStringLiteral(".tmp"));
        m_signedIn = {{"Authorization", "Bearer " + token.toUtf8()}};
        m_process.start(QStringLiteral(BREVANTA_LOCAL_RELAY),
                        {QString::fromStdString((m_data / "broker").string()), "--keep", folder});
        QString authority;
        const bool told = test::waitUntil([&] {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                if (line.startsWith("relay "))
                    m_base = QUrl(line.section(u' ', 1));
                else if (line.startsWith("authority "))
                    authority = line.section(u' ', 1);
            }
            return !authority.isEmpty();
        });
        if (!told)
            throw std::runtime_error("the local relay did not start");
        addDefaultTrustAnchors(QSslCertificate::fromPath(authority));
    }

    ~RunningRelay()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished())
            m_process.kill();
    }

    long long residentKiB() const { return brevanta::residentKiB(m_process.processId()); }

    // Connects computer "host-1", or "host-2" of the second account when `other`, on its bridge;
    // what reaches it is read and let go.
    void connectComputer(bool other = false)
    {
        QWebSocket &socket = other ? m_otherBridge : m_bridge;
        QUrl bridge = m_base.resolved(QUrl("bridge"));
        bridge.setScheme("wss");
        socket.setSslConfiguration(QSslConfiguration::defaultConfiguration());
        bool ready = false;
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [&ready](const QString &text) {
            ready = ready || text.contains("ready");
        });
        socket.open(bridge);
        if (!test::waitUntil([&socket] { return socket.state() == QAbstractSocket::ConnectedState; }))
            throw std::runtime_error("the computer's bridge did not open");
        const QString token = other ? m_otherTokens.second : m_computerToken;
        socket.sendTextMessage(QString::fromStdString(Json{{"token", token.toStdString()}}.dump()));
        if (!test::waitUntil([&ready] { return ready; }))
            throw std::runtime_error("the relay did not take the computer's bridge");
        QObject::disconnect(&socket, &QWebSocket::textMessageReceived, nullptr, nullptr);
    }

    // Sends `frame` on the bridge of computer "host-1", or "host-2" when `other`, and waits until the relay answered a ping after it.
    void publish(const Json &frame, bool other = false)
    {
        QWebSocket &socket = other ? m_otherBridge : m_bridge;
        bool answered = false;
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [&answered](const QString &text) {
            answered = answered || text.contains("pong");
        });
        socket.sendTextMessage(QString::fromStdString(frame.dump()));
        socket.sendTextMessage(R"({"type":"ping"})");
        const bool done = test::waitUntil([&answered] { return answered; }, std::chrono::seconds(60));
        QObject::disconnect(&socket, &QWebSocket::textMessageReceived, nullptr, nullptr);
        if (!done)
            throw std::runtime_error("the relay did not answer the computer's ping");
    }

    // Signed in as the phone, or as the computer when `computer`; of the second account when `other`.
    test::ProbeReply call(const QString &path, const QByteArray &method, const QByteArray &body = {}, bool computer = false,
                          bool other = false)
    {
        const QString token = other ? (computer ? m_otherTokens.second : m_otherTokens.first) : QString();
        test::RelayHeaders headers = other      ? test::RelayHeaders{{"Authorization", "Bearer " + token.toUtf8()}}
                                     : computer ? test::RelayHeaders{{"Authorization", "Bearer " + m_computerToken.toUtf8()}}
                                                : m_signedIn;
        headers.append(std::pair<QByteArray, QByteArray>("Content-Type", method == "PUT" ? "application/octet-stream" : "application/json"));
        return test::probe(m_base.resolved(QUrl(path)), method, body, headers, std::chrono::seconds(60));
    }

private:
    test::TempDir m_data;
    QProcess m_process;
    QUrl m_base;
    test::RelayHeaders m_signedIn;
    QString m_computerToken;
    // The phone's and the computer's sign-ins of the second account.
    std::pair<QString, QString> m_otherTokens;
    QWebSocket m_bridge;
    QWebSocket m_otherBridge;
};

void expectStatus(const test::ProbeReply &reply, int status, const char *step)
{
    if (reply.status != status)
        throw std::runtime_error(std::string(step) + " answered " + std::to_string(reply.status) + ": "
                                 + reply.body.toStdString());
}

constexpr qint64 recordSize = 64 * 1024;

// A store that is kept (200) or refused past the account's budget (413) or count (429); true
// when refused.
bool stored(const test::ProbeReply &reply, const char *step)
{
    if (reply.status == 413 || reply.status == 429)
        return true;
    expectStatus(reply, 200, step);
    return false;
}

QByteArray jsonBody(const Json &body)
{
    return QByteArray::fromStdString(body.dump());
}

// What each route's calls send, made once.
struct Payloads
{
    Payloads()
        : content(transferSize, Qt::Uninitialized)
    {
        for (qint64 i = 0; i < content.size(); ++i)
            content[i] = char(i * 31 % 253);
        digest = sha256Hex(content).toStdString();
        // Rows of about 250 bytes each: 4 MiB in all.
        Json rows = Json::array();
        for (int i = 0; i < 4 * 1024 * 1024 / 250; ++i)
            rows.push_back({{"request_id", "req-" + std::to_string(i)}, {"revision", 1}, {"model", std::string(200, 'm')}});
        usage = jsonBody({{"protocol", 1}, {"requests", rows}});
    }

    QByteArray content;
    std::string digest;
    QByteArray usage;
    std::string record = std::string(recordSize, 'r');
};

struct Route
{
    // Readies the relay for the route's calls: a task to stop, say.
    void (*prepare)(RunningRelay &relay, QString &job);
    // Call `index`; true when the relay refused to keep it.
    bool (*call)(RunningRelay &relay, const Payloads &sent, const QString &job, int index);
};

void nothingToPrepare(RunningRelay &, QString &)
{
}

// A running task of computer "host-1" to stop and answer.
void runningTask(RunningRelay &relay, QString &job)
{
    relay.connectComputer();
    const test::ProbeReply made = relay.call("api/commands", "POST", jsonBody({{"host_id", "host-1"}, {"command_id", "bench-1"}}));
    expectStatus(made, 200, "a task");
    job = QString::fromStdString(Json::parse(made.body.toStdString()).at("job_id").get<std::string>());
}

void connectedComputer(RunningRelay &relay, QString &)
{
    relay.connectComputer();
}

bool usageReport(RunningRelay &relay, const Payloads &sent, const QString &, int)
{
    return stored(relay.call("api/usage/ingest", "POST", sent.usage), "a usage report");
}

bool powerMembership(RunningRelay &relay, const Payloads &sent, const QString &, int index)
{
    return stored(relay.call(QString("api/power-membership/root-%1").arg(index), "POST", jsonBody({{"body", sent.record}})),
                  "a power membership");
}

bool pairing(RunningRelay &relay, const Payloads &sent, const QString &, int index)
{
    const Json asked{{"target", "host-1"}, {"packet", {{"body", base64Encode(R"({"peer":"phone-1"})")}, {"pad", sent.record}}}};
    return stored(relay.call(QString("api/security/pairings/pair-%1").arg(index), "POST", jsonBody(asked)), "a pairing");
}

bool wakePermission(RunningRelay &relay, const Payloads &sent, const QString &, int index)
{
    const Json record{{"sender", "host-" + std::to_string(index)}, {"result", {{"generation", 1}}}};
    const Json posted{{"body", base64Encode(QByteArray::fromStdString(record.dump()))}, {"signature", sent.record}};
    return stored(relay.call("api/wake-permission", "POST", jsonBody(posted)), "a wake permission");
}

bool stopAndReply(RunningRelay &relay, const Payloads &sent, const QString &job, int index)
{
    const QString path = "api/jobs/" + job + (index % 2 == 0 ? "/stop" : "/reply");
    return stored(relay.call(path, "POST", jsonBody({{"decision", "deny"}, {"reason", sent.record}})), "a stop or reply");
}

bool voiceMessage(RunningRelay &relay, const Payloads &sent, const QString &, int index)
{
    const test::ProbeReply made = relay.call("api/resource-audio", "POST", jsonBody({{"message", index}}));
    expectStatus(made, 200, "a voice message");
    const QString id = QString::fromStdString(Json::parse(made.body.toStdString()).at("id").get<std::string>());
    return stored(relay.call("api/resource-audio/" + id, "PUT", sent.content), "its audio");
}

bool transfer(RunningRelay &relay, const Payloads &sent, const QString &, int)
{
    const Json declared{{"name", "bench.bin"}, {"size", sent.content.size()}, {"sha256", sent.digest},
                        {"host_id", "host-1"},  {"direction", "to_host"}};
    const test::ProbeReply made = relay.call("api/transfers", "POST", jsonBody(declared));
    expectStatus(made, 200, "a new transfer");
    const QString id = QString::fromStdString(Json::parse(made.body.toStdString()).at("id").get<std::string>());
    expectStatus(relay.call("api/transfers/" + id + "/content", "PUT", sent.content), 200, "the upload");
    const test::ProbeReply fetched = relay.call("api/transfers/" + id + "/content", "GET");
    expectStatus(fetched, 200, "the download");
    if (fetched.body != sent.content)
        throw std::runtime_error("the download is not what was sent");
    expectStatus(relay.call("api/transfers/" + id, "DELETE"), 200, "the deletion");
    return false;
}

bool archivedHistory(RunningRelay & relay, const Payloads &sent, const QString &, int index)
{
    const Json message{{"item_id", "i1"}, {"role", "assistant"}, {"text", sent.record}};
    return stored(relay.call("api/conversations/archive", "POST",
                             jsonBody({{"project_id", "p1"}, {"thread_id", "th-" + std::to_string(index)}, {"messages", {message}}})),
                  "an archived conversation");
}

// A VS Code chat of its own, listed, asked for and uploaded whole.
bool vscodeUpload(RunningRelay & relay, const Payloads &sent, const QString &, int index)
{
    const std::string thread = "vs-" + std::to_string(index);
    const test::ProbeReply listed = relay.call("api/vscode-history/catalog", "POST",
                                               jsonBody({{"items", {{{"thread_id", thread}, {"native_revision", "1"}}}}}));
    if (stored(listed, "a chat catalogue"))
        return true;
    const std::string chat = Json::parse(listed.body.toStdString()).at("items")[0].at("conversation_id").get<std::string>();
    const QString root = QString::fromStdString("api/vscode-history/" + chat);
    expectStatus(relay.call(root + "/load", "POST", "{}"), 200, "a chat asked for");
    const test::ProbeReply begun = relay.call(root + "/begin", "POST", jsonBody({{"generation", 1}}));
    expectStatus(begun, 200, "an upload begun");
    const Json upload = Json::parse(begun.body.toStdString()).at("upload_id");
    const Json message{{"item_id", "i1"}, {"role", "user"}, {"text", sent.record}};
    if (stored(relay.call(root + "/batch", "POST", jsonBody({{"upload_id", upload}, {"offset", 0}, {"messages", {message}}})),
               "an upload's batch"))
        return true;
    return stored(relay.call(root + "/finish", "POST", jsonBody({{"upload_id", upload}, {"expected", 1}})), "an upload's end");
}

// Tasks to a computer that never reports on them.
bool task(RunningRelay & relay, const Payloads &sent, const QString &, int index)
{
    return stored(relay.call("api/commands", "POST",
                             jsonBody({{"host_id", "host-1"}, {"command_id", "c-" + std::to_string(index)}, {"text", sent.record}})),
                  "a task");
}

// Installation bindings and voice messages begun and never finished.
bool unfinishedRequests(RunningRelay & relay, const Payloads &, const QString &, int index)
{
    const std::string id = "req-" + std::to_string(index);
    const Json binding{{"purpose", "bind"}, {"device_id", "phone-1"}, {"public_key", "phone-key"},
                       {"request_id", id}, {"result_key_hash", std::string(64, 'h')}};
    expectStatus(relay.call("api/auth/installations/challenge", "POST", jsonBody(binding)), 200, "an installation binding");
    expectStatus(relay.call("api/resource-audio", "POST", jsonBody({{"message", id}})), 200, "a voice message");
    return false;
}

// A dictation to computer "host-1", claimed by it and answered with the longest text kept.
bool dictationResult(RunningRelay &relay, const Payloads &sent, const QString &, int)
{
    const QByteArray audio = sent.content.left(1024);
    const Json declared{{"name", "dictation.wav"}, {"size", audio.size()}, {"sha256", sha256Hex(audio).toStdString()},
                        {"host_id", "host-1"}, {"direction", "to_host"}, {"kind", "dictation"}};
    const test::ProbeReply made = relay.call("api/transfers", "POST", jsonBody(declared));
    if (stored(made, "a dictation"))
        return true;
    const QString id = QString::fromStdString(Json::parse(made.body.toStdString()).at("id").get<std::string>());
    expectStatus(relay.call("api/transfers/" + id + "/content", "PUT", audio), 200, "its audio");
    expectStatus(relay.call("api/dictations/" + id + "/claim", "POST", "{}", true), 200, "its claim");
    return stored(relay.call("api/dictations/" + id + "/result", "POST", jsonBody({{"text", std::string(64 * 1024, 'd')}}), true),
                  "its text");
}

bool missingReceipt(RunningRelay &relay, const Payloads &, const QString &, int index)
{
    expectStatus(relay.call(QString("api/usage/receipt/%1-%2").arg(QString(400, u'r')).arg(index), "GET"), 404, "a receipt");
    return false;
}

bool emptyArchive(RunningRelay &relay, const Payloads &, const QString &, int index)
{
    const Json archive{{"project_id", std::string(500, 'p')}, {"thread_id", std::string(480, 't') + std::to_string(index)},
                       {"messages", Json::array()}};
    return stored(relay.call("api/conversations/archive", "POST", jsonBody(archive)), "an archive without messages");
}

bool longArchive(RunningRelay &relay, const Payloads &, const QString &, int index)
{
    Json messages = Json::array();
    for (int item = 0; item < 30'000; ++item)
        messages.push_back({{"item_id", "i" + std::to_string(item)}, {"role", item % 2 ? "assistant" : "user"},
                            {"text", "сообщение " + std::to_string(index)}});
    return stored(relay.call("api/conversations/archive", "POST",
                             jsonBody({{"project_id", "p1"}, {"thread_id", "th1"}, {"messages", messages}})),
                  "a long archive");
}

bool longCatalogue(RunningRelay &relay, const Payloads &, const QString &, int index)
{
    Json items = Json::array();
    for (int item = 0; item < 10'000; ++item)
        items.push_back({{"thread_id", "vs-" + std::to_string(item)}, {"native_revision", std::to_string(index)}});
    return stored(relay.call("api/vscode-history/catalog", "POST", jsonBody({{"items", items}})), "a long catalogue");
}

bool smallCall(RunningRelay &relay, const Payloads &, const QString &, int index)
{
    if (index % 2 == 0)
        expectStatus(relay.call("api/me", "GET"), 200, "the account's record");
    else
        expectStatus(relay.call("api/no-such/route", "POST", QByteArray(512, 'x')), 404, "a path without a route");
    return false;
}

// state.range(0) calls of `route` after a warm-up of a few.
void longRun(benchmark::State &state, Route route)
{
    const Payloads sent;
    const int calls = int(state.range(0));
    constexpr int warmUp = 4;
    long long before = 0;
    long long after = 0;
    int refused = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RunningRelay relay;
        QString job;
        route.prepare(relay, job);
        for (int i = 0; i < warmUp; ++i)
            route.call(relay, sent, job, i);
        before = relay.residentKiB();
        state.ResumeTiming();
        for (int i = warmUp; i < warmUp + calls; ++i)
            refused += route.call(relay, sent, job, i) ? 1 : 0;
        after = relay.residentKiB();
    }
    const auto megabytes = [](long long kiB) { return double(kiB) * 1024 / 1e6; };
    state.counters["before_MB"] = megabytes(before);
    state.counters["after_MB"] = megabytes(after);
    state.counters["growth_MB"] = megabytes(after - before);
    state.counters["refused"] = refused;
}

// Outside the sanitizers only: their sizes are their own.
#if !defined(__SANITIZE_ADDRESS__)
// Stores made by `store` with ids from 0 until the relay refuses one (413 or 429), which it must
// before `most`: the budget they count in is then full.
void storedUntilRefused(int most, const std::function<test::ProbeReply(int)> &store, const char *step)
{
    for (int index = 0; index < most; ++index) {
        if (stored(store(index), step))
            return;
    }
    throw std::runtime_error(std::string(step) + ": none refused, its budget was not reached");
}

// Fills every budget of the first account, or of the second when `other`, through its routes:
// records (memberships, tasks' reports and conversations of snapshots), files, voice messages,
// histories, its computer's view and chat catalogue; with tasks and sign-in begins at their counts.
void fillBudgets(RunningRelay &relay, bool other)
{
    const std::string suffix = other ? "b" : "a";
    const std::string host = other ? "host-2" : "host-1";
    const auto call = [&](const QString &path, const QByteArray &method, const Json &body, bool computer = false) {
        return relay.call(path, method, jsonBody(body), computer, other);
    };
    relay.connectComputer(other);
    const std::string record(recordSize, 'r');
    // Tasks at their count, each reported with its longest detail.
    storedUntilRefused(201, [&](int index) {
        return call("api/commands", "POST", {{"host_id", host}, {"command_id", "c" + std::to_string(index)}, {"text", record}});
    }, "a task");
    const test::ProbeReply listed = call("api/jobs", "GET", nullptr);
    for (const Json &job : Json::parse(listed.body.toStdString()))
        relay.publish({{"type", "job_state"}, {"job_id", job.at("id")}, {"state", "running"}, {"detail", std::string(64 * 1024, 'd')}}, other);
    // Conversations named by snapshots, each a folder of a path's length.
    for (int index = 0; index < 40; ++index)
        relay.publish({{"type", "snapshot"}, {"selected_id", std::string(4000, 'p') + std::to_string(index)}, {"thread_id", "t"}}, other);
    storedUntilRefused(1000, [&](int index) {
        return call(QString("api/power-membership/root-%1-%2").arg(QString::fromStdString(suffix)).arg(index), "POST", {{"body", record}});
    }, "a power membership");
    // Files of 1 MiB, uploaded and kept.
    const QByteArray content(transferSize, 'f');
    const std::string digest = sha256Hex(content).toStdString();
    storedUntilRefused(100, [&](int) {
        const test::ProbeReply made = call("api/transfers", "POST",
                                           {{"name", "bench.bin"}, {"size", content.size()}, {"sha256", digest}, {"host_id", host}, {"direction", "to_host"}});
        if (made.status != 200)
            return made;
        const QString id = QString::fromStdString(Json::parse(made.body.toStdString()).at("id").get<std::string>());
        return relay.call("api/transfers/" + id + "/content", "PUT", content, false, other);
    }, "a file");
    // Voice messages of 1 MiB, past the account's room.
    for (int index = 0; index < 16; ++index) {
        const test::ProbeReply made = call("api/resource-audio", "POST", {{"message", suffix + std::to_string(index)}});
        expectStatus(made, 200, "a voice message");
        const QString id = QString::fromStdString(Json::parse(made.body.toStdString()).at("id").get<std::string>());
        stored(relay.call("api/resource-audio/" + id, "PUT", content, false, other), "its audio");
    }
    storedUntilRefused(1000, [&](int index) {
        const Json message{{"item_id", "i1"}, {"role", "assistant"}, {"text", record}};
        return call("api/conversations/archive", "POST",
                    {{"project_id", "p1"}, {"thread_id", "th-" + std::to_string(index)}, {"messages", {message}}}, true);
    }, "an archived conversation");
    // The computer's view, near the account's room for it.
    relay.publish({{"type", "snapshot"}, {"selected_id", "p1"}, {"thread_id", "t1"}, {"pad", std::string(15 << 20, 'v')}}, other);
    storedUntilRefused(100, [&](int index) {
        Json items = Json::array();
        for (int item = 0; item < 5000; ++item)
            items.push_back({{"thread_id", "vs-" + std::to_string(index) + "-" + std::to_string(item)}, {"native_revision", "1"},
                             {"title", std::string(200, 't')}});
        return call("api/vscode-history/catalog", "POST", {{"items", items}}, true);
    }, "a chat catalogue");
    // An account registered; then sign-in begins, never finished, past the count an account keeps.
    // Each is sent with the phone's bearer, so it begins a sign-in of the phone in the phone's
    // account, whatever name, password and key it brings: none is a new device of the new account.
    const std::string name = "vera-" + suffix;
    expectStatus(call("api/register", "POST", {{"username", name}, {"password", "секрет-1"}}), 200, "an account");
    for (int index = 0; index < 100; ++index) {
        const std::string each = suffix + std::to_string(index);
        expectStatus(call("api/auth/remembered/login/begin", "POST",
                          {{"username", name}, {"password", "секрет-1"}, {"public_key", std::string(500, 'k') + each},
                           {"device_name", std::string(500, 'n') + each}, {"request_id", std::string(500, 'r') + each}}),
                     200, "a sign-in begun");
    }
}

// Every budget of two accounts filled: the program's resident size against the sum of their
// budgets, two accounts of 164 MiB each (records 8, files 32, voice 12, histories 16, views 16,
// catalogues 80). Goal: "ratio", the resident size over that sum, under 2.
void filledBudgets(benchmark::State &state)
{
    constexpr double budgetsMB = 2 * 164 * 1024 * 1024 / 1e6;
    long long resident = 0;
    for (auto _ : state) {
        RunningRelay relay;
        fillBudgets(relay, false);
        fillBudgets(relay, true);
        resident = relay.residentKiB();
    }
    state.counters["resident_MB"] = double(resident) * 1024 / 1e6;
    state.counters["budgets_MB"] = budgetsMB;
    state.counters["ratio"] = double(resident) * 1024 / 1e6 / budgetsMB;
}

BENCHMARK(filledBudgets)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
#endif

// Each route at a small setting, then, outside the sanitizers (whose sizes are their own, and too
// slow for a check), at its full one.
#if !defined(__SANITIZE_ADDRESS__)
#define ROUTE(name, route, small, full)                                                                                 \
    BENCHMARK_CAPTURE(longRun, name, route)->Arg(small)->Arg(full)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime()
#else
#define ROUTE(name, route, small, full)                                                                                 \
    BENCHMARK_CAPTURE(longRun, name, route)->Arg(small)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime()
#endif
ROUTE(usage_ingest, (Route{nothingToPrepare, usageReport}), 4, 60);
ROUTE(power_membership, (Route{nothingToPrepare, powerMembership}), 20, 1000);
ROUTE(pairings, (Route{nothingToPrepare, pairing}), 20, 1000);
ROUTE(wake_permission, (Route{nothingToPrepare, wakePermission}), 20, 1000);
ROUTE(stop_and_reply, (Route{runningTask, stopAndReply}), 20, 1000);
ROUTE(voice_messages, (Route{nothingToPrepare, voiceMessage}), 10, 200);
ROUTE(transfers, (Route{nothingToPrepare, transfer}), 10, 1000);
ROUTE(small_calls, (Route{nothingToPrepare, smallCall}), 100, 10'000);
ROUTE(archived_history, (Route{nothingToPrepare, archivedHistory}), 20, 1000);
ROUTE(vscode_upload, (Route{nothingToPrepare, vscodeUpload}), 20, 1000);
ROUTE(tasks, (Route{connectedComputer, task}), 20, 1000);
ROUTE(unfinished_requests, (Route{nothingToPrepare, unfinishedRequests}), 20, 2000);
ROUTE(dictation_results, (Route{nothingToPrepare, dictationResult}), 20, 1000);
ROUTE(missing_receipts, (Route{nothingToPrepare, missingReceipt}), 100, 10'000);
ROUTE(empty_archives, (Route{nothingToPrepare, emptyArchive}), 20, 5000);
ROUTE(long_archive, (Route{nothingToPrepare, longArchive}), 2, 20);
ROUTE(long_catalogue, (Route{nothingToPrepare, longCatalogue}), 2, 20);

} // namespace
} // namespace brevanta
