#pragma once

#include "app/common/json.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace brevanta {

class Course;
class Lesson;
class ProgressController;

// The logic of the course shell: which lesson is open, the texts of the top bar, navigation and
// dashboard, and the export, import, library and about functions. Every notification of the
// progress is passed on as changed().
class KelvaroShellModel : public QObject
{
    Q_OBJECT

public:
    static const QString appTitle;
    static const QString dashboardTitle;
    static const QString routeTooltip;
    static const QString menuTooltip;
    static const QString exportLabel;
    static const QString importLabel;
    static const QString aboutLabel;
    static const QString copyProgressLabel;
    static const QString navigationCaption;
    static const QString routeEntry;
    static const QString libraryEntry;
    static const QString offlineNote;
    static const QString heroCaption;
    static const QString heroHeading;
    static const QString heroText;
    static const QString routeTitle;
    static const QString routeSubtitle;
    static const QString simulationNote;
    static const QString libraryTitle;
    static const QString libraryHeading;
    static const QString exportTitle;
    static const QString exportText;
    static const QString closeLabel;
    static const QString copyJsonLabel;
    static const QString copiedNotice;
    static const QString importTitle;
    static const QString importText;
    static const QString importFieldLabel;
    static const QString cancelLabel;
    static const QString replaceLabel;
    static const QString aboutName;
    static const QString aboutText;
    static constexpr int importLimit = 100000;
    static constexpr int sideNavigationWidth = 980;

    KelvaroShellModel(const Course &course, ProgressController &progress, QObject *parent = nullptr);

    const Course &course() const { return m_course; }
    ProgressController &progress() const { return m_progress; }
    // −1 for the dashboard, else the index of the open lesson.
    int selected() const { return m_selected; }
    // Raised by each successful import.
    int generation() const { return m_generation; }
    // Names the lesson page shown now; a new page replaces it when this changes.
    QString pageIdentity() const;

    // Shows the dashboard (−1) or opens a lesson, saving it as the last one.
    void select(int index);
    // The next lesson, or the dashboard after the last one.
    void next();

    static bool sideNavigation(int width) { return width >= sideNavigationWidth; }
    static bool showsSaveState(int width) { return width > 600; }
    QString title() const;
    QString saveState() const;
    std::optional<QString> banner() const;

    int lessonCount() const;
    const Lesson &lesson(int index) const;
    bool completed(int index) const;
    int completedCount() const;
    QString completedText() const;
    QString lessonStatus(int index) const;
    QString heroButtonLabel() const;
    // Opens the last lesson, or the first when the last one is not in the course.
    void openLastLesson();

    // The progress in its JSON form indented by two spaces.
    QString exportJson() const;
    // Replaces the progress and shows the dashboard; the parser's message when the text is bad.
    std::optional<QString> importProgress(const QString &text);
    std::vector<JsonObject> libraryEntries() const;
    QString aboutVersion() const;

signals:
    void changed();

private:
    const Course &m_course;
    ProgressController &m_progress;
    int m_selected = -1;
    int m_generation = 0;
};

} // namespace brevanta
