/*
 * Keeps a scrolling column of message cards in step with a list that the caller describes by a
 * count and a function from index to key and input. sync() checks only the cards that may still
 * change and turns to rebuild() when the count or a checked key differs. rebuild() reuses cards by
 * key, so a message that stays keeps its widget. m_keys and m_cards run in parallel, and index i
 * is also the card's place in the layout, ahead of the closing stretch.
 */
#include "app/studio/conversation_message_list.h"

#include "app/studio/conversation_message_card.h"

#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <unordered_map>

namespace brevanta {

namespace {

bool sameInput(const ConversationMessageCardModel::Input &a, const ConversationMessageCardModel::Input &b)
{
    return a.text == b.text && a.fromUser == b.fromUser && a.phase == b.phase && a.streaming == b.streaming &&
           a.workCollapsed == b.workCollapsed && a.storageKey == b.storageKey;
}

} // namespace

ConversationMessageList::ConversationMessageList(QWidget *parent)
    : QScrollArea(parent)
    , m_column(new QWidget)
    , m_layout(new QVBoxLayout(m_column))
{
    setObjectName(QStringLiteral("conversation-messages"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_layout->setContentsMargins(4, 8, 4, 8);
    m_layout->setSpacing(12);
    m_layout->addStretch(1);
    setWidget(m_column);
    // Newest at the bottom: a list that was at its end follows what is added.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        // The flag still tells where the list stood before it grew, since the scroll bar reports a
        // new range before it adjusts its value.
        if (property("followEnd").toBool())
            verticalScrollBar()->setValue(maximum);
    });
    setProperty("followEnd", true);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int) { setProperty("followEnd", nearBottom()); });
}

bool ConversationMessageList::nearBottom() const
{
    // Within 24 pixels counts as the end: with a maximum of 1000, a value of 976 still follows and
    // 975 does not.
    const QScrollBar *bar = verticalScrollBar();
    return bar->value() >= bar->maximum() - 24;
}

ConversationMessageCard *ConversationMessageList::cardAt(int index) const
{
    return index >= 0 && index < int(m_cards.size()) ? m_cards[std::size_t(index)] : nullptr;
}

void ConversationMessageList::sync(int count, const EntryAt &entryAt, bool full)
{
    if (full || count != int(m_keys.size())) {
        rebuild(count, entryAt);
        return;
    }
    for (int index = 0; index < count; ++index) {
        // The last two entries and cards still streaming are looked at; a changed settled message
        // higher up waits for a rebuild, which full forces.
        const bool tail = index >= count - 2;
        if (!tail && !m_cards[std::size_t(index)]->model().input().streaming)
            continue;
        // An equal count can hide a replaced message, so the key is checked before the card gets
        // new input.
        if (entryAt(index).key != m_keys[std::size_t(index)]) {
            rebuild(count, entryAt);
            return;
        }
        refresh(index, entryAt);
    }
}

void ConversationMessageList::refresh(int index, const EntryAt &entryAt)
{
    Entry entry = entryAt(index);
    ConversationMessageCard *card = m_cards[std::size_t(index)];
    if (!sameInput(card->model().input(), entry.input))
        card->model().setInput(std::move(entry.input));
}

void ConversationMessageList::rebuild(int count, const EntryAt &entryAt)
{
    std::unordered_map<QString, ConversationMessageCard *> kept;
    for (std::size_t i = 0; i < m_keys.size(); ++i)
        kept.emplace(m_keys[i], m_cards[i]);
    std::vector<QString> keys;
    std::vector<ConversationMessageCard *> cards;
    keys.reserve(std::size_t(count));
    cards.reserve(std::size_t(count));
    for (int index = 0; index < count; ++index) {
        Entry entry = entryAt(index);
        ConversationMessageCard *card = nullptr;
        // A card leaves kept once it is used, so what remains there after the loop has no message
        // any more.
        if (const auto found = kept.find(entry.key); found != kept.end()) {
            card = found->second;
            kept.erase(found);
            if (!sameInput(card->model().input(), entry.input))
                card->model().setInput(std::move(entry.input));
        } else {
            card = new ConversationMessageCard(std::move(entry.input), &m_storage, m_column);
            ++m_cardsMade;
        }
        keys.push_back(std::move(entry.key));
        cards.push_back(card);
    }
    for (auto &[key, card] : kept)
        delete card;
    // Lay the cards out in message order only where the order changed.
    bool sameOrder = cards.size() + 1 == std::size_t(m_layout->count());
    for (std::size_t i = 0; sameOrder && i < cards.size(); ++i)
        sameOrder = m_layout->itemAt(int(i))->widget() == cards[i];
    if (!sameOrder) {
        // Places before i are already right. With A, B in the layout and B, A wanted, B is lifted
        // from 1 and put at 0, which leaves A at 1 with nothing to do.
        for (std::size_t i = 0; i < cards.size(); ++i) {
            const int at = m_layout->indexOf(cards[i]);
            if (at == int(i))
                continue;
            if (at >= 0)
                m_layout->removeWidget(cards[i]);
            m_layout->insertWidget(int(i), cards[i]);
        }
    }
    m_keys = std::move(keys);
    m_cards = std::move(cards);
}

} // namespace brevanta
