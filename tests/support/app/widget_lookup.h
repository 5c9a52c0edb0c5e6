#pragma once

#include <QApplication>
#include <QDialog>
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

// The same among the widgets `root` would show: a rebuilt card's dropped content is hidden
// before it is deleted.
template <typename Widget>
Widget *shownNamed(QWidget &root, const QString &text)
{
    for (Widget *widget : root.findChildren<Widget *>()) {
        if ((widget->text() == text || widget->toolTip() == text) && widget->isVisibleTo(&root))
            return widget;
    }
    return nullptr;
}

// The widget of type `Widget` below `root` whose key (object name) is `key` and that `root` would
// show; null when there is none. A replaced control is hidden before it is deleted.
template <typename Widget>
Widget *shownKeyed(QWidget &root, const QString &key)
{
    for (Widget *widget : root.findChildren<Widget *>(key)) {
        if (widget->isVisibleTo(&root))
            return widget;
    }
    return nullptr;
}

// The dialog shown on its own, if any.
inline QDialog *openDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace brevanta::test
