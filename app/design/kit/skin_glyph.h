#pragma once

#include <QColor>
#include <QIcon>

#include <functional>
#include <QWidget>

#include <optional>

class QPainter;

namespace brevanta {

// The few icons the screens draw, painted as vectors in whatever colour the theme gives them.
enum class Glyph {
    ForwardArrow,
    CheckCircle,
    LightBulb,
    Language,
    SidePanel,
    ChevronLeft,
    ChevronRight,
    Info,
    FullScreen,
    ExitFullScreen,
    UnfoldMore,
    UnfoldLess,
    ExpandMore,
    ExpandLess,
    Person,
    MoreHorizontal,
    Dot,
    ChatBubble,
    Forum,
    Flag,
    Refresh,
    Sync,
    Search,
    Check,
    History,
    Rocket,
    Agenda,
    Puzzle,
    Storage,
    Beetle,
    Globe,
    Compass,
    Touch,
    Book,
    Tiles,
    Dashboard,
    Menu,
    Copy,
    Replay,
    Close,
    Schedule,
    Add,
    Delete,
    Send,
    Attachment,
    Microphone,
    StopCircle,
    Hourglass,
    Settings,
    LockOpen,
    LockClosed,
    ArrowUpward,
    File,
    Camera,
    Article,
    OpenInBrowser,
    Link,
    LinkOff,
    Folder,
    SharedFolder,
    NewFolder,
    Desktop,
    Phone,
    SystemUpdate,
    Download,
    Power,
    VerifiedUser,
    Help,
    Error,
};

void paintGlyph(QPainter &painter, const QRectF &box, Glyph glyph, const QColor &colour);

// Paints a 24-unit drawing into a box in a colour.
using IconPainting = std::function<void(QPainter &painter, const QRectF &box, const QColor &colour)>;

// An icon painted each time it is drawn, in the owner's button text colour of that moment (a style
// sheet sets it only once the owner is polished, after the icon was made), or its disabled one.
QIcon paintedIcon(IconPainting painting, QWidget *owner);

// An icon for a button that paints the glyph in the button's own text colour, so that it follows
// the theme and the disabled state.
QIcon glyphIcon(Glyph glyph, QWidget *owner);
// The same in the skinned form of a default-look colour, but for the disabled state.
QIcon glyphIcon(Glyph glyph, QWidget *owner, QRgb defaultLookColour);

// A glyph shown on its own: in the skinned form of a default-look colour, or in the text colour
// of its palette when none is given.
class GlyphLabel : public QWidget
{
    Q_OBJECT

public:
    GlyphLabel(Glyph glyph, int size, std::optional<QRgb> defaultLookColour = std::nullopt, QWidget *parent = nullptr);

    Glyph glyph() const { return m_glyph; }
    // Draws in this colour whatever the theme: for samples of a palette not in force.
    void setFixedColour(const QColor &colour);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Glyph m_glyph;
    std::optional<QRgb> m_colour;
    std::optional<QColor> m_fixed;
};

} // namespace brevanta
