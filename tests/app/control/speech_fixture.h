#pragma once

#include "app/control/local_speech.h"
#include "tests/support/app/child_processes.h"
#include "tests/support/app/fake_sound.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <filesystem>

namespace brevanta::test {

// A profile beside an installed fake voice, and the speech that reads through it.
class SpeechFixture : public ::testing::Test
{
protected:
    SpeechFixture()
    {
        FakeSound::installVoiceRuntime(m_data.path());
        std::filesystem::create_directories(m_data / "profile");
    }

    // A run still playing ends while the clock its waits use is still there.
    ~SpeechFixture() override
    {
        runTask(m_speech.stop());
        waitForChildProcessesToEnd();
    }

    QString profile() const { return path("profile"); }
    QString path(const std::string &relative) const { return QString::fromStdString((m_data / relative).string()); }
    void writePreference(const std::string &name, const std::string &text) { writeText(m_data / "profile" / name, text); }
    std::string preference(const std::string &name) const { return readText(m_data / "profile" / name); }

    // What Piper was last asked to say, once a run has reached the player.
    QString spoken()
    {
        EXPECT_TRUE(m_sound.waitForLog(QStringLiteral("paplay.pid")));
        QFile input(m_sound.logFile(QStringLiteral("piper.input")));
        return input.open(QIODevice::ReadOnly) ? QString::fromUtf8(input.readAll()) : QString();
    }
    bool nothingSpoken() const { return !QFileInfo::exists(m_sound.logFile(QStringLiteral("piper.args"))); }

    TempDir m_data;
    FakeSound m_sound;
    ManualClock m_clock;
    LocalSpeech m_speech{profile(), m_clock};
};

} // namespace brevanta::test
