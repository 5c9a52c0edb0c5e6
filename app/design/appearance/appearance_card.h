#pragma once

#include "app/design/appearance/appearance_palettes.h"

#include <QAbstractButton>
#include <QVariantAnimation>

namespace brevanta {

// A palette as the gallery offers it: a miniature of its window, its name (with a check mark
// when applied) and whether it is dark. The applied card is outlined in the accent and reads as
// selected to assistive tools; a click asks for the palette.
class AppearanceCard : public QAbstractButton
{
    Q_OBJECT

public:
    explicit AppearanceCard(const AppearancePalette &palette, QWidget *parent = nullptr);

    const AppearancePalette &palette() const { return m_palette; }
    bool applied() const { return isChecked(); }
    void setApplied(bool applied);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    // Only the controller's choice marks a card: a click leaves the mark alone.
    void nextCheckState() override {}

private:
    const AppearancePalette &m_palette;
    // 0 for the plain outline, 1 for the applied one; it moves between them over 200 ms.
    QVariantAnimation m_emphasis;
};

// The palette's window in small: a side strip, a bar and a panel with a line of the accent.
void paintPaletteMiniature(QPainter &painter, const QRectF &box, const AppearancePalette &palette);

} // namespace brevanta
