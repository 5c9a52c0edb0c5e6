#pragma once

#include <QFrame>

#include <functional>

class QVBoxLayout;

namespace brevanta {

// Puts a new content in place of `content` (none the first time) at the end of `owner`'s layout
// and has `build` fill it, top to bottom; answers the new content. The old one is hidden at once
// and deleted by the event loop, as a pressed button may still be in its slot. The new one shows
// at once: shown by the layout's later call, it would leave the owner without a height for a
// layout pass, and a scroll area near its end would lose its place. A focused button keeps the
// focus across it, so the page stays in place.
QWidget *replaceContent(QWidget &owner, QWidget *content, const std::function<void(QVBoxLayout &)> &build);

// A card that draws its whole content anew from its model on every change: rebuild() replaces
// its content with the one build() makes.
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
