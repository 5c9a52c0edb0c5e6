#pragma once

#include "app/common/clock.h"

#include <QLabel>
#include <QPointer>

#include <chrono>

namespace brevanta {

// A short notice at the bottom of a window ("Сообщение скопировано"), shared by every screen of
// that window: a new notice replaces the one shown.
class SnackBar : public QLabel
{
    Q_OBJECT

public:
    // The window's snack bar, made on first use.
    static SnackBar &of(QWidget *widget, Clock &clock = Clock::system());

    void showNotice(const QString &text, std::chrono::milliseconds duration);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SnackBar(QWidget *window, Clock &clock);
    void place();

    Clock &m_clock;
    OwnedTimer m_hide;
};

} // namespace brevanta
