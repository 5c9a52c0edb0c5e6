/*
 * Holds the card arithmetic of the learning segment and the two flows its buttons start. Both
 * flows switch to segment 0, and both check that their model still exists before going on with it.
 */
#include "app/studio/home/learning_segment.h"

#include "app/host/kelvaro_controller.h"
#include "app/studio/home/home_model.h"
#include "app/studio/home/project_sidebar_model.h"

#include <QPointer>

namespace brevanta {

namespace {

constexpr int segmentCardGap = 16;
constexpr int widestSingleColumn = 700;

} // namespace

int learningColumns(int width)
{
    return width > widestSingleColumn ? 2 : 1;
}

int learningCardWidth(int width)
{
    const int columns = learningColumns(width);
    // At 1000 pixels two cards get (1000 - 16) / 2 = 492 each; at 700 the single card gets the
    // full width.
    return (width - segmentCardGap * (columns - 1)) / columns;
}

QString learningComposerText(const LearningExample &example)
{
    return QStringLiteral("Хочу ") + example.title.toLower() + QStringLiteral(". ") + example.summary +
           QStringLiteral(" Сделай рабочую версию и помоги мне её проверить.");
}

QCoro::Task<> chooseLearningExample(HomeModel &home, std::size_t index)
{
    HomeModel *target = &home;
    QCoro::Task<> choosing = home.guard([target, index]() -> QCoro::Task<> {
        // An index out of range throws here, inside the guard, so it is reported like other
        // failures.
        const LearningExample &example = learningExamples().at(index);
        const QPointer<HomeModel> alive(target);
        QCoro::Task<> creating = target->controller().createProject(example.title, example.title);
        co_await std::move(creating);
        // The home may go while the project is being made. If creation throws, the composer and
        // segment stay untouched.
        if (!alive)
            co_return;
        target->clearTried();
        target->setSegment(0);
        target->replaceInput(learningComposerText(example));
    });
    co_await std::move(choosing);
}

QCoro::Task<> startOwnProject(ProjectSidebarModel &sidebar)
{
    const QPointer<ProjectSidebarModel> alive(&sidebar);
    sidebar.home().setSegment(0);
    if (!alive)
        co_return;
    QCoro::Task<> creating = sidebar.newProject();
    co_await std::move(creating);
}

} // namespace brevanta
