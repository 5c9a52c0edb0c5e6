/*
 * Shows search results beside the full list, so that deleting by visible row and deleting by
 * record can be compared. The constructor builds the fixed parts, and redraw() then recreates the
 * result rows and refreshes the rest from m_simulation. Deleting, switching the binding and
 * resetting all go through act(), but only a deletion can report the exercise as solved. Both
 * build methods called by the constructor must run before redraw(), which uses the widgets they
 * create.
 */
#include "app/course/exercises/filter_exercise.h"

#include "app/course/course_widgets.h"
#include "app/design/appearance/appearance_skin.h"
#include "app/design/kit/design_components.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace brevanta {

FilterExercise::FilterExercise(std::function<void()> onComplete, QWidget *parent)
    : ExerciseView(FilterSimulation::title, FilterSimulation::subtitle, std::move(onComplete), parent)
{
    body()->addWidget(buildSearchPanel());
    body()->addWidget(buildBinding());
    const auto reset = [this] {
        act([this] {
            m_simulation.reset();
            // Restoring the list is never a solution, so the completion callback is not called.
            return false;
        });
    };
    body()->addWidget(actionGrid({action(FilterSimulation::resetLabel, reset, Glyph::Refresh)}, 1));
    redraw();
}

QWidget *FilterExercise::buildSearchPanel()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    QLabel *heading = plainLabel(FilterSimulation::searchHeading);
    heading->setFont(sizedFont(heading->font(), 15, true));
    layout->addWidget(heading);
    layout->addWidget(m_rows = new QWidget);
    auto *divider = new QFrame;
    divider->setProperty("variant", QStringLiteral("divider"));
    layout->addWidget(divider);
    layout->addWidget(m_fullList = smallLabel());
    m_fullList->setProperty("skin", QStringLiteral("muted"));
    return new Panel(content, DefaultLook::white, 18);
}

QWidget *FilterExercise::buildBinding()
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->setSpacing(8);
    QLabel *question = plainLabel(FilterSimulation::bindingQuestion);
    question->setFont(sizedFont(question->font(), 15, true));
    layout->addWidget(question);
    m_binding = new QButtonGroup(box);
    const QString labels[] = {FilterSimulation::byRowLabel, FilterSimulation::byIdLabel};
    // The loop index doubles as the button id: 0 binds by row, 1 by record. The order of the
    // labels, the comparison in the handler and the lookup in redraw() all rely on this.
    for (int byId = 0; byId < 2; ++byId) {
        auto *option = new QRadioButton(labels[byId]);
        m_binding->addButton(option, byId);
        layout->addWidget(option);
    }
    // idClicked comes from a click and not from setChecked(), so redraw() can set the choice
    // without starting another action.
    connect(m_binding, &QButtonGroup::idClicked, this, [this](int byId) {
        act([this, byId] {
            m_simulation.setById(byId == 1);
            return false;
        });
    });
    return box;
}

QWidget *FilterExercise::buildRows()
{
    auto *rows = new QWidget;
    auto *layout = new QVBoxLayout(rows);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (const QString &record : m_simulation.visible()) {
        auto *remove = new QPushButton;
        remove->setProperty("variant", QStringLiteral("text"));
        remove->setIcon(glyphIcon(Glyph::Close, remove));
        remove->setToolTip(FilterSimulation::deleteTooltip(record));
        // The record is captured by value, because the loop variable is gone by the time of the
        // press. The handler passes on the text of the pressed row, and the simulation decides
        // which entry that removes.
        connect(remove, &QPushButton::clicked, this, [this, record] {
            act([this, record] {
                m_simulation.remove(record);
                // Asked after the removal, since deleting by record is what settles the result.
                return m_simulation.done();
            });
        });
        auto *row = new QHBoxLayout;
        // The stretch of 1 gives the spare width to the text, which puts the delete buttons at the
        // right edge.
        row->addWidget(plainLabel(record), 1);
        row->addWidget(remove);
        layout->addLayout(row);
    }
    return rows;
}

void FilterExercise::redraw()
{
    QWidget *rows = buildRows();
    replaceLater(m_rows, rows);
    m_rows = rows;
    m_fullList->setText(m_simulation.fullListLine());
    // Takes the selection from the model, so the first redraw() also checks the option that
    // matches its starting state.
    m_binding->button(m_simulation.byId() ? 1 : 0)->setChecked(true);
    showFeedback(m_simulation.message(), m_simulation.done());
}

} // namespace brevanta
