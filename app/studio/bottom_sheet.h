#pragma once

#include <QDialog>

#include <qcoro/qcorotask.h>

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

    // Shows the sheet over the bottom of the parent's window and completes when it closes.
    QCoro::Task<> present();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void place();

    QVBoxLayout *m_content;
};

} // namespace brevanta
