#pragma once

#include <QFrame>
#include <QString>

#include <optional>

class QVBoxLayout;

namespace brevanta {

// A card that draws its whole content anew from its model on every change: rebuild() drops the
// old content (deleted by the event loop, as a pressed button may still be in its slot) and asks
// build() for the new one. A focused button keeps the focus across it, so the page stays in place.
class RebuiltCard : public QFrame
{
    Q_OBJECT

public:
    explicit RebuiltCard(QWidget *parent = nullptr);

    void rebuild();

protected:
    // Adds the card's content, top to bottom.
    virtual void build(QVBoxLayout &content) = 0;

private:
    // When the focus is in the old content: the card takes it, and the label of the focused
    // button is returned (empty for another control).
    std::optional<QString> holdFocus();
    // Gives the focus to the enabled button of the new content that bears `label`, if any; else
    // the card keeps it.
    void returnFocus(const QString &label);

    QWidget *m_content = nullptr;
};

} // namespace brevanta
