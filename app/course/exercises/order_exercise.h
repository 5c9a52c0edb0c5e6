#pragma once

#include "app/course/exercises/exercise_view.h"
#include "app/course/exercises/order_exercise_model.h"

#include <array>

class QPushButton;
class QVBoxLayout;

namespace brevanta {

// The order trainer: four cards moved by their arrows or dragged by their handles, and the check.
class OrderExercise : public ExerciseView
{
    Q_OBJECT

public:
    // The drag payload: the position the dragged card was taken from.
    static const QString cardMimeType;

    explicit OrderExercise(std::function<void()> onComplete, QWidget *parent = nullptr);

    const OrderExerciseModel &model() const { return m_model; }
    // The widget that takes dropped cards.
    QWidget *cardList() const { return m_list; }
    // The card shown at a position, with its arrows.
    QWidget *cardAt(int position) const;
    QPushButton *upButton(int position) const;
    QPushButton *downButton(int position) const;

protected:
    void redraw() override;

private:
    struct Card
    {
        QWidget *widget;
        QPushButton *up;
        QPushButton *down;
    };

    QWidget *buildCard(int card);
    int cardNumber(int position) const;
    void move(int from, int to);
    void drop(int from, int dropIndex);

    OrderExerciseModel m_model;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    std::array<Card, OrderExerciseModel::cardCount> m_cards{};
};

} // namespace brevanta
