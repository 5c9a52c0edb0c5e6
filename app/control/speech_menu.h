#pragma once

#include "app/control/speech_menu_model.h"

#include <QString>
#include <QToolButton>

#include <optional>

class QMenu;

namespace brevanta {

// The small speech menu beside a conversation: a stop button while speaking, else a loudspeaker
// button (filled while automatic reading is on) that opens the menu of its model.
class SpeechMenu : public QToolButton
{
    Q_OBJECT

public:
    explicit SpeechMenu(SpeechMenuModel *model, QWidget *parent = nullptr);

    // The menu the button opens, kept current with the model.
    QMenu *menu() const { return m_menu; }

protected:
    // The glyphs follow the theme's colours.
    void changeEvent(QEvent *event) override;

private:
    void redraw();
    // The glyph, tooltip and raise of the button; the menu stays as it is.
    void redrawButton();
    void fillMenu();
    void activate();

    // What the button and the menu show, so that a change of anything else redraws nothing.
    struct Shown
    {
        bool speaking;
        bool autoRead;
        bool readable;
        QString information;
        bool operator==(const Shown &) const = default;
    };

    SpeechMenuModel *m_model;
    QMenu *m_menu;
    std::optional<Shown> m_shown;
};

} // namespace brevanta
