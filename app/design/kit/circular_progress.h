#pragma once

#include <QWidget>

class QVariantAnimation;

namespace brevanta {

// The circular progress indicator of a wait whose length is unknown: an arc in the theme's
// primary colour that turns, growing and shrinking, while it is shown.
class CircularProgress : public QWidget
{
    Q_OBJECT

public:
    explicit CircularProgress(int diameter, QWidget *parent = nullptr);

    bool turning() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QVariantAnimation *m_turn;
};

} // namespace brevanta
