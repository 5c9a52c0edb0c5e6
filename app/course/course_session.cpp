/*
 * Opens the course session in order: the content is loaded first, then the saved progress, and
 * last the controller that owns that progress is made.
 */
#include "app/course/course_session.h"

namespace brevanta {

CourseSession::CourseSession(Course course, const QString &progressDirectory)
    : m_course(std::move(course))
    , m_store(progressDirectory)
{
}

QCoro::Task<std::unique_ptr<CourseSession>> CourseSession::open(QString dataDirectory, QString bundleDirectory)
{
    QCoro::Task<Course> loading = Course::load(courseAssetPath(bundleDirectory));
    Course course = co_await std::move(loading);
    // The session is on the heap before the controller is made, since the controller is given the
    // session's own store. The private constructor rules out std::make_unique.
    std::unique_ptr<CourseSession> session(new CourseSession(std::move(course), dataDirectory + QStringLiteral("/kelvaro")));
    QCoro::Task<Progress> reading = session->m_store.load();
    Progress progress = co_await std::move(reading);
    session->m_progress = std::make_unique<ProgressController>(std::move(progress), session->m_store);
    co_return session;
}

} // namespace brevanta
