#pragma once

#include "app/common/json.h"
#include "app/course/course.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace brevanta {

class ProgressController;

// The logic of one lesson's page: its three modes, the trainer's completion and replay, and the
// practice's instruction, checks, note and independent task, each change going to the progress
// at once. It reads the progress afresh on every call.
class LessonPageModel : public QObject
{
    Q_OBJECT

public:
    enum Mode { Trainer = 0, Practice = 1, Why = 2 };

    static const QString trainerLabel;
    static const QString practiceLabel;
    static const QString whyLabel;
    static const QString situationCaption;
    static const QString passedText;
    static const QString modelOnlyText;
    static const QString toPracticeLabel;
    static const QString replayLabel;
    static const QString instructionTitle;
    static const QString instructionSubtitle;
    static const QString osLabel;
    static const QString copyLabel;
    static const QString copiedNotice;
    static const QString acceptanceTitle;
    static const QString acceptanceSubtitle;
    static const QString noteLabel;
    static const QString noteHint;
    static const QString challengeTitle;
    static const QString challengeLabel;
    static const QString completedText;
    static const QString pendingText;
    static const QString whyTitle;
    static const QStringList osNames;
    static constexpr int noteLimit = 10000;

    LessonPageModel(Lesson lesson, int index, ProgressController &progress, std::function<void()> onNext,
                    QObject *parent = nullptr);

    const Lesson &lesson() const { return m_lesson; }
    int index() const { return m_index; }
    QString title() const;
    Mode mode() const { return m_mode; }
    void setMode(Mode mode);
    int attempt() const { return m_attempt; }
    // Names the exercise shown now; a new one replaces it on a replay.
    QString exerciseIdentity() const;
    // The saved note when the page was made.
    const QString &initialNote() const { return m_initialNote; }

    // The trainer reports a solved exercise: recorded once.
    void completeExercise();
    // Unmarks the passed trainer and starts the exercise again.
    void replay();
    bool exercisePassed() const;
    QString trainerStatus() const;

    QString os() const;
    void setOs(const QString &os);
    // The lesson's prompt, or its goal without one.
    QString instruction() const;
    // What "Скопировать поручение" puts on the clipboard.
    QString clipboardText() const;

    QStringList checks() const { return m_checks; }
    bool checked(int number) const;
    void setChecked(int number, bool ticked);
    void setNote(const QString &note);
    bool challengeDone() const;
    void setChallengeDone(bool done);
    bool completed() const;
    QString feedbackText() const;

    std::vector<JsonObject> whyCards() const;
    std::vector<JsonObject> challengeCards() const;
    QString nextLabel() const;
    void next();

signals:
    // The mode or the exercise's identity changed.
    void changed();

private:
    Lesson m_lesson;
    QString m_id;
    QStringList m_checks;
    int m_index;
    ProgressController &m_progress;
    std::function<void()> m_onNext;
    Mode m_mode = Trainer;
    int m_attempt = 0;
    QString m_initialNote;
};

} // namespace brevanta
