#pragma once

#include "app/common/clock.h"
#include "app/course/exercises/exercise.h"

#include <QPointer>
#include <QWidget>

class QFrame;
class QLabel;
class QMessageBox;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace brevanta {

class Course;
class CourseDashboard;
class CourseNavigation;
class ExportDialog;
class ImportDialog;
class KelvaroShellModel;
class LessonPage;
class LibraryDialog;
class ProgressController;

// The course trainer's screen: the top bar, the navigation at the side (980 pixels and wider)
// or in a drawer, the save-failure banner, and the dashboard or the open lesson. It always opens
// on the dashboard and follows every change of the progress.
class KelvaroShell : public QWidget
{
    Q_OBJECT

public:
    KelvaroShell(const Course &course, ProgressController &progress, ExerciseFactory exercises = makeExercise,
                 Clock &clock = Clock::system(), QWidget *parent = nullptr);
    ~KelvaroShell() override;

    KelvaroShellModel &model() const { return *m_model; }
    CourseNavigation *navigation() const { return m_navigation; }
    bool navigationInDrawer() const;
    QToolButton *drawerButton() const { return m_drawerButton; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *saveStateLabel() const { return m_saveState; }
    QWidget *banner() const { return m_banner; }
    // The lesson page or the dashboard shown now, else null.
    LessonPage *lessonPage() const;
    CourseDashboard *dashboard() const;

    void openDrawer();
    ExportDialog *exportProgress();
    ImportDialog *importProgress();
    LibraryDialog *library();
    QMessageBox *about();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildTopBar();
    QWidget *buildBanner();
    void refresh();
    void showPage();
    QWidget *makeDashboard();
    QWidget *makeLessonPage();
    void placeNavigation();
    void closeDrawer();
    void takeFrameLook();

    KelvaroShellModel *m_model;
    ExerciseFactory m_exercises;
    Clock &m_clock;
    CourseNavigation *m_navigation = nullptr;
    QWidget *m_side = nullptr;
    QFrame *m_drawer = nullptr;
    QToolButton *m_drawerButton = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_saveState = nullptr;
    QWidget *m_banner = nullptr;
    QLabel *m_bannerText = nullptr;
    QVBoxLayout *m_pageSlot = nullptr;
    QPointer<QWidget> m_page;
    QPointer<LessonPage> m_lessonPage;
    QPointer<CourseDashboard> m_dashboard;
    QString m_pageIdentity;
};

} // namespace brevanta
