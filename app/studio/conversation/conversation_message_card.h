#pragma once

#include "app/studio/conversation/conversation_message_card_model.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace brevanta {

class MessageText;

// The card of one conversation message, over its model. It rebuilds its content whenever the
// model changes (the fold of a progress note) and paints its frame in the colours of its kind.
class ConversationMessageCard : public QWidget
{
    Q_OBJECT

public:
    ConversationMessageCard(ConversationMessageCardModel::Input input, PageStorage *storage = nullptr,
                            QWidget *parent = nullptr);

    ConversationMessageCardModel &model() { return m_model; }
    // The outer box, named after the card's kind; null while the card shows nothing.
    QWidget *box() const { return m_box; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    // Follows a change of the model: the text in place when the card keeps its shape.
    void refresh();
    QString shapeOf() const;
    QWidget *heading() const;
    QPushButton *foldButton();
    MessageText *textLabel() const;
    void placeBox();

    ConversationMessageCardModel m_model;
    QWidget *m_box = nullptr;
    // The card took itself out of the column and shows again when its message does.
    bool m_hiddenByModel = false;
    // The shape the card was built in.
    QString m_shape;
};

} // namespace brevanta
