#pragma once

#include <QComboBox>

namespace brevanta {

// A dropdown that keeps every name on one line, cut with an ellipsis where it does not fit: the
// shown value, and the items of a list that opens no wider than the dropdown.
class ElidedComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit ElidedComboBox(QWidget *parent = nullptr);

    void showPopup() override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace brevanta
