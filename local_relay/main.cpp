// The local stand-in for the account relay, for set-up and tests on this computer only: the
// stateful relay on 127.0.0.1 with its own certificate authority and, when asked, the fake model
// the agent can talk to. tools/local-relay (behind `tools/dev run`) and tools/demo start it.
//   brevanta-local-relay BROKER_DIRECTORY [--fake-model] [--keep FOLDER]
// Prints "relay <base>", "authority <certificate file>" and, with the fake model, "model <base>",
// one a line, then what the relay sees, until its standard input ends.
// The computer whose broker serves BROKER_DIRECTORY signs in as that broker's device.
// With --keep, the relay keeps its address, authority, accounts, devices and sign-ins in FOLDER,
// so that a later run meets the same people at the same address.

#include "app/common/crypto.h"
#include "app/common/private_files.h"
#include "local_relay/fake_model_server.h"
#include "local_relay/relay_double.h"
#include "local_relay/relay_world.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace brevanta {
namespace {

constexpr qint64 keptStateLimit = 16 << 20;
constexpr int keepingPeriodMs = 2000;

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// The device id of the broker's policy when `publicKey` is its device key; empty otherwise.
QString brokerDevice(const QString &brokerDirectory, const QString &publicKey)
{
    QFile policy(brokerDirectory + QStringLiteral("/policy.json"));
    if (!policy.open(QIODevice::ReadOnly))
        return {};
    const Json parsed = Json::parse(policy.readAll().toStdString(), nullptr, false);
    if (!parsed.is_object() || parsed.value("device_key", Json()) != Json(publicKey))
        return {};
    return QString::fromStdString(parsed.value("device", std::string()));
}

std::unique_ptr<local_relay::FakeModelServer> fakeModel()
{
    auto model = std::make_unique<local_relay::FakeModelServer>();
    model->setRecording(false);
    // A conversation kept across runs meets the answers of each: their ids must not repeat.
    const QString run = deviceRandom(12);
    model->answerEveryRequestWithText(QStringLiteral("demo-%1-").arg(run),
                                      {QStringLiteral("Это ответ тестовой модели демо: "),
                                       QStringLiteral("настоящая модель не подключена.")});
    return model;
}

// The relay's kept state in `folder`: {"port", "world"}; empty when there is none yet.
Json keptState(const QString &folder)
{
    makePrivateDirectory(folder);
    const QString file = folder + QStringLiteral("/relay.json");
    // Left by a run that ended mid-write; the file itself is whole.
    QFile::remove(file + QStringLiteral(".tmp"));
    if (!QFile::exists(file))
        return Json::object();
    return parseJson(readRegularFile(file, keptStateLimit), keptStateLimit);
}

// Writes the state when it changed since `written`, readable by this user only: it holds the
// sign-in tokens; false when it is not on disk. A failed write is told and tried again at the next
// change; a state too large for keptState() to read back is told and not written, so that the
// relay still starts.
bool keep(const QString &folder, quint16 port, const local_relay::RelayWorld &world, std::string &written)
{
    std::string text = Json{{"port", port}, {"world", world.state()}}.dump();
    const bool readable = qint64(text.size()) <= keptStateLimit;
    if (text == written)
        return readable;
    if (!readable) {
        std::fprintf(stderr, "the relay did not keep its state in %s: %zu bytes, over the %lld it reads back\n",
                     qPrintable(folder), text.size(), static_cast<long long>(keptStateLimit));
        written = std::move(text);
        return false;
    }
    try {
        writePrivateFile(folder + QStringLiteral("/relay.json"), QByteArray::fromStdString(text), QStringLiteral(".tmp"));
        written = std::move(text);
        return true;
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "the relay could not keep its state in %s: %s\n", qPrintable(folder), failure.what());
        return false;
    }
}

std::unique_ptr<local_relay::RelayDouble> relayIn(const QString &keptFolder, const Json &kept)
{
    if (keptFolder.isEmpty())
        return std::make_unique<local_relay::RelayDouble>();
    const quint16 port = kept.value("port", 0);
    return std::make_unique<local_relay::RelayDouble>((keptFolder + QStringLiteral("/authority")).toStdString(), port);
}

} // namespace
} // namespace brevanta

int main(int argc, char **argv)
{
    using namespace brevanta;
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    const qsizetype keepAt = arguments.indexOf(QStringLiteral("--keep"));
    const QString keptFolder = keepAt > 0 ? arguments.value(keepAt + 1) : QString();
    if (arguments.isEmpty() || arguments.first().startsWith(QLatin1Char('-')) || (keepAt > 0 && keptFolder.isEmpty())) {
        std::fprintf(stderr, "usage: brevanta-local-relay BROKER_DIRECTORY [--fake-model] [--keep FOLDER]\n");
        return 2;
    }
    const QString brokerDirectory = arguments.first();

    Json kept;
    std::unique_ptr<local_relay::RelayDouble> started;
    try {
        kept = keptFolder.isEmpty() ? Json::object() : keptState(keptFolder);
        started = relayIn(keptFolder, kept);
    } catch (const local_relay::RelayDouble::PortTaken &taken) {
        const QString kept = keptFolder + QStringLiteral("/relay.json");
        std::fprintf(stderr,
                     "the relay cannot start: port %u on 127.0.0.1, where it served before (kept in %s), is taken by "
                     "another program.\nEnd that program (`ss -ltnp 'sport = :%u'` names it) and start the relay again; "
                     "or, to serve on a new port, remove \"port\" from %s, and give the programs set up with the old "
                     "address the new one.\n",
                     unsigned(taken.port()), qPrintable(kept), unsigned(taken.port()), qPrintable(kept));
        return 1;
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "the relay cannot start: %s\n", failure.what());
        return 1;
    }
    local_relay::RelayDouble &relay = *started;
    // Left running for days, it holds its state only: no record of what it carried.
    relay.setRecording(false);
    local_relay::RelayWorld world(relay);
    world.restore(kept.value("world", Json()));
    world.narrate = [](const QString &text) { say(QStringLiteral("[relay] ") + text); };
    // A path this stand-in does not serve is a gap in it, told in its log.
    QObject::connect(&relay, &local_relay::RelayDouble::requestUnanswered, &application, [](const QString &method, const QString &path) {
        std::fprintf(stderr, "the relay has no route for %s %s\n", qPrintable(method), qPrintable(path));
        std::fflush(stderr);
    });
    QObject::connect(&relay, &local_relay::RelayDouble::requestFailed, &application,
                     [](const QString &method, const QString &path, const QString &reason) {
                         std::fprintf(stderr, "the relay failed on %s %s: %s\n", qPrintable(method), qPrintable(path),
                                      qPrintable(reason));
                         std::fflush(stderr);
                     });
    QObject::connect(&relay, &local_relay::RelayDouble::connectionClosed, &application, [](const QString &reason) {
        std::fprintf(stderr, "the relay closed a connection: %s\n", reason.toUtf8().constData());
        std::fflush(stderr);
    });
    world.openAccounts([brokerDirectory](const QString &publicKey) { return brokerDevice(brokerDirectory, publicKey); });
    std::unique_ptr<local_relay::FakeModelServer> model;
    if (arguments.contains(QStringLiteral("--fake-model")))
        model = fakeModel();

    say(QStringLiteral("relay ") + relay.baseUrl().toString());
    say(QStringLiteral("authority ") + relay.authority().certificateFile());
    if (model)
        say(QStringLiteral("model http://127.0.0.1:%1/v1").arg(model->port()));

    std::string written;
    QTimer keeping;
    if (!keptFolder.isEmpty()) {
        // What creates or removes an account, a device or a sign-in is kept before its answer;
        // the rest is kept in batches.
        world.keep = [&] { return keep(keptFolder, relay.baseUrl().port(), world, written); };
        QObject::connect(&keeping, &QTimer::timeout, &application, world.keep);
        keeping.start(keepingPeriodMs);
    }

    // Whoever started it ends this process by closing its standard input.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            application.quit();
    });
    const int status = application.exec();
    if (!keptFolder.isEmpty())
        keep(keptFolder, relay.baseUrl().port(), world, written);
    return status;
}
