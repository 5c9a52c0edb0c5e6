/*
 * A tool button that stops speech while there is some and otherwise opens a small menu. Each
 * change of the model leads to `redraw`, which compares what would be shown with the last snapshot
 * and rebuilds the icon and the menu only if they differ. Clicks and menu actions go straight to
 * the model, whose next change brings the result back to the button.
 */
#include "app/control/speech_menu.h"

#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QWidgetAction>

namespace brevanta {

namespace {

constexpr int glyphSize = 20;
constexpr int informationWidth = 240;

enum class Glyph { Stop, SpeakerFilled, SpeakerOutlined };

// The coordinates lie in the 20 by 20 field of `glyphIcon`: a box from x 3 to 7, then a cone that
// widens up to x 12.
QPainterPath speakerPath()
{
    QPainterPath path;
    path.moveTo(3, 8);
    path.lineTo(7, 8);
    path.lineTo(12, 3.5);
    path.lineTo(12, 16.5);
    path.lineTo(7, 12);
    path.lineTo(3, 12);
    path.closeSubpath();
    return path;
}

// A small line icon in the button's text colour, so that it follows the theme.
QIcon glyphIcon(Glyph glyph, const QColor &colour)
{
    // The pixmap has 40 by 40 pixels for sharp edges on dense screens. With the ratio of 2 the
    // painter's coordinates still run from 0 to 20.
    QPixmap pixmap(glyphSize * 2, glyphSize * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (glyph == Glyph::Stop) {
        painter.drawEllipse(QRectF(2, 2, 16, 16));
        painter.fillRect(QRectF(7, 7, 6, 6), colour);
        return QIcon(pixmap);
    }
    painter.setBrush(glyph == Glyph::SpeakerFilled ? QBrush(colour) : QBrush(Qt::NoBrush));
    painter.drawPath(speakerPath());
    painter.setBrush(Qt::NoBrush);
    // QPainter counts angles in sixteenths of a degree, anticlockwise from three o'clock. Starting
    // at -60 degrees and going 120 gives a wave centred on the right, in front of the cone.
    painter.drawArc(QRectF(10, 6, 6, 8), -60 * 16, 120 * 16);
    painter.drawArc(QRectF(10, 3, 9, 14), -60 * 16, 120 * 16);
    return QIcon(pixmap);
}

} // namespace

SpeechMenu::SpeechMenu(SpeechMenuModel *model, QWidget *parent)
    : QToolButton(parent)
    , m_model(model)
    , m_menu(new QMenu(this))
{
    setIconSize(QSize(glyphSize, glyphSize));
    connect(this, &QToolButton::clicked, this, &SpeechMenu::activate);
    connect(m_model, &SpeechMenuModel::changed, this, &SpeechMenu::redraw);
    // Without this the button would have no icon and an empty menu until the model's first change.
    redraw();
}

void SpeechMenu::redraw()
{
    // The model notifies on every change of the conversation, a streamed delta among them.
    Shown shown{m_model->speaking(), m_model->autoRead(), m_model->readableText().has_value(), m_model->information()};
    // The readable text enters the snapshot only as present or absent, so text that merely grows
    // ends here. This also keeps the actions of an open menu, which a refill would delete.
    if (shown == m_shown)
        return;
    m_shown = std::move(shown);
    redrawButton();
    fillMenu();
}

void SpeechMenu::redrawButton()
{
    const bool speaking = m_model->speaking();
    const QColor colour = palette().color(QPalette::WindowText);
    setIcon(glyphIcon(speaking ? Glyph::Stop
                               : (m_model->autoRead() ? Glyph::SpeakerFilled : Glyph::SpeakerOutlined),
                      colour));
    setToolTip(speaking ? SpeechMenuModel::stopTooltip : SpeechMenuModel::menuTooltip);
    setAccessibleName(toolTip());
    // The stop button is tonal: raised on its own background; the menu button sits flat.
    setAutoRaise(!speaking);
}

void SpeechMenu::changeEvent(QEvent *event)
{
    QToolButton::changeEvent(event);
    // Only the glyph follows the colours: the application is going through all widgets then, and
    // refilling the menu would delete the widget of its information line under it.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        redrawButton();
}

void SpeechMenu::fillMenu()
{
    // Deletes the menu's own actions, and the information label with its action, so nothing piles
    // up over refills. A pointer to one of them must not be kept beyond this call.
    m_menu->clear();
    QAction *read = m_menu->addAction(SpeechMenuModel::readLabel);
    read->setData(QStringLiteral("read"));
    read->setEnabled(m_model->readableText().has_value());
    connect(read, &QAction::triggered, m_model, &SpeechMenuModel::read);

    QAction *automatic = m_menu->addAction(SpeechMenuModel::autoLabel);
    automatic->setData(QStringLiteral("auto"));
    automatic->setCheckable(true);
    automatic->setChecked(m_model->autoRead());
    // `triggered` comes from the user's choice and not from `setChecked`, so filling the menu does
    // not toggle the setting. The model is also the context object, which ends the connection
    // before the captured pointer could dangle.
    connect(automatic, &QAction::triggered, m_model, [model = m_model] { QCoro::Task<> toggling = model->toggleAuto(); });

    m_menu->addSeparator();
    auto *information = new QLabel(m_model->information());
    // Otherwise QLabel would guess the format and could take markup characters in the information
    // for rich text.
    information->setTextFormat(Qt::PlainText);
    information->setWordWrap(true);
    information->setFixedWidth(informationWidth);
    information->setContentsMargins(12, 6, 12, 6);
    information->setEnabled(false);
    auto *item = new QWidgetAction(m_menu);
    // The action takes ownership of the label, which was made without a parent.
    item->setDefaultWidget(information);
    item->setEnabled(false);
    m_menu->addAction(item);
}

void SpeechMenu::activate()
{
    if (m_model->speaking()) {
        m_model->stopSpeech();
        return;
    }
    // The point (0, height) puts the menu under the button's lower left corner. `popup` returns at
    // once, so the event loop is not nested while the menu is open.
    m_menu->popup(mapToGlobal(QPoint(0, height())));
}

} // namespace brevanta
