#include "app/design/kit/into_view.h"

#include <QApplication>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>

namespace brevanta {

void bringIntoView(QWidget *widget)
{
    QTimer::singleShot(0, widget, [shown = QPointer<QWidget>(widget)] {
        // Placed where the pending layouts put it, not where it was made.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (!shown)
            return;
        for (QWidget *up = shown->parentWidget(); up; up = up->parentWidget()) {
            if (auto *scroll = qobject_cast<QScrollArea *>(up)) {
                scroll->ensureWidgetVisible(shown, 0, 0);
                return;
            }
        }
    });
}

} // namespace brevanta
