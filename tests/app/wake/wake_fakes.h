#pragma once

#include "app/common/programs.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

#include <QString>
#include <QStringList>
#include <QTimer>

#include <filesystem>
#include <string>

namespace brevanta::test {

// Points the wake layer's system programs at the scripted fakes, whose state (and the fixture
// root of /sys) is one temporary folder; puts the refusing fake back afterwards.
class WakeFakes
{
public:
    WakeFakes()
    {
        m_environment.set("WAKE_FAKE_STATE", m_state.path().string());
        for (const char *program : {"systemctl", "journalctl", "nmcli"})
            Programs::setOverride(QLatin1String(program), QStringLiteral(BREVANTA_FAKE_WAKE_DIR "/") + QLatin1String(program));
    }
    ~WakeFakes()
    {
        for (const char *program : {"systemctl", "journalctl", "nmcli"})
            Programs::setOverride(QLatin1String(program), QStringLiteral(BREVANTA_FAKE_WAKE_DIR "/refusing"));
    }
    WakeFakes(const WakeFakes &) = delete;
    WakeFakes &operator=(const WakeFakes &) = delete;

    QString root() const { return QString::fromStdString(m_state.path().string()); }
    std::filesystem::path operator/(const std::string &name) const { return m_state / name; }
    void write(const std::string &relative, const std::string &text) const { writeWithFolders(m_state / relative, text); }
    std::string read(const std::string &relative) const { return readText(m_state / relative); }

    // Each call of a fake, as "<program> <arguments>".
    QStringList calls() const
    {
        QStringList lines = QString::fromStdString(read("calls")).split(QLatin1Char('\n'));
        lines.removeAll(QString());
        return lines;
    }

    // Waits until the fakes have been called `count` times. A fake's call raises no event here,
    // so the loop looks again every few milliseconds.
    [[nodiscard]] bool waitForCalls(qsizetype count) const
    {
        QTimer look;
        look.start(5);
        return waitUntil([&] { return calls().size() >= count; });
    }

private:
    TempDir m_state;
    ScopedEnvironment m_environment;
};

} // namespace brevanta::test
