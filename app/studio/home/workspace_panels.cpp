/*
 * Places the side panes, their dividers and the framed dialog by hand in one row, without a Qt
 * layout for the row itself. panes() asks the layout model for visibility and widths at the
 * current size, and place() turns the answer into geometry: navigation from the left edge,
 * secondary from the right, the dialog in what remains. A divider drag only changes the model; its
 * changed() signal then brings control back to place(). The two dialog wrappers paint the shadow
 * and the rounded outline, and skip the costly drawing when a repaint stays clear of the edge.
 */
#include "app/studio/home/workspace_panels.h"

#include "app/design/appearance/appearance_skin.h"
#include "app/studio/home/panel_divider.h"
#include "app/studio/home/workspace_layout.h"

#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace brevanta {

namespace {

constexpr double dialogRadius = 18;
constexpr double dialogBorder = 1.5;
// Room around the dialog's frame for its soft shadow.
constexpr int shadowRoom = 4;

// Whether `dirty` lies clear of the rounded edge of `frame`, and of anything drawn within a few
// pixels around it.
bool awayFromEdge(const QRectF &frame, const QRect &dirty)
{
    // Insets the frame by 18 + 4 = 22 pixels on each side, so a frame spanning 4 to 400 counts as
    // clear from 26 to 378. A dirty rectangle that reaches past this takes the full painting path.
    const double clear = dialogRadius + shadowRoom;
    return frame.adjusted(clear, clear, -clear, -clear).contains(QRectF(dirty));
}

// The dialog's place in the row: it paints the soft shadow around the framed surface it holds.
class DialogFlex : public QWidget
{
public:
    explicit DialogFlex(QWidget *surface)
    {
        auto *layout = new QVBoxLayout(this);
        // Margins of 4, 3, 4 and 5 set the surface one pixel higher than the frame computed in
        // paintEvent(), so more of the shadow shows below the dialog than above it.
        layout->setContentsMargins(shadowRoom, shadowRoom - 1, shadowRoom, shadowRoom + 1);
        layout->addWidget(surface);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        const QRectF frame = QRectF(rect()).adjusted(shadowRoom, shadowRoom, -shadowRoom, -shadowRoom);
        // The rings hug the frame's edge: a repaint inside it, as when a child changes, has none to draw.
        if (awayFromEdge(frame, event->rect()))
            return;
        const QRgb ink = skinColor(this, DefaultLook::ink);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        // Four one-pixel rings grow outward by 0.5, 1.5, 2.5 and 3.5 pixels while their alpha
        // falls through 11, 8, 5 and 2. The alpha formula is tied to shadowRoom: a fifth ring
        // would get -1, which is no valid alpha.
        for (int ring = 1; ring <= shadowRoom; ++ring) {
            painter.setPen(QPen(QColor(qRed(ink), qGreen(ink), qBlue(ink), 14 - 3 * ring), 1.0));
            const double grow = ring - 0.5;
            painter.drawRoundedRect(frame.adjusted(-grow, -grow + 1, grow, grow + 1), dialogRadius + grow, dialogRadius + grow);
        }
    }
};

// The dialog's rounded frame, on the surface colour with a faint outline.
class DialogSurface : public QWidget
{
public:
    explicit DialogSurface(QWidget *dialog)
    {
        setObjectName(QStringLiteral("dialog-surface"));
        auto *layout = new QVBoxLayout(this);
        // Rounds the 1.5 pixel border up to 2 whole pixels. The dialog is a child and is painted
        // over this widget, so a smaller inset would let it cover part of the outline.
        const int inset = int(dialogBorder + 0.5);
        layout->setContentsMargins(inset, inset, inset, inset);
        layout->addWidget(dialog);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        const QColor surface = QColor::fromRgba(skinColor(this, DefaultLook::white));
        QPainter painter(this);
        // Inside the outline the surface is one flat colour; outlining the whole frame for it is
        // the dearest part of repainting a child.
        if (awayFromEdge(QRectF(rect()), event->rect())) {
            painter.fillRect(event->rect(), surface);
            return;
        }
        const QRgb ink = skinColor(this, DefaultLook::ink);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(qRed(ink), qGreen(ink), qBlue(ink), 0x24), dialogBorder));
        painter.setBrush(surface);
        // A pen is centred on its path, so moving the path in by half the border, 0.75 pixels,
        // keeps the whole stroke inside the widget.
        const double inset = dialogBorder / 2;
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), dialogRadius, dialogRadius);
    }
};

// A named box around a pane, which takes the pane's name too.
QWidget *shell(const QString &shellName, QWidget *pane, const QString &paneName)
{
    // The box starts without a parent and the caller must give it one. addWidget() makes the pane
    // a child of the box, so showing, hiding or moving the box carries the pane along.
    auto *box = new QWidget;
    box->setObjectName(shellName);
    pane->setObjectName(paneName);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pane);
    return box;
}

} // namespace

// The divider callbacks call panes() when the drag happens, so they use the limits of the current
// width and not those at construction. The widgets made in the initialiser list have no parent
// yet; the body adopts them, which gives the row ownership and makes their geometry relative to
// it.
WorkspacePanels::WorkspacePanels(WorkspaceLayout &layout, QWidget *navigation, QWidget *dialog, QWidget *secondary,
                                 bool docked, QWidget *parent)
    : QWidget(parent)
    , m_layout(layout)
    , m_docked(docked)
    , m_navigationShell(shell(QStringLiteral("navigation-shell"), navigation, QStringLiteral("navigation-pane")))
    , m_navigationDivider(new PanelDivider(
          QStringLiteral("Ширина списка чатов"), [this](double dx) { dragNavigationDivider(m_layout, panes(), dx); },
          [this] { resetNavigationDivider(m_layout); }, false))
    , m_dialogFlex(new DialogFlex(new DialogSurface(dialog)))
{
    m_navigationShell->setParent(this);
    m_navigationDivider->setParent(this);
    m_navigationDivider->setObjectName(QStringLiteral("navigation-resize"));
    m_dialogFlex->setParent(this);
    m_dialogFlex->setObjectName(QStringLiteral("dialog-flex"));
    if (secondary) {
        m_secondaryShell = shell(QStringLiteral("project-shell"), secondary, QStringLiteral("project-pane"));
        m_secondaryShell->setParent(this);
        m_secondaryDivider = new PanelDivider(
            QStringLiteral("Ширина сведений о проекте"), [this](double dx) { dragSecondaryDivider(m_layout, panes(), dx); },
            [this] { resetSecondaryDivider(m_layout); }, true, this);
        m_secondaryDivider->setObjectName(QStringLiteral("project-resize"));
    }
    connect(&m_layout, &WorkspaceLayout::changed, this, &WorkspacePanels::place);
    place();
}

void WorkspacePanels::setDocked(bool docked)
{
    m_docked = docked;
    place();
}

WorkspacePanes WorkspacePanels::panes() const
{
    // The secondary shell is created only when the constructor receives a secondary pane, so its
    // pointer also answers whether there is one.
    return workspacePanes(m_layout, width(), m_docked, m_secondaryShell != nullptr);
}

void WorkspacePanels::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

// Works inward from both edges. With width 1000, both sides shown at 240 and 260, and a divider
// strip of S pixels, the dialog starts at 240 + S and ends at 740 - S. Widths are cut to whole
// pixels, and the dialog absorbs the fractions because it is computed last from the remainder.
void WorkspacePanels::place()
{
    const WorkspacePanes panes = this->panes();
    const int height = this->height();
    int x = 0;
    m_navigationShell->setVisible(panes.navigationShown);
    m_navigationDivider->setVisible(panes.navigationShown);
    if (panes.navigationShown) {
        const int navigation = int(panes.navigationWidth);
        m_navigationShell->setGeometry(x, 0, navigation, height);
        m_navigationDivider->setGeometry(x + navigation, 0, PanelDivider::stripWidth, height);
        x += navigation + PanelDivider::stripWidth;
    }
    int right = width();
    if (m_secondaryShell) {
        m_secondaryShell->setVisible(panes.secondaryShown);
        m_secondaryDivider->setVisible(panes.secondaryShown);
        if (panes.secondaryShown) {
            const int secondary = int(panes.secondaryWidth);
            right -= secondary;
            m_secondaryShell->setGeometry(right, 0, secondary, height);
            right -= PanelDivider::stripWidth;
            m_secondaryDivider->setGeometry(right, 0, PanelDivider::stripWidth, height);
        }
    }
    // In a very narrow row the side panes keep their minimum width and x can pass right; the
    // dialog then gets width 0 instead of a negative one.
    m_dialogFlex->setGeometry(x, 0, std::max(0, right - x), height);
}

} // namespace brevanta
