#pragma once

#include <QDialog>

#include <qcoro/qcorotask.h>

#include <optional>

class QVBoxLayout;

namespace brevanta {

// A modal sheet that rises from the bottom of its window: a drag handle, then its content in a
// scrolling column, as tall as the content needs up to most of the window. Escape closes it.
class BottomSheet : public QDialog
{
    Q_OBJECT

public:
    explicit BottomSheet(QWidget *parent);

    // The column the content goes in.
    QVBoxLayout &content() { return *m_content; }
    // Makes the sheet this share of its window's height, in percent, whatever its content needs.
    void setHeightPercent(int percent) { m_heightPercent = percent; }

    // Shows the sheet over the bottom of the parent's window and completes when it closes or is deleted.
    QCoro::Task<> present();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void place();

    QVBoxLayout *m_content;
    std::optional<int> m_heightPercent;
};

} // namespace brevanta
