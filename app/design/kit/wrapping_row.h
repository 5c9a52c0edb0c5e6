#pragma once

#include <QLayout>

#include <vector>

namespace brevanta {

// Lays its widgets out left to right at their preferred sizes and starts a new line when the
// next one does not fit: a row of buttons that wraps when narrow.
class WrappingRow : public QLayout
{
public:
    explicit WrappingRow(int gap = 8, QWidget *parent = nullptr);
    ~WrappingRow() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    // Places the items in `rect` (only measures unless `apply`) and gives the height used.
    int arrange(const QRect &rect, bool apply) const;

    std::vector<QLayoutItem *> m_items;
    int m_gap;
};

} // namespace brevanta
