#pragma once

#include <QWidget>

namespace brevanta {

// A rounded area on the accent colour of the appearance, with its text in the colour drawn on
// the accent; both follow the theme of the frame.
class AccentPanel : public QWidget
{
    Q_OBJECT

public:
    explicit AccentPanel(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void applyTextColour();
};

} // namespace brevanta
