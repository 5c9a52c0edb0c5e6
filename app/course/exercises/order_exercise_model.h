#pragma once

#include <QString>

#include <array>

namespace brevanta {

// The order trainer: four cards of a work sequence, moved by arrows or dragging, and a check
// that passes for the order goal, conditions, change, check.
class OrderExerciseModel
{
public:
    static constexpr int cardCount = 4;
    static const QString title;
    static const QString subtitle;
    static const QString checkLabel;
    static const std::array<QString, cardCount> titles;
    static const std::array<QString, cardCount> hints;

    // Card numbers in their shown order.
    const std::array<int, cardCount> &order() const { return m_order; }
    bool solved() const { return m_solved; }
    const QString &message() const { return m_message; }

    QString upTooltip(int position) const;
    QString downTooltip(int position) const;

    // Takes the card at `from` out and inserts it at `to`.
    void move(int from, int to);
    // True when the order passes, which solves the exercise each time.
    bool check();

private:
    std::array<int, cardCount> m_order{2, 0, 3, 1};
    bool m_solved = false;
    QString m_message =
        QStringLiteral("Соберите последовательность работы. Это не обязательный порядок слов в промпте.");
};

// Where a dragged card taken from position `from` lands for a drop index counted before its removal.
int dropTarget(int from, int dropIndex);

} // namespace brevanta
