#pragma once

#include <QProxyStyle>

namespace brevanta {

// Fusion, with check boxes and radio buttons drawn in the theme's colours the way Material draws
// them: Fusion outlines them in a shade of the window colour, which vanishes on dark palettes.
// The colours come from the palette: PlaceholderText outlines an unchecked indicator, Link fills
// a checked one and BrightText draws the mark on it. A check box whose "variant" is "switch" is
// drawn as Material's on/off switch in the same colours.
class IndicatorStyle : public QProxyStyle
{
    Q_OBJECT

public:
    IndicatorStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr, const QWidget *widget = nullptr) const override;

    // Makes it the application's style unless it already is.
    static void install();
    // The gap the style sheet leaves between an indicator and its title.
    static constexpr int labelSpacing = 10;

    // How far from its left edge the title of `box` stands: past its indicator, a switch's or a
    // check box's, and the gap after it.
    static int titleIndent(const QWidget *box);
};

} // namespace brevanta
