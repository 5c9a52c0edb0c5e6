/*
 * Six buttons drive a DeploySimulation, and the panel shows the state it ends up in. step() turns
 * a simulation method into a button handler that goes through act(), so the operation runs first,
 * then redraw(), then the completion callback if the simulation is done. The view keeps no
 * deployment state of its own. buildPanel() must run before redraw(), because it creates the
 * labels that redraw() fills.
 */
#include "app/course/exercises/deploy_exercise.h"

#include "app/course/accent_panel.h"
#include "app/course/course_widgets.h"
#include "app/design/kit/design_components.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevanta {

DeployExercise::DeployExercise(std::function<void()> onComplete, QWidget *parent)
    : ExerciseView(DeploySimulation::title, DeploySimulation::subtitle, std::move(onComplete), parent)
{
    body()->addWidget(buildPanel());
    // With two columns the six actions form three rows, filled left to right: push and publish,
    // then stop and open, then update and rollback.
    body()->addWidget(
        actionGrid({action(DeploySimulation::pushLabel, step(&DeploySimulation::push), Glyph::Storage),
                    action(DeploySimulation::publishLabel, step(&DeploySimulation::publish), Glyph::Rocket),
                    action(DeploySimulation::stopLocalLabel, step(&DeploySimulation::stopLocal), Glyph::Close),
                    action(DeploySimulation::openHostedLabel, step(&DeploySimulation::openHosted), Glyph::Globe),
                    action(DeploySimulation::updateLabel, step(&DeploySimulation::update), Glyph::Refresh),
                    action(DeploySimulation::rollbackLabel, step(&DeploySimulation::rollback), Glyph::Replay)},
                   2));
    QLabel *note = smallLabel(DeploySimulation::note);
    note->setProperty("skin", QStringLiteral("muted"));
    footer()->addWidget(note);
    redraw();
}

// Takes a pointer to a simulation method so that the buttons share one path through act(). The
// pointer is captured by value because the handler runs long after this call has returned.
std::function<void()> DeployExercise::step(void (DeploySimulation::*operation)())
{
    return [this, operation] {
        act([this, operation] {
            (m_simulation.*operation)();
            // Read after the operation, because openHosted() decides the result during its own
            // call.
            return m_simulation.done();
        });
    };
}

QWidget *DeployExercise::buildPanel()
{
    auto *panel = new AccentPanel;
    QLabel *caption = smallLabel(DeploySimulation::schemeCaption);
    m_site = plainLabel();
    m_site->setFont(sizedFont(m_site->font(), 22, true));
    m_local = plainLabel();
    m_repository = plainLabel();
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(22, 20, 22, 20);
    layout->setSpacing(8);
    layout->addWidget(caption);
    layout->addWidget(m_site);
    layout->addWidget(m_local);
    layout->addWidget(m_repository);
    return panel;
}

void DeployExercise::redraw()
{
    m_site->setText(m_simulation.siteLine());
    m_local->setText(m_simulation.localLine());
    m_repository->setText(m_simulation.repositoryLine());
    // The feedback turns positive only when the simulation is done; a refused step and an ordinary
    // one look alike.
    showFeedback(m_simulation.message(), m_simulation.done());
}

} // namespace brevanta
