#include "app/design/kit/expandable_button.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>

namespace brevanta {

namespace {

const char *const expandedProperty = "expanded";

// A push button as assistive technology sees it, with its folding state: the toolkit's own
// button interface knows no "expanded".
class ExpandableButtonAccessible : public QAccessibleWidget
{
public:
    explicit ExpandableButtonAccessible(QAbstractButton *button)
        : QAccessibleWidget(button, QAccessible::Button)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State shown = QAccessibleWidget::state();
        shown.expandable = true;
        shown.expanded = widget()->property(expandedProperty).toBool();
        return shown;
    }

    QString text(QAccessible::Text kind) const override
    {
        const QString own = QAccessibleWidget::text(kind);
        if (kind != QAccessible::Name || !own.isEmpty())
            return own;
        return static_cast<QAbstractButton *>(widget())->text();
    }

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString &action) override
    {
        if (action == pressAction())
            static_cast<QAbstractButton *>(widget())->click();
        else
            QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface *expandableButtonInterface(const QString &, QObject *object)
{
    auto *button = qobject_cast<QAbstractButton *>(object);
    if (!button || !button->property(expandedProperty).isValid())
        return nullptr;
    return new ExpandableButtonAccessible(button);
}

} // namespace

void setExpanded(QAbstractButton &button, bool expanded)
{
    static const bool installed = [] {
        QAccessible::installFactory(expandableButtonInterface);
        return true;
    }();
    Q_UNUSED(installed);
    const bool changed = button.property(expandedProperty) != QVariant(expanded);
    button.setProperty(expandedProperty, expanded);
    // An interface made for the button before it was marked is the toolkit's, which knows no
    // folding: it gives way to one made anew.
    QAccessibleInterface *seen = QAccessible::queryAccessibleInterface(&button);
    if (seen && !dynamic_cast<ExpandableButtonAccessible *>(seen))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(seen));
    if (!changed)
        return;
    QAccessible::State states;
    states.expanded = true;
    QAccessibleStateChangeEvent event(&button, states);
    QAccessible::updateAccessibility(&event);
}

} // namespace brevanta
