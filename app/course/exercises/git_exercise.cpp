/*
 * Puts four buttons in front of a GitSimulation and shows its state on an accent panel. Each
 * button handler passes act() a closure that runs one simulation operation and returns done(). The
 * view keeps no state of its own: redraw() reads the file line, result, history and message back
 * from the simulation, so a new operation needs only a button here and its rules there.
 */
#include "app/course/exercises/git_exercise.h"

#include "app/course/accent_panel.h"
#include "app/course/course_widgets.h"
#include "app/design/appearance/appearance_skin.h"
#include "app/design/kit/design_components.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevanta {

namespace {

GlyphLabel *statusIcon(bool broken)
{
    return broken ? new GlyphLabel(Glyph::Error, 20, DefaultLook::accent)
                  : new GlyphLabel(Glyph::CheckCircle, 20, DefaultLook::mintGreen);
}

} // namespace

GitExercise::GitExercise(std::function<void()> onComplete, QWidget *parent)
    : ExerciseView(GitSimulation::title, GitSimulation::subtitle, std::move(onComplete), parent)
{
    // Turns a member function pointer into a click handler. Both closures copy the pointer,
    // because the parameter of step is gone by the time a button is pressed.
    const auto step = [this](void (GitSimulation::*operation)()) {
        return [this, operation] {
            act([this, operation] {
                (m_simulation.*operation)();
                return m_simulation.done();
            });
        };
    };
    // buildPanel() has to come before redraw(), which writes through the icon and label pointers
    // set there.
    body()->addWidget(buildPanel());
    body()->addWidget(actionGrid({action(GitSimulation::commitLabel, step(&GitSimulation::commit), Glyph::History),
                                  action(GitSimulation::editLabel, step(&GitSimulation::edit), Glyph::Beetle),
                                  action(GitSimulation::testLabel, step(&GitSimulation::test), Glyph::Search),
                                  action(GitSimulation::restoreLabel, step(&GitSimulation::restore), Glyph::Replay)},
                                 2));
    QLabel *note = smallLabel(GitSimulation::taskNote);
    note->setProperty("skin", QStringLiteral("muted"));
    footer()->addWidget(note);
    redraw();
}

QWidget *GitExercise::buildPanel()
{
    auto *panel = new AccentPanel;
    // A first icon for redraw() to replace; false matches the simulation's initial unbroken state.
    m_status = statusIcon(false);
    m_file = plainLabel();
    m_result = plainLabel();
    m_result->setFont(sizedFont(m_result->font(), 22, true));
    m_history = smallLabel();
    auto *fileRow = new QHBoxLayout;
    fileRow->setSpacing(8);
    fileRow->addWidget(m_status);
    fileRow->addWidget(m_file, 1);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(22, 20, 22, 20);
    layout->setSpacing(10);
    layout->addLayout(fileRow);
    layout->addWidget(m_result);
    layout->addWidget(m_history);
    return panel;
}

void GitExercise::redraw()
{
    // The icon keeps its colour for life: a changed state gets a new one.
    GlyphLabel *status = statusIcon(m_simulation.broken());
    // The old pointer is handed over before m_status takes the new one; otherwise the next
    // redraw() would try to replace an icon that was already swapped out.
    replaceLater(m_status, status);
    m_status = status;
    m_file->setText(m_simulation.fileLine());
    m_result->setText(m_simulation.resultLine());
    m_history->setText(m_simulation.historyLine());
    showFeedback(m_simulation.message(), m_simulation.done());
}

} // namespace brevanta
