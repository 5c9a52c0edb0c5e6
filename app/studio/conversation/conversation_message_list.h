#pragma once

#include "app/design/kit/page_storage.h"
#include "app/studio/conversation/conversation_message_card_model.h"

#include <QScrollArea>
#include <QString>

#include <functional>
#include <map>
#include <vector>

class QVBoxLayout;

namespace brevanta {

class ConversationMessageCard;

// The message list of a conversation, newest at the bottom. Each card is kept under its identity
// key: a message that grows updates its own card in place, and only messages new to the list get
// new cards, so a streamed reply never rebuilds the list. The older cards sit in a block of their
// own, apart from the newest few: a growing reply relays out and repaints only that short tail,
// however long the conversation.
class ConversationMessageList : public QScrollArea
{
    Q_OBJECT

public:
    struct Entry
    {
        QString key;
        ConversationMessageCardModel::Input input;
    };
    // The entry of message number `index`, counted from the oldest.
    using EntryAt = std::function<Entry(int index)>;

    explicit ConversationMessageList(QWidget *parent = nullptr);

    // Shows `count` messages. Unless `full`, the list holds the same messages as before and only
    // the newest two and those that were streaming are looked at again.
    void sync(int count, const EntryAt &entryAt, bool full);

    // How many of the newest cards stand apart from the settled block.
    static constexpr int tailSize = 2;
    // The room between two cards.
    static constexpr int spacing = 12;

    // Controls that scroll with the messages, above the oldest and below the newest; either may be null.
    void setEdges(QWidget *top, QWidget *bottom);
    // Shows the newest end now and follows what is added later, until the user scrolls away.
    void showNewest();

    int count() const { return int(m_keys.size()); }
    // How many cards the list has made since it was built.
    int cardsMade() const { return m_cardsMade; }
    ConversationMessageCard *cardAt(int index) const;
    PageStorage &storage() { return m_storage; }

private:
    void rebuild(int count, const EntryAt &entryAt);
    void refresh(int index, Entry entry);
    // Puts the cards in the settled block and the tail in message order, moving only what is out
    // of place.
    void arrange();
    bool nearBottom() const;

    QWidget *m_column;
    // The older cards, then the newest ones, each in a column of its own.
    QWidget *m_settled;
    QWidget *m_tail;
    PageStorage m_storage;
    // The key and card of each shown message, oldest first.
    std::vector<QString> m_keys;
    std::vector<ConversationMessageCard *> m_cards;
    // The positions of the cards that were streaming when last looked at.
    std::vector<int> m_streaming;
    int m_cardsMade = 0;
};

} // namespace brevanta
