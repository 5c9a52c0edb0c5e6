#include "tests/support/app/fake_sound.h"

#include "app/common/crypto.h"
#include "app/common/json.h"
#include "app/common/programs.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace brevanta::test {

namespace {

const QStringList sharedTools{QStringLiteral("pactl"), QStringLiteral("parec"), QStringLiteral("paplay")};

} // namespace

FakeSound::FakeSound()
{
    m_environment.set("FAKE_SOUND_LOG", m_log.path().string());
    // Piper runs from the voice runtime a test installs, whose Piper is the fake one.
    m_environment.unset(Programs::environmentVariable(QStringLiteral("piper")).toStdString());
    for (const QString &tool : sharedTools)
        Programs::setOverride(tool, fake(tool));
}

FakeSound::~FakeSound()
{
    for (const QString &tool : sharedTools)
        Programs::clearOverride(tool);
}

QString FakeSound::fake(const QString &name)
{
    return QStringLiteral(BREVANTA_FAKE_SOUND_DIR "/") + name;
}

std::string FakeSound::voiceRuntimeJson()
{
    return Json{{"schema", 1}, {"model_sha256", resourceHash(QByteArray("модель"))},
                {"config_sha256", resourceHash(QByteArray("{}"))}}
        .dump();
}

void FakeSound::installVoiceRuntime(const std::filesystem::path &data)
{
    writeWithFolders(data / "tts/voices/ru_RU-tarvo-medium.onnx", "модель");
    writeWithFolders(data / "tts/voices/ru_RU-tarvo-medium.onnx.json", "{}");
    writeText(data / "tts/runtime.json", voiceRuntimeJson());
    std::filesystem::create_directories(data / "tts/venv/bin");
    std::filesystem::copy_file(fake(QStringLiteral("piper")).toStdString(), data / "tts/venv/bin/piper",
                               std::filesystem::copy_options::overwrite_existing);
}

QString FakeSound::logFile(const QString &name) const
{
    return QString::fromStdString(m_log.path().string()) + QLatin1Char('/') + name;
}

bool FakeSound::waitForLog(const QString &name) const
{
    QTimer poll;
    poll.start(10);
    return waitUntil([&] { return QFileInfo::exists(logFile(name)); });
}

void FakeSound::release(const QString &name) const
{
    writeText(m_log.path() / name.toStdString(), "");
}

QStringList FakeSound::logLines(const QString &name) const
{
    QFile file(logFile(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace brevanta::test
