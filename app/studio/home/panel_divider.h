#pragma once

#include <QWidget>

#include <functional>

namespace brevanta {

// The 14-pixel strip between two panes that resizes one of them: by dragging, by the arrow keys
// while focused (24 pixels a step), and back to the pane's initial width by a double tap or Home.
// Assistive technology sees a slider whose increase always widens the pane.
class PanelDivider : public QWidget
{
    Q_OBJECT

public:
    static constexpr int stripWidth = 14;
    static constexpr int gripHeight = 44;

    // `trailing` for the divider left of the secondary pane, whose pane widens to the left.
    PanelDivider(const QString &label, std::function<void(double dx)> drag, std::function<void()> reset,
                 bool trailing, QWidget *parent = nullptr);

    QString label() const { return m_label; }
    bool hovered() const { return m_hovered; }
    // Widens the pane by one step (or narrows it), whichever side it is on.
    void increase();
    void decrease();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString m_label;
    std::function<void(double)> m_drag;
    std::function<void()> m_reset;
    bool m_trailing;
    bool m_hovered = false;
    double m_lastX = 0;
};

} // namespace brevanta
