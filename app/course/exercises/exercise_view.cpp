/*
 * Shared layout and action cycle for the exercises. The constructor stacks the title, body,
 * feedback slot and footer, and derived classes fill the body and footer before their first
 * redraw(). Later, act() ties a model change to a redraw and the completion callback. Widgets
 * added during redraws pass through adopt(), and changeEvent() keeps their look in step with the
 * view.
 */
#include "app/course/exercises/exercise_view.h"

#include "app/course/course_widgets.h"
#include "app/design/kit/design_components.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevanta {

ExerciseView::ExerciseView(const QString &title, const QString &subtitle, std::function<void()> onComplete,
                           QWidget *parent)
    : QWidget(parent)
    , m_onComplete(std::move(onComplete))
    , m_body(new QVBoxLayout)
    , m_feedbackSlot(new QVBoxLayout)
    , m_footer(new QVBoxLayout)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new SectionTitle(title, subtitle));
    layout->addSpacing(18);
    m_body->setSpacing(12);
    layout->addLayout(m_body);
    layout->addLayout(m_feedbackSlot);
    m_footer->setSpacing(12);
    m_footer->setContentsMargins(0, 12, 0, 0);
    layout->addLayout(m_footer);
}

void ExerciseView::act(const std::function<bool()> &operation)
{
    const bool solved = operation();
    redraw();
    // The callback comes after redraw(), so it finds the solved state on screen. An empty callback
    // is skipped, as calling one would throw.
    if (solved && m_onComplete)
        m_onComplete();
}

void ExerciseView::showFeedback(const std::optional<QString> &text, bool positive)
{
    // Deleting the box also takes it out of the slot's layout and nulls its entry in m_adopted.
    delete m_feedback;
    m_feedback = nullptr;
    if (!text)
        return;
    m_feedback = new FeedbackLine(*text, positive);
    m_feedbackSlot->addWidget(m_feedback);
    adopt(m_feedback);
}

void ExerciseView::replaceLater(QWidget *widget, QWidget *replacement)
{
    QLayout *layout = widget->parentWidget()->layout();
    // replaceWidget() also searches nested layouts, which is how body widgets are found from the
    // outer layout. It returns the old layout item, now owned by the caller; deleting that item
    // does not delete the widget.
    delete layout->replaceWidget(widget, replacement);
    adopt(replacement);
    replacement->show();
    // Hidden at once, since deletion waits for the event loop and both widgets would otherwise be
    // visible meanwhile.
    widget->hide();
    widget->deleteLater();
}

void ExerciseView::adopt(QWidget *late)
{
    // Widgets deleted since the last call left null pointers here. Dropping them keeps the list
    // from growing with each redraw.
    m_adopted.removeAll(nullptr);
    m_adopted.append(late);
    late->setFont(font());
    late->setPalette(palette());
}

void ExerciseView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::FontChange && event->type() != QEvent::PaletteChange)
        return;
    m_adopted.removeAll(nullptr);
    for (QWidget *late : std::as_const(m_adopted)) {
        late->setFont(font());
        late->setPalette(palette());
    }
}

QWidget *actionGrid(const std::vector<QPushButton *> &buttons, int columns)
{
    auto *box = new QWidget;
    auto *grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    for (std::size_t index = 0; index < buttons.size(); ++index)
        grid->addWidget(buttons[index], int(index) / columns, int(index) % columns);
    // Column `columns` is one past the last used one. It stays empty and takes the spare width,
    // which keeps the buttons together on the left.
    grid->setColumnStretch(columns, 1);
    return box;
}

QLabel *smallLabel(const QString &text)
{
    QLabel *label = plainLabel(text);
    label->setFont(sizedFont(label->font(), 13));
    return label;
}

} // namespace brevanta
