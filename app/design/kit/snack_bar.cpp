/*
 * Keeps one notice label per window and shows text in it for a limited time. The label is found or
 * created by of(), then showNotice() fills, places and raises it and starts the timer that hides
 * it. An event filter on the window places it again after a resize.
 */
#include "app/design/kit/snack_bar.h"

#include <QEvent>

namespace brevanta {

namespace {

constexpr int bottomGap = 24;

} // namespace

SnackBar::SnackBar(QWidget *window, Clock &clock)
    : QLabel(window)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("snack-bar"));
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setMargin(12);
    setStyleSheet(QStringLiteral("QLabel#snack-bar { background: #323232; color: #ffffff; border-radius: 6px; }"));
    window->installEventFilter(this);
    hide();
}

SnackBar &SnackBar::of(QWidget *widget, Clock &clock)
{
    QWidget *window = widget->window();
    // The lookup relies on the object name set in the constructor, and `clock` counts only when
    // the label is created.
    if (auto *existing = window->findChild<SnackBar *>(QStringLiteral("snack-bar"), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new SnackBar(window, clock);
}

void SnackBar::showNotice(const QString &text, std::chrono::milliseconds duration)
{
    setText(text);
    place();
    show();
    raise();
    m_hide = m_clock.startTimer(duration, true);
    connect(m_hide.get(), &Timer::timeout, this, [this] {
        hide();
        m_hide.reset();
    });
}

bool SnackBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize && isVisible())
        place();
    return QLabel::eventFilter(watched, event);
}

void SnackBar::place()
{
    const QWidget *window = parentWidget();
    // In a 400 by 600 window a 200 by 40 hint lands at x 100, y 536; the width is capped at 352.
    const QSize size = sizeHint().boundedTo(QSize(window->width() - 2 * bottomGap, window->height()));
    setGeometry((window->width() - size.width()) / 2, window->height() - size.height() - bottomGap, size.width(),
                size.height());
}

} // namespace brevanta
