#pragma once

#include <QLayout>

#include <functional>
#include <vector>

namespace brevanta {

// Lays its widgets out in rows of equal-width cards; how many stand in a row follows the width
// available, and the rows are as high as their tallest card.
class CardRowsLayout : public QLayout
{
public:
    // How many cards stand in a row at a width.
    using PerRow = std::function<int(int width)>;

    CardRowsLayout(PerRow perRow, int gap, QWidget *parent = nullptr);
    ~CardRowsLayout() override;

    // Cards per row at the width last laid out.
    int cardsPerRow() const { return m_laidOutPerRow; }

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    // The rows take the height their cards need and no more: spare height of a tall window goes
    // below them, not into a gap under the last row.
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;

private:
    // Places the cards within `rect` (when `place`) and returns the height they take.
    int arrange(const QRect &rect, bool place) const;

    PerRow m_perRow;
    int m_gap;
    std::vector<QLayoutItem *> m_items;
    mutable int m_laidOutPerRow = 1;
};

} // namespace brevanta
