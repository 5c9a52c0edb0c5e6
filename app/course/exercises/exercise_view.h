#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace brevanta {

class FeedbackLine;

// The common shape of a trainer exercise: a section title, the model's display and controls, the
// feedback box and what follows it. Every action changes the model and redraws in one step, then
// reports completion when the action solved the exercise.
class ExerciseView : public QWidget
{
    Q_OBJECT

public:
    // The feedback box shown now, or null while there is none.
    FeedbackLine *feedback() const { return m_feedback; }

protected:
    ExerciseView(const QString &title, const QString &subtitle, std::function<void()> onComplete,
                 QWidget *parent = nullptr);

    // The display and controls, between the title and the feedback box.
    QVBoxLayout *body() const { return m_body; }
    // What follows the feedback box.
    QVBoxLayout *footer() const { return m_footer; }

    // Runs an operation that tells whether it solved the exercise, redraws, and reports a solution.
    void act(const std::function<bool()> &operation);
    // Shows the model's state; called after every action.
    virtual void redraw() = 0;
    void showFeedback(const std::optional<QString> &text, bool positive);
    // `widget` replaced in its layout by `replacement`, shown at once; the old one goes once its
    // events are handled, as it may hold the button whose press led here.
    void replaceLater(QWidget *widget, QWidget *replacement);
    // A widget placed after the exercise was built: it takes the exercise's font and colours now
    // and whenever they change, as a widget added late does not inherit them.
    void adopt(QWidget *late);
    void changeEvent(QEvent *event) override;

private:
    std::function<void()> m_onComplete;
    QVBoxLayout *m_body;
    QVBoxLayout *m_feedbackSlot;
    QVBoxLayout *m_footer;
    FeedbackLine *m_feedback = nullptr;
    QList<QPointer<QWidget>> m_adopted;
};

// Action buttons laid out in rows of `columns`, so that they fit narrow windows.
QWidget *actionGrid(const std::vector<QPushButton *> &buttons, int columns);

// A wrapped plain-text label in a small font.
QLabel *smallLabel(const QString &text = {});

} // namespace brevanta
