// The loopback services of tools/demo, for a person who tries the program without an account
// service: the stateful relay of the tests with its throw-away authority and, when asked, the fake
// model the agent can talk to.
//   brevanta_demo_services BROKER_DIRECTORY [--fake-model]
// Prints "relay <base>", "authority <certificate file>" and, with the fake model, "model <base>",
// one a line, then what the relay sees, until its standard input ends.
// The computer whose broker serves BROKER_DIRECTORY signs in as that broker's device.

#include "tests/support/app/fake_model_server.h"
#include "tests/support/app/relay_double.h"
#include "tests/support/app/relay_world.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace brevanta {
namespace {

constexpr int modelAnswers = 1000;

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

std::unique_ptr<test::FakeModelServer> fakeModel()
{
    auto model = std::make_unique<test::FakeModelServer>();
    for (int i = 0; i < modelAnswers; ++i)
        model->answerText(QStringLiteral("demo-%1").arg(i),
                          {QStringLiteral("Это ответ тестовой модели демо: "), QStringLiteral("настоящая модель не подключена.")});
    return model;
}

} // namespace
} // namespace brevanta

int main(int argc, char **argv)
{
    using namespace brevanta;
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    if (arguments.isEmpty() || arguments.first().startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "usage: brevanta_demo_services BROKER_DIRECTORY [--fake-model]\n");
        return 2;
    }
    const QString brokerDirectory = arguments.first();

    test::RelayDouble relay;
    test::RelayWorld world(relay);
    world.narrate = [](const QString &text) { say(QStringLiteral("[relay] ") + text); };
    world.openAccounts([brokerDirectory](const QString &publicKey) { return brokerDevice(brokerDirectory, publicKey); });
    std::unique_ptr<test::FakeModelServer> model;
    if (arguments.contains(QStringLiteral("--fake-model")))
        model = fakeModel();

    say(QStringLiteral("relay ") + relay.baseUrl().toString());
    say(QStringLiteral("authority ") + relay.authority().certificateFile());
    if (model)
        say(QStringLiteral("model http://127.0.0.1:%1/v1").arg(model->port()));

    // The demo ends this process by closing its standard input.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            application.quit();
    });
    return application.exec();
}
