#pragma once

#include "app/design/appearance/appearance_palettes.h"
#include "app/design/kit/skin_glyph.h"
#include "app/design/kit/width_line.h"

#include <QFrame>

class QLabel;
class QPushButton;

namespace brevanta {

// An inert sample of a conversation drawn wholly in one palette, whatever theme is in force, so
// that the gallery can show a palette's colour roles at work. Only its progress fold responds.
class AppearancePreview : public QFrame
{
    Q_OBJECT

public:
    explicit AppearancePreview(QWidget *parent = nullptr);

    void showPalette(const AppearancePalette &palette);
    // The phone preview never shows the side columns.
    void setPhone(bool phone);

    bool progressExpanded() const { return m_progressExpanded; }
    bool sideColumnsShown() const;

    // The side columns stand beside the conversation only in the computer preview, at 780 pixels
    // or more, and while the user's text scale keeps 14-point text at 20 points or less.
    static bool wideLayout(bool phone, int width, double textScale);

    // As wide as its limit allows: the gallery centres it in what is left.
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *header();
    QWidget *leftColumn();
    QWidget *centreColumn();
    QWidget *rightColumn();
    QWidget *progressBox();
    void toggleProgress();
    // The fold's label, arrow and steps as the expanded flag says.
    void showProgress();
    void placeColumns();

    bool m_phone = false;
    WidthLine m_sideColumnsRoom;
    bool m_progressExpanded = true;
    QWidget *m_left = nullptr;
    QWidget *m_right = nullptr;
    QPushButton *m_toggle = nullptr;
    QLabel *m_steps = nullptr;
    QList<GlyphLabel *> m_accentGlyphs;
    QList<GlyphLabel *> m_mutedGlyphs;
};

} // namespace brevanta
