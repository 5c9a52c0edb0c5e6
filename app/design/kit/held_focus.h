#pragma once

#include <QPointer>
#include <QString>

#include <optional>

class QWidget;

namespace brevanta {

// The keyboard focus kept off a part of a screen while the part is drawn anew: a focused control
// that is hidden or disabled hands the focus on, and a scroll area around it follows it away.
class HeldFocus
{
public:
    // When the focus is inside `part` (which may be null), `keeper` takes it, and the label of the
    // focused button is kept.
    HeldFocus(const QWidget *part, QWidget &keeper);

    // Gives the focus to the enabled button of `part` that bears the kept label, if any; else the
    // keeper keeps it.
    void giveBack(QWidget &part) const;

private:
    QPointer<QWidget> m_keeper;
    std::optional<QString> m_label;
};

} // namespace brevanta
