#pragma once

#include <QFrame>

#include <functional>

namespace brevanta {

// A card that opens something when pressed anywhere on it, or with Return, Enter or Space when
// focused. Its texts, rich or plain, hand their presses to the card; its buttons and other
// controls keep their own. Without an action it is a plain card.
class PressableCard : public QFrame
{
    Q_OBJECT

public:
    explicit PressableCard(std::function<void()> pressed, QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Has every label in `root`'s tree hand its presses to the card.
    void takePressesOfTexts(QObject *root);

    std::function<void()> m_pressed;
};

} // namespace brevanta
