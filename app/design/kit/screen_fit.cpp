/*
 * Fits a window to its screen in two steps. fitWindowToScreen() bounds the size without the frame
 * before the window shows, then leaves a FirstExposeFit behind, which waits for the first expose,
 * applies windowGeometryWithin() with the real margins and removes itself.
 */
#include "app/design/kit/screen_fit.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace brevanta {

namespace {

// The frame's margins are known only once the window manager has framed the shown window.
class FirstExposeFit : public QObject
{
public:
    FirstExposeFit(QWidget &window, QSize wanted)
        : QObject(&window)
        , m_window(window)
        , m_wanted(wanted)
    {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &m_window && event->type() == QEvent::Show && m_window.windowHandle()) {
            // Expose events go to the QWindow, which may not exist before the widget is shown, so
            // the second filter is installed only here.
            m_window.windowHandle()->installEventFilter(this);
        } else if (watched == m_window.windowHandle() && event->type() == QEvent::Expose && m_window.windowHandle()->isExposed()) {
            fit();
            m_window.removeEventFilter(this);
            watched->removeEventFilter(this);
            // The object is still inside its own event filter, so it must not be deleted at once.
            deleteLater();
        }
        return false;
    }

private:
    void fit()
    {
        const QScreen *screen = m_window.screen();
        if (!screen)
            return;
        const QRect fitted =
            windowGeometryWithin(m_window.geometry(), m_wanted, screen->availableGeometry(), m_window.windowHandle()->frameMargins());
        if (fitted != m_window.geometry())
            m_window.setGeometry(fitted);
    }

    QWidget &m_window;
    const QSize m_wanted;
};

} // namespace

QRect windowGeometryWithin(const QRect &current, QSize wanted, const QRect &available, const QMargins &frame)
{
    const QSize size = wanted.boundedTo(available.marginsRemoved(frame).size()).expandedTo(QSize(1, 1));
    const QRect outer = QRect(current.topLeft(), size).marginsAdded(frame);
    // right() is left + width - 1, hence the + 1. With x from 0 to 1919, an outer left of 1192 and
    // an outer width of 1016, the left edge moves to 1920 - 1016 = 904. The outer max makes the
    // left and top edges win when the frame is too big.
    const int left = std::max(available.left(), std::min(outer.left(), available.right() + 1 - outer.width()));
    const int top = std::max(available.top(), std::min(outer.top(), available.bottom() + 1 - outer.height()));
    return QRect(QPoint(left + frame.left(), top + frame.top()), size);
}

void fitWindowToScreen(QWidget &window, QSize wanted)
{
    const QScreen *screen = window.screen();
    window.resize(screen ? wanted.boundedTo(screen->availableSize()) : wanted);
    new FirstExposeFit(window, wanted);
}

} // namespace brevanta
