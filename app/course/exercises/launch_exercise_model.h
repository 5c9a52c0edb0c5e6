#pragma once

#include <QString>

namespace brevanta {

// The launch trainer: files, a running process and an open page are three separate states, each
// reached by its own step and never undone.
class LaunchExerciseModel
{
public:
    enum Step { CreateFiles = 0, Start = 1, OpenPage = 2 };

    static const QString title;
    static const QString subtitle;
    static const QString stepLabels[3];
    static const QString stationNames[3];

    bool filesCreated() const { return m_filesCreated; }
    bool serverRunning() const { return m_serverRunning; }
    bool pageOpen() const { return m_pageOpen; }
    const QString &message() const { return m_message; }

    // Runs one step; true when it opened the page, which solves the exercise each time.
    bool run(Step step);

    // Whether the station of this step has been reached, and its status line.
    bool stationReached(Step station) const;
    QString stationStatus(Step station) const;

private:
    bool m_filesCreated = false;
    bool m_serverRunning = false;
    bool m_pageOpen = false;
    QString m_message = QStringLiteral("В папке пока пусто. Поручите агенту создать файлы.");
};

} // namespace brevanta
