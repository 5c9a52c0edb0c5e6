#pragma once

#include <QFrame>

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
    QWidget *m_content = nullptr;
};

} // namespace brevanta
