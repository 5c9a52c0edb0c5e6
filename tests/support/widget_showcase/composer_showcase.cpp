#include "composer_showcase.h"

#include "app/common/programs.h"
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/studio/conversation/desktop_composer.h"
#include "app/studio/device_resources/voice_input_button.h"
#include "tests/support/app/controller_harness.h"
#include "world_holder.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <deque>

namespace brevanta {

namespace {

void writeShowcaseFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// A microphone that records until it is stopped: the fake pactl and parec.
void installFakeMicrophone(const QString &data)
{
    const QString fakes = QStringLiteral(BREVANTA_FAKE_SOUND_DIR);
    const QString sources = data + QStringLiteral("/sound/sources.json");
    writeShowcaseFile(sources, R"([{"name":"mic","description":"Встроенный микрофон","mute":false}])");
    Programs::setOverride(QStringLiteral("pactl"), fakes + QStringLiteral("/pactl"));
    Programs::setOverride(QStringLiteral("parec"), fakes + QStringLiteral("/parec"));
    QDir().mkpath(data + QStringLiteral("/sound-log"));
    qputenv("FAKE_SOUND_LOG", (data + QStringLiteral("/sound-log")).toUtf8());
    qputenv("FAKE_PACTL_SOURCES", sources.toUtf8());
    qputenv("FAKE_PACTL_DEFAULT", "mic");
    // A few seconds of audio, then parec stays open like a quiet microphone.
    qputenv("FAKE_PAREC_MODE", "bytes");
    qputenv("FAKE_PAREC_BYTES", "96000");
}

// What lives as long as the showcase: the profile's controller and an offline link.
struct ComposerWorld
{
    explicit ComposerWorld(const QString &profile)
        : controller(profile)
        , link(linkHostFor(controller), QUrl(QStringLiteral("http://127.0.0.1:9/")), false)
    {
        controller.selectedId = QStringLiteral("showcase");
        controller.connected = true;
        controller.authenticated = true;
    }

    test::ControllerHarness controller;
    NetworkLink link;
};

} // namespace

QWidget *composerShowcase(const QString &dataDirectory)
{
    const QString profile = dataDirectory + QStringLiteral("/studio");
    writeShowcaseFile(profile + QStringLiteral("/desktop-input.json"), R"({"full_access":false})");
    installFakeMicrophone(dataDirectory);
    const QString files = dataDirectory + QStringLiteral("/files");
    writeShowcaseFile(files + QStringLiteral("/продажи-q3.xlsx.bin"), "таблица");
    writeShowcaseFile(files + QStringLiteral("/график.png"), "картинка");
    auto chosen = std::make_shared<std::deque<QString>>(std::deque<QString>{
        files + QStringLiteral("/продажи-q3.xlsx.bin"), files + QStringLiteral("/график.png")});

    auto owned = std::make_shared<ComposerWorld>(profile);
    ComposerWorld *world = owned.get();
    auto *page = new QWidget;
    auto submit = [](bool, std::vector<ChatAttachment>) -> QCoro::Task<bool> { co_return true; };
    auto chooser = [chosen]() -> QCoro::Task<std::optional<QString>> {
        if (chosen->empty())
            co_return std::nullopt;
        const QString next = chosen->front();
        chosen->pop_front();
        co_return next;
    };
    auto *composer = new DesktopComposer(world->controller, world->link, submit, chooser);
    composer->messageField()->setPlainText(QStringLiteral("Собери отчёт по продажам за квартал и приложи графики"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch(1);
    layout->addWidget(composer);

    // One attach after the other, then the microphone.
    QTimer::singleShot(0, composer, [composer] {
        auto attachBoth = [](DesktopComposer *target) -> QCoro::Task<> {
            QPointer<DesktopComposer> alive(target);
            QCoro::Task<> first = target->model().attach();
            co_await std::move(first);
            if (!alive)
                co_return;
            QCoro::Task<> second = target->model().attach();
            co_await std::move(second);
            if (alive)
                target->voiceButton()->mainControl()->click();
        };
        attachBoth(composer);
    });
    return new WorldHolder(std::move(owned), page);
}

} // namespace brevanta
