// Shows the offline course trainer in its own frame, in the theme stored in KELVARO_DATA_DIR and
// with the progress saved there, for tools/screenshots: the studio home that opens it is not
// built yet.
//   brevanta_course_showcase [dashboard|lesson INDEX [trainer|codex|why]]
// BREVANTA_SCREENSHOT and its companions work as in the program.

#include "app/course/course_session.h"
#include "app/course/kelvaro_app.h"
#include "app/course/kelvaro_shell.h"
#include "app/course/kelvaro_shell_model.h"
#include "app/course/lesson_page.h"
#include "app/course/lesson_page_model.h"
#include "app/design/appearance/appearance_controller.h"
#include "app/design/appearance/appearance_font.h"
#include "app/host/screenshot_request.h"

#include <QApplication>
#include <QScreen>
#include <QProcessEnvironment>

#include <cstdio>

namespace brevanta {
namespace {

LessonPageModel::Mode modeNamed(const QString &name)
{
    if (name == QLatin1String("codex"))
        return LessonPageModel::Practice;
    return name == QLatin1String("why") ? LessonPageModel::Why : LessonPageModel::Trainer;
}

QCoro::Task<> showCourse(std::unique_ptr<CourseSession> &session, std::unique_ptr<KelvaroApp> &frame,
                         AppearanceController &appearance, QStringList arguments)
{
    const QString data = QProcessEnvironment::systemEnvironment().value(QStringLiteral("KELVARO_DATA_DIR"));
    QCoro::Task<std::unique_ptr<CourseSession>> opening = CourseSession::open(data, QStringLiteral(BREVANTA_APP_DIR));
    session = co_await std::move(opening);
    frame = std::make_unique<KelvaroApp>(session->course(), session->progress(), &appearance);
    // The frame fills a smaller screen, so that small-window pictures show the layout at that size.
    frame->resize(QGuiApplication::primaryScreen()->availableSize().boundedTo(QSize(1280, 800)));
    frame->show();
    if (arguments.value(0) == QLatin1String("lesson")) {
        frame->shell()->model().select(arguments.value(1).toInt());
        frame->shell()->lessonPage()->model()->setMode(modeNamed(arguments.value(2)));
    }
}

} // namespace
} // namespace brevanta

int main(int argc, char **argv)
{
    using namespace brevanta;
    QApplication application(argc, argv);
    loadCourseSans();
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    AppearanceController appearance(environment.value(QStringLiteral("KELVARO_DATA_DIR")));
    appearance.load();
    std::unique_ptr<CourseSession> session;
    std::unique_ptr<KelvaroApp> frame;
    QStringList arguments = QCoreApplication::arguments().mid(1);
    QCoro::Task<> showing = showCourse(session, frame, appearance, arguments);
    if (!frame) {
        std::fputs("the course did not open\n", stderr);
        return 1;
    }
    scheduleScreenshot(environment, [&frame] { return frame.get(); });
    return application.exec();
}
