/*
 * Shows four cards that can be reordered by arrows or by dragging, plus a button that checks the
 * order. A card number is fixed for life and indexes m_cards, while a position is its current
 * place in the model's order; most methods here translate between the two. Arrows and drops both
 * end in move(), which changes the model, and redraw() then arranges the existing card widgets to
 * match.
 */
#include "app/course/exercises/order_exercise.h"

#include "app/course/course_widgets.h"
#include "app/design/appearance/appearance_skin.h"
#include "app/design/kit/design_components.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace brevanta {

namespace {

// The handle at a card's left: dragging it carries the card's position.
class DragHandle : public GlyphLabel
{
public:
    // Takes a callback instead of a number because the card's position changes with each move,
    // while the handle is created once.
    DragHandle(QWidget *card, std::function<int()> position)
        : GlyphLabel(Glyph::Menu, 20, DefaultLook::mutedText)
        , m_card(card)
        , m_position(std::move(position))
    {
        setCursor(Qt::OpenHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override { m_pressedAt = event->position().toPoint(); }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        // Small movements under the system drag distance are ignored, so a slightly shaky click on
        // the handle does not start a drag.
        if (!(event->buttons() & Qt::LeftButton) ||
            (event->position().toPoint() - m_pressedAt).manhattanLength() < QApplication::startDragDistance())
            return;
        auto *payload = new QMimeData;
        // The position is read now, as the drag starts, and sent as decimal text: a card in third
        // place carries "2".
        payload->setData(OrderExercise::cardMimeType, QByteArray::number(m_position()));
        auto *drag = new QDrag(this);
        // The drag takes ownership of the payload.
        drag->setMimeData(payload);
        drag->setPixmap(m_card->grab());
        // The press point is converted from handle to card coordinates, so the picture stays under
        // the cursor at the spot where it was grabbed. mapTo() needs the card to be an ancestor of
        // the handle, which buildCard() ensures through the card's layout.
        drag->setHotSpot(mapTo(m_card, m_pressedAt));
        // Events, including the drop, are handled before this call returns. redraw() only
        // re-inserts the same cards, so the handle is not rebuilt in the middle of its own drag.
        drag->exec(Qt::MoveAction);
    }

private:
    QWidget *m_card;
    std::function<int()> m_position;
    QPoint m_pressedAt;
};

// The column of cards; a drop lands before the first card whose middle lies below it.
class CardList : public QWidget
{
public:
    explicit CardList(std::function<void(int, int)> onDrop)
        : m_onDrop(std::move(onDrop))
    {
        setAcceptDrops(true);
    }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override { acceptCard(event); }
    void dragMoveEvent(QDragMoveEvent *event) override { acceptCard(event); }

    void dropEvent(QDropEvent *event) override
    {
        // Decoded again here, since the drop needs the number itself and not just the acceptance
        // given while hovering.
        const std::optional<int> from = draggedPosition(event->mimeData());
        if (!from)
            return;
        event->acceptProposedAction();
        m_onDrop(*from, dropIndex(event->position().toPoint().y()));
    }

private:
    static std::optional<int> draggedPosition(const QMimeData *payload)
    {
        if (!payload || !payload->hasFormat(OrderExercise::cardMimeType))
            return std::nullopt;
        bool number = false;
        const int position = payload->data(OrderExercise::cardMimeType).toInt(&number);
        // toInt() returns 0 on failure, so without the flag unreadable text would pass for the
        // first card. The range test admits 0 to 3 and keeps positions from outside the list away
        // from the model.
        if (!number || position < 0 || position >= OrderExerciseModel::cardCount)
            return std::nullopt;
        return position;
    }

    // Serves both enter and move events, as QDragEnterEvent derives from QDragMoveEvent.
    void acceptCard(QDragMoveEvent *event)
    {
        if (draggedPosition(event->mimeData()))
            event->acceptProposedAction();
        else
            event->ignore();
    }

    int dropIndex(int y) const
    {
        int index = 0;
        for (int item = 0; item < layout()->count(); ++item) {
            // Counts the cards whose middle lies above the cursor, giving 0 to 4. With middles at
            // 30, 100, 170 and 240, a drop at 180 gives 3; one exactly at 170 gives 2, before that
            // card. The dragged card is counted too, which dropTarget() corrects for.
            if (layout()->itemAt(item)->geometry().center().y() < y)
                ++index;
        }
        return index;
    }

    std::function<void(int, int)> m_onDrop;
};

QPushButton *arrowButton(Glyph glyph)
{
    auto *button = new QPushButton;
    button->setProperty("variant", QStringLiteral("text"));
    button->setIcon(glyphIcon(glyph, button));
    button->setIconSize(QSize(22, 22));
    button->setFixedSize(40, 40);
    return button;
}

} // namespace

const QString OrderExercise::cardMimeType = QStringLiteral("application/x-brevanta-order-card");

// The layout is created on m_list, so m_list must stay declared before it in the class. The drop
// callback captures this but runs only on a drop, long after the members are set up.
OrderExercise::OrderExercise(std::function<void()> onComplete, QWidget *parent)
    : ExerciseView(OrderExerciseModel::title, OrderExerciseModel::subtitle, std::move(onComplete), parent)
    , m_list(new CardList([this](int from, int dropIndex) { drop(from, dropIndex); }))
    , m_listLayout(new QVBoxLayout(m_list))
{
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(10);
    // Built in card number order; the redraw() at the end brings them into the model's starting
    // order.
    for (int card = 0; card < OrderExerciseModel::cardCount; ++card)
        m_listLayout->addWidget(buildCard(card));
    body()->addWidget(m_list);

    auto *check = new QPushButton(OrderExerciseModel::checkLabel);
    check->setProperty("variant", QStringLiteral("filled"));
    // The only action here that can report success to act(), through the result of check().
    connect(check, &QPushButton::clicked, this, [this] { act([this] { return m_model.check(); }); });
    auto *checkRow = new QHBoxLayout;
    checkRow->addWidget(check);
    checkRow->addStretch(1);
    body()->addLayout(checkRow);
    redraw();
}

QWidget *OrderExercise::buildCard(int card)
{
    auto *box = new SkinnedBox(DefaultLook::white, 14, true);
    Card &shown = m_cards.at(std::size_t(card));
    shown.widget = box;
    shown.up = arrowButton(Glyph::ExpandLess);
    shown.down = arrowButton(Glyph::ExpandMore);
    // Looks the card up at the moment of use. In the starting order 2, 0, 3, 1, card 3 is at
    // position 2. The search always finds it, because the model only rotates the order and so
    // keeps each number once.
    const auto position = [this, card] {
        const auto &order = m_model.order();
        return int(std::find(order.begin(), order.end(), card) - order.begin());
    };
    // One step up or down from wherever the card is now; redraw() disables the arrow that would
    // lead past an end.
    connect(shown.up, &QPushButton::clicked, this, [this, position] { move(position(), position() - 1); });
    connect(shown.down, &QPushButton::clicked, this, [this, position] { move(position(), position() + 1); });

    QLabel *title = plainLabel(OrderExerciseModel::titles.at(std::size_t(card)));
    title->setFont(sizedFont(title->font(), 15, true));
    QLabel *hint = smallLabel(OrderExerciseModel::hints.at(std::size_t(card)));
    hint->setProperty("skin", QStringLiteral("muted"));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(title);
    texts->addWidget(hint);

    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(12, 10, 8, 10);
    layout->setSpacing(10);
    layout->addWidget(new DragHandle(box, position), 0, Qt::AlignVCenter);
    layout->addLayout(texts, 1);
    layout->addWidget(shown.up, 0, Qt::AlignVCenter);
    layout->addWidget(shown.down, 0, Qt::AlignVCenter);
    return box;
}

int OrderExercise::cardNumber(int position) const
{
    // Goes from position to card number, so position 0 gives card 2 at the start. An out-of-range
    // position throws from at().
    return m_model.order().at(std::size_t(position));
}

QWidget *OrderExercise::cardAt(int position) const
{
    return m_cards.at(std::size_t(cardNumber(position))).widget;
}

QPushButton *OrderExercise::upButton(int position) const
{
    return m_cards.at(std::size_t(cardNumber(position))).up;
}

QPushButton *OrderExercise::downButton(int position) const
{
    return m_cards.at(std::size_t(cardNumber(position))).down;
}

void OrderExercise::move(int from, int to)
{
    act([this, from, to] {
        m_model.move(from, to);
        // Moving a card never completes the exercise, even if it produces the right order; that
        // takes a press of the check button.
        return false;
    });
}

void OrderExercise::drop(int from, int dropIndex)
{
    // Dragging the first card below the third gives drop index 3, which becomes target position 2
    // once the card has left its old place.
    move(from, dropTarget(from, dropIndex));
}

void OrderExercise::redraw()
{
    const int last = OrderExerciseModel::cardCount - 1;
    for (int position = 0; position <= last; ++position) {
        const Card &card = m_cards.at(std::size_t(cardNumber(position)));
        // Going from the top, positions before this one are already right, and inserting here
        // pushes the remaining cards down. removeWidget() detaches the card without deleting it,
        // and doing so first keeps one layout item per card, which dropIndex() relies on.
        m_listLayout->removeWidget(card.widget);
        m_listLayout->insertWidget(position, card.widget);
        card.up->setEnabled(position > 0);
        card.up->setToolTip(m_model.upTooltip(position));
        card.down->setEnabled(position < last);
        card.down->setToolTip(m_model.downTooltip(position));
    }
    showFeedback(m_model.message(), m_model.solved());
}

} // namespace brevanta
