#pragma once

#include "app/course/course.h"
#include "app/course/progress_controller.h"
#include "app/course/progress_store.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace brevanta {

// What the studio start-up makes of the offline course and keeps for the life of the process:
// the content, the progress store in the directory "kelvaro" of the data directory, and the
// progress's owner, which the studio home and the course shell borrow.
class CourseSession
{
public:
    // Loads the course content shipped beside the executable and the saved progress. Fails with
    // the content reader's error; a progress that cannot be read starts empty.
    static QCoro::Task<std::unique_ptr<CourseSession>> open(QString dataDirectory, QString bundleDirectory);

    const Course &course() const { return m_course; }
    ProgressController &progress() const { return *m_progress; }

private:
    CourseSession(Course course, const QString &progressDirectory);

    Course m_course;
    ProgressStore m_store;
    std::unique_ptr<ProgressController> m_progress;
};

} // namespace brevanta
