#pragma once

#include <QString>
#include <QWidget>

namespace brevanta::test {

// The first `Widget` below `root` whose text, or tooltip, is `text`; null when there is none.
template <typename Widget>
Widget *named(QWidget &root, const QString &text)
{
    for (Widget *widget : root.findChildren<Widget *>()) {
        if (widget->text() == text || widget->toolTip() == text)
            return widget;
    }
    return nullptr;
}

} // namespace brevanta::test
