#pragma once

#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <string>

namespace brevanta::test {

// Points pactl, parec and paplay at the fake sound tools of tests/support/fake_sound, and Piper at
// the installed voice runtime's own, for the life of the object; the fakes record what they were
// given in a fresh log folder.
class FakeSound
{
public:
    FakeSound();
    ~FakeSound();
    FakeSound(const FakeSound &) = delete;
    FakeSound &operator=(const FakeSound &) = delete;

    // Sets one of the fakes' FAKE_* variables.
    void set(const std::string &name, const std::string &value) { m_environment.set(name, value); }
    // A file the fakes wrote in the log folder.
    QString logFile(const QString &name) const;
    // Waits until a fake has written that file; false when none did within 20 s. A fake's file
    // brings no event, so the wait looks again every 10 ms.
    [[nodiscard]] bool waitForLog(const QString &name) const;
    // Writes the empty file `name` in the log folder, which a held fake waits for.
    void release(const QString &name) const;
    // The lines of such a file; none when it does not exist.
    QStringList logLines(const QString &name) const;
    // The fake program of that name.
    static QString fake(const QString &name);
    // Installs a voice runtime in the data directory `data`: its voice files, a runtime.json of
    // their digests and the fake Piper as venv/bin/piper.
    static void installVoiceRuntime(const std::filesystem::path &data);
    static std::string voiceRuntimeJson();

private:
    TempDir m_log;
    ScopedEnvironment m_environment;
};

} // namespace brevanta::test
