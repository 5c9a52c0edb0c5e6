/*
 * Quiz state stays in m_model, and the widgets are rebuilt from it after each answer. A press runs
 * m_model.answer() through act(), which then calls redraw(). That moves the bar, swaps in a new
 * question area and shows the feedback. A right answer has already advanced the step by then, so
 * its explanation appears under the next question.
 */
#include "app/course/exercises/decisions_exercise.h"

#include "app/course/course_widgets.h"
#include "app/design/kit/design_components.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevanta {

DecisionsExercise::DecisionsExercise(bool finalSet, std::function<void()> onComplete, QWidget *parent)
    : ExerciseView(DecisionsExerciseModel::title(finalSet), DecisionsExerciseModel::subtitle(finalSet), std::move(onComplete),
                   parent)
    , m_model(finalSet)
    , m_progress(new QProgressBar)
    , m_question(new QWidget)
{
    m_progress->setRange(0, int(m_model.questions().size()));
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(6);
    body()->addWidget(m_progress);
    // This empty widget must sit in the layout before redraw(), since replaceLater() finds the
    // layout through its parent.
    body()->addWidget(m_question);
    redraw();
}

QWidget *DecisionsExercise::buildQuestion()
{
    auto *area = new QWidget;
    auto *layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->setSpacing(10);
    // Once finished, step() equals the number of questions, so the at() below would throw without
    // this early return.
    if (m_model.finished()) {
        layout->addWidget(plainLabel(DecisionsExerciseModel::finishedText));
        return area;
    }
    const DecisionQuestion &question = m_model.questions().at(std::size_t(m_model.step()));
    QLabel *text = plainLabel(question.question);
    text->setFont(sizedFont(text->font(), 19, true));
    layout->addWidget(text);
    for (int option = 0; option < int(question.options.size()); ++option) {
        auto *answer = new QPushButton(question.options.at(std::size_t(option)));
        answer->setProperty("variant", QStringLiteral("outlined"));
        answer->setStyleSheet(QStringLiteral("text-align: left; padding-left: 16px;"));
        answer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(answer, &QPushButton::clicked, this, [this, option] { act([this, option] { return m_model.answer(option); }); });
        layout->addWidget(answer);
    }
    return area;
}

void DecisionsExercise::redraw()
{
    m_progress->setValue(m_model.step());
    QWidget *question = buildQuestion();
    replaceLater(m_question, question);
    m_question = question;
    // Before the first answer feedback() is empty, so no box appears although wrong() is false.
    showFeedback(m_model.feedback(), !m_model.wrong());
}

} // namespace brevanta
