#pragma once

#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace brevanta {

// A fixed quiz question with two answers.
struct DecisionQuestion
{
    QString question;
    std::array<QString, 2> options;
    int correct;
    QString explanation;
};

// A three-question quiz: a wrong answer explains itself and keeps the question, a right one moves
// on, and the third right answer solves it.
class DecisionsExerciseModel
{
public:
    static const QString finishedText;

    explicit DecisionsExerciseModel(bool finalSet);

    bool finalSet() const { return m_finalSet; }
    static QString title(bool finalSet);
    static QString subtitle(bool finalSet);
    const std::vector<DecisionQuestion> &questions() const;

    int step() const { return m_step; }
    const std::optional<QString> &feedback() const { return m_feedback; }
    bool wrong() const { return m_wrong; }
    bool finished() const;
    // The share of questions answered right, 0 to 1.
    double progress() const;

    // Answers the current question with option `option`; true when this answer finished the quiz.
    bool answer(int option);

private:
    bool m_finalSet;
    int m_step = 0;
    std::optional<QString> m_feedback;
    bool m_wrong = false;
};

} // namespace brevanta
