#pragma once

#include <QLabel>

#include <memory>
#include <vector>

namespace brevanta {

class TextFlow;

// The word-wrapped text of a message at a line height of its own. It holds and reads as the same
// rich text a plain label would, but measures and paints through flows of its own, one per width
// asked, each laid out again only from its first change: a streamed reply that grows by a few
// words costs a line or two, however long it is. While text is selected, the label paints it.
class MessageText : public QLabel
{
    Q_OBJECT

public:
    MessageText(const QString &text, int lineHeightPercent, QWidget *parent = nullptr);
    ~MessageText() override;

    void setMessage(const QString &text);
    // How many characters the flows laid out since the label was made.
    qsizetype charactersLaidOut() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The flow at a width of the text's own, laid out up to the current text.
    TextFlow &flowAt(int width) const;
    int extraHeight() const;
    // Where the text is drawn: inside the margins.
    QRect textArea() const;
    // The top left corner of `flow` in the label, centred in a taller one as a label centres its text.
    QPoint textOrigin(const QRect &area, const TextFlow &flow) const;

    int m_lineHeightPercent;
    // The message as shown: its white space kept, its line breaks as the label's rich text has them.
    QString m_shown;
    // The flows asked for most recently last.
    mutable std::vector<std::unique_ptr<TextFlow>> m_flows;
    // Characters laid out by flows that are gone.
    mutable qsizetype m_charactersLaidOutBefore = 0;
};

} // namespace brevanta
