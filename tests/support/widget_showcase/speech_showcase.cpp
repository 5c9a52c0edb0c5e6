/*
 * Builds a small page holding a caption and the speech menu, fed by one canned assistant reply.
 * The files and program overrides go in place first, then the speech object, its controls and the
 * menu are built on top of each other. The scene name then decides whether the menu's drop-down is
 * laid out under the button or reading starts at once.
 */
#include "speech_showcase.h"

#include "app/common/crypto.h"
#include "app/common/json.h"
#include "app/common/programs.h"
#include "app/control/local_speech.h"
#include "app/control/speech_controls.h"
#include "app/control/speech_menu.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

namespace brevanta {

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// A voice runtime whose Piper is the fake one, and a player that plays until it is stopped.
void installFakeVoice(const QString &data)
{
    const QString fakes = QStringLiteral(BREVANTA_FAKE_SOUND_DIR);
    writeFile(data + QStringLiteral("/tts/voices/ru_RU-tarvo-medium.onnx"), "voice");
    writeFile(data + QStringLiteral("/tts/voices/ru_RU-tarvo-medium.onnx.json"), "{}");
    // The two digests are taken from the same bytes written just above, "voice" and "{}", so
    // changing a file's content means changing its digest here too.
    writeFile(data + QStringLiteral("/tts/runtime.json"),
              QByteArray::fromStdString(Json{{"schema", 1}, {"model_sha256", sha256Hex(QByteArray("voice")).toStdString()},
                                             {"config_sha256", sha256Hex(QByteArray("{}")).toStdString()}}
                                            .dump()));
    Programs::setOverride(QStringLiteral("piper"), fakes + QStringLiteral("/piper"));
    Programs::setOverride(QStringLiteral("paplay"), fakes + QStringLiteral("/paplay"));
    QDir().mkpath(data + QStringLiteral("/sound-log"));
    // Set in this process's environment, which child processes inherit by default, so it has to
    // happen before playback starts.
    qputenv("FAKE_SOUND_LOG", (data + QStringLiteral("/sound-log")).toUtf8());
    qputenv("FAKE_PAPLAY_MODE", "sleep");
}

DesktopReplyState shownReply()
{
    DesktopReplyState state;
    state.selectedId = QStringLiteral("showcase");
    state.connected = true;
    state.replyCount = 1;
    // The reply names the selected project as its own, so both ids must change together.
    state.replyProjectId = state.selectedId;
    state.replyText = QStringLiteral("Готово: тесты проходят, отчёт лежит в папке проекта.");
    state.lastAssistantText = state.replyText;
    return state;
}

} // namespace

QWidget *speechShowcase(const QString &scene, const QString &dataDirectory)
{
    const QString profile = dataDirectory + QStringLiteral("/studio");
    writeFile(profile + QStringLiteral("/reply-speech.json"), R"({"auto":true})");
    installFakeVoice(dataDirectory);

    auto *page = new QWidget;
    auto *speech = new LocalSpeech(profile, Clock::system(), page);
    auto *controls = new SpeechControls(*speech, profile, shownReply());
    controls->setParent(page);
    auto *menu = new SpeechMenu(controls);
    auto *caption = new QLabel(QStringLiteral("Ответ помощника"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(0);
    layout->addWidget(caption);
    layout->addWidget(menu, 0, Qt::AlignLeft);
    if (scene == QLatin1String("speech-menu")) {
        // The drop-down shown in place, since a picture of the window leaves pop-ups out.
        menu->menu()->setWindowFlags(Qt::Widget);
        // The layout makes the drop-down a child of the page, so it is pictured with it.
        layout->addWidget(menu->menu(), 0, Qt::AlignLeft);
    } else {
        // Any scene name other than "speech-menu" ends up here and starts reading.
        controls->read();
    }
    layout->addStretch(1);
    return page;
}

} // namespace brevanta
