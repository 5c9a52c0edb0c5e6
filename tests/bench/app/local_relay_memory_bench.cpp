// Resident memory of the local relay program (brevanta-local-relay, as tools/local-relay starts
// it) over a long run: transfers of 1 MiB, each sent, fetched and deleted, and small calls (the
// account's own record, and a small post to a path the relay has no route for). The full setting
// is 1,000 transfers and 10,000 calls; goal: the program's resident memory grows by under 20 MB
// ("growth_MB", its VmRSS after the run less its VmRSS after one warm-up round). The counters
// "before_MB" and "after_MB" are those two sizes.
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

#include <fstream>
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
            world = signedIn.state();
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

    test::ProbeReply call(const QString &path, const QByteArray &method, const QByteArray &body = {})
    {
        test::RelayHeaders headers = m_signedIn;
        headers.append(std::pair<QByteArray, QByteArray>("Content-Type", method == "PUT" ? "application/octet-stream" : "application/json"));
        return test::probe(m_base.resolved(QUrl(path)), method, body, headers);
    }

private:
    test::TempDir m_data;
    QProcess m_process;
    QUrl m_base;
    test::RelayHeaders m_signedIn;
};

void expectStatus(const test::ProbeReply &reply, int status, const char *step)
{
    if (reply.status != status)
        throw std::runtime_error(std::string(step) + " answered " + std::to_string(reply.status) + ": "
                                 + reply.body.toStdString());
}

void transfer(RunningRelay &relay, const QByteArray &content, const std::string &digest)
{
    const Json declared{{"name", "bench.bin"}, {"size", content.size()}, {"sha256", digest},
                        {"host_id", "host-1"},  {"direction", "to_host"}};
    const test::ProbeReply made = relay.call("api/transfers", "POST", QByteArray::fromStdString(declared.dump()));
    expectStatus(made, 200, "a new transfer");
    const QString id = QString::fromStdString(Json::parse(made.body.toStdString()).at("id").get<std::string>());
    expectStatus(relay.call("api/transfers/" + id + "/content", "PUT", content), 200, "the upload");
    const test::ProbeReply fetched = relay.call("api/transfers/" + id + "/content", "GET");
    expectStatus(fetched, 200, "the download");
    if (fetched.body != content)
        throw std::runtime_error("the download is not what was sent");
    expectStatus(relay.call("api/transfers/" + id, "DELETE"), 200, "the deletion");
}

void smallCall(RunningRelay &relay, int index)
{
    if (index % 2 == 0)
        expectStatus(relay.call("api/me", "GET"), 200, "the account's record");
    else
        expectStatus(relay.call("api/no-such/route", "POST", QByteArray(512, 'x')), 404, "a path without a route");
}

void runRound(RunningRelay &relay, int transfers, int calls, const QByteArray &content, const std::string &digest)
{
    for (int i = 0; i < transfers; ++i)
        transfer(relay, content, digest);
    for (int i = 0; i < calls; ++i)
        smallCall(relay, i);
}

void longRun(benchmark::State &state)
{
    QByteArray content(transferSize, Qt::Uninitialized);
    for (qint64 i = 0; i < content.size(); ++i)
        content[i] = char(i * 31 % 253);
    const std::string digest = sha256Hex(content).toStdString();
    const int transfers = int(state.range(0));
    const int calls = int(state.range(1));
    long long before = 0;
    long long after = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RunningRelay relay;
        runRound(relay, 1, 10, content, digest);
        before = relay.residentKiB();
        state.ResumeTiming();
        runRound(relay, transfers, calls, content, digest);
        after = relay.residentKiB();
    }
    const auto megabytes = [](long long kiB) { return double(kiB) * 1024 / 1e6; };
    state.counters["before_MB"] = megabytes(before);
    state.counters["after_MB"] = megabytes(after);
    state.counters["growth_MB"] = megabytes(after - before);
}
BENCHMARK(longRun)->Args({10, 100})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
#if !defined(__SANITIZE_ADDRESS__)
// Under the sanitizers the sizes are the sanitizer's, and the full run too slow to be a check.
BENCHMARK(longRun)->Args({1000, 10'000})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
#endif

} // namespace
} // namespace brevanta
