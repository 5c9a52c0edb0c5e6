#pragma once

#include "app/common/clock.h"
#include "app/course/exercises/exercise.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace brevanta {

class LessonPageModel;

// One lesson of the course in its three modes: the trainer, the practice with the agent and the
// explanations. The trainer block stays built in every mode, so that the exercise keeps its state
// while another mode is shown. refresh() takes over changes of the progress.
class LessonPage : public QWidget
{
    Q_OBJECT

public:
    LessonPage(LessonPageModel *model, ExerciseFactory exercises, Clock &clock, QWidget *parent = nullptr);
    ~LessonPage() override;

    LessonPageModel *model() const { return m_model; }
    QWidget *exercise() const { return m_exercise; }
    QPlainTextEdit *noteField() const { return m_note; }
    const std::vector<QCheckBox *> &checkBoxes() const { return m_checks; }
    QLabel *copiedNotice() const { return m_copied; }

    void refresh();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildSegments();
    QWidget *buildTrainer();
    QWidget *buildPractice();
    QWidget *buildInstruction();
    QWidget *buildAcceptance();
    QWidget *buildChallenge();
    QWidget *buildWhy();
    void showExercise();
    void passFrameLook();
    void copyInstruction();
    void takeNote();
    void showFeedback();

    LessonPageModel *m_model;
    ExerciseFactory m_exercises;
    Clock &m_clock;
    QButtonGroup *m_segments = nullptr;
    QWidget *m_trainer = nullptr;
    QWidget *m_practice = nullptr;
    QWidget *m_why = nullptr;
    QVBoxLayout *m_exerciseSlot = nullptr;
    QPointer<QWidget> m_exercise;
    QString m_exerciseIdentity;
    QLabel *m_trainerStatus = nullptr;
    QComboBox *m_os = nullptr;
    QLabel *m_copied = nullptr;
    OwnedTimer m_copiedTimer;
    std::vector<QCheckBox *> m_checks;
    QPlainTextEdit *m_note = nullptr;
    QLabel *m_noteCounter = nullptr;
    QCheckBox *m_challenge = nullptr;
    QVBoxLayout *m_feedbackSlot = nullptr;
    QWidget *m_feedback = nullptr;
    bool m_feedbackPositive = false;
};

} // namespace brevanta
