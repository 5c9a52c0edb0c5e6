/*
 * Turns mouse, keyboard and assistive input on the strip between two panes into two callbacks: a
 * horizontal shift in pixels and a reset. The divider stores no pane width and knows no limits;
 * whoever supplies the callbacks applies the shift. Dragging and arrow keys report the direction
 * of movement, while increase() and decrease() speak of the pane's size.
 */
#include "app/studio/home/panel_divider.h"

#include "app/design/appearance/appearance_skin.h"
#include "app/studio/home/workspace_panes.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace brevanta {

namespace {

// The divider as a slider whose increase and decrease widen and narrow its pane.
class PanelDividerAccessible : public QAccessibleWidget
{
public:
    explicit PanelDividerAccessible(PanelDivider *divider)
        : QAccessibleWidget(divider, QAccessible::Slider, divider->label())
    {
    }

    QStringList actionNames() const override { return {increaseAction(), decreaseAction()}; }

    void doAction(const QString &name) override
    {
        auto *divider = static_cast<PanelDivider *>(widget());
        if (name == increaseAction())
            divider->increase();
        else if (name == decreaseAction())
            divider->decrease();
    }
};

QAccessibleInterface *dividerAccessible(const QString &className, QObject *object)
{
    // Qt hands factories the full class name, namespace included. Null leaves the object to other
    // factories.
    if (className == QLatin1String("brevanta::PanelDivider") && object && object->isWidgetType())
        return new PanelDividerAccessible(static_cast<PanelDivider *>(object));
    return nullptr;
}

} // namespace

// Both callbacks are called without a check, so neither may be empty.
PanelDivider::PanelDivider(const QString &label, std::function<void(double dx)> drag, std::function<void()> reset,
                           bool trailing, QWidget *parent)
    : QWidget(parent)
    , m_label(label)
    , m_drag(std::move(drag))
    , m_reset(std::move(reset))
    , m_trailing(trailing)
{
    // The static initialiser installs the factory once per process, when the first divider is
    // made.
    static const bool registered = (QAccessible::installFactory(dividerAccessible), true);
    Q_UNUSED(registered);
    setFixedWidth(stripWidth);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::SplitHCursor);
    setAccessibleName(label);
    setToolTip(label + QStringLiteral(": перетащите; двойное нажатие — исходный размер"));
}

void PanelDivider::increase()
{
    // A trailing pane grows to the left, so widening it takes a negative shift: with a step of 24
    // it sends -24, for a leading pane +24.
    m_drag(m_trailing ? -WorkspacePanes::keyboardStep : WorkspacePanes::keyboardStep);
}

void PanelDivider::decrease()
{
    m_drag(m_trailing ? WorkspacePanes::keyboardStep : -WorkspacePanes::keyboardStep);
}

void PanelDivider::paintEvent(QPaintEvent *)
{
    const int gripWidth = m_hovered ? 4 : 3;
    const QRgb colour = skinColor(this, m_hovered ? DefaultLook::accent : DefaultLook::mutedText);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(colour));
    const QRectF grip((width() - gripWidth) / 2.0, (height() - gripHeight) / 2.0, gripWidth, gripHeight);
    painter.drawRoundedRect(grip, 4, 4);
}

void PanelDivider::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    update();
}

void PanelDivider::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
}

void PanelDivider::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    // Global coordinates are needed because the strip itself moves as the pane resizes, which
    // would distort local positions.
    m_lastX = event->globalPosition().x();
}

void PanelDivider::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const double x = event->globalPosition().x();
    const double dx = x - m_lastX;
    // Each move reports only the part since the last one: from 100 to 107 and back to 105 sends 7,
    // then -2.
    m_lastX = x;
    if (dx != 0)
        m_drag(dx);
}

void PanelDivider::mouseDoubleClickEvent(QMouseEvent *)
{
    m_reset();
}

void PanelDivider::keyPressEvent(QKeyEvent *event)
{
    // A held key counts as one step; its repeats are left to the parent.
    if (event->isAutoRepeat()) {
        event->ignore();
        return;
    }
    switch (event->key()) {
    // Arrows move the divider itself, so Right narrows a trailing pane, unlike increase().
    case Qt::Key_Left:
        m_drag(-WorkspacePanes::keyboardStep);
        break;
    case Qt::Key_Right:
        m_drag(WorkspacePanes::keyboardStep);
        break;
    case Qt::Key_Home:
        m_reset();
        break;
    default:
        event->ignore();
    }
}

} // namespace brevanta
