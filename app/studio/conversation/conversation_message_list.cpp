#include "app/studio/conversation/conversation_message_list.h"

#include "app/studio/conversation/conversation_message_card.h"

#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

namespace brevanta {

namespace {

bool sameInput(const ConversationMessageCardModel::Input &a, const ConversationMessageCardModel::Input &b)
{
    return a.text == b.text && a.fromUser == b.fromUser && a.phase == b.phase && a.streaming == b.streaming &&
           a.workCollapsed == b.workCollapsed && a.storageKey == b.storageKey;
}

// A column that remembers its height at the last few widths until something in it changes. The
// scroll area asks at two widths (with and without its scroll bar) whenever the list changes, and
// the minimum height is never cached by Qt: without this, a growing reply would measure every
// settled card again on each delta.
class MeasuredColumn : public QVBoxLayout
{
public:
    using QVBoxLayout::QVBoxLayout;

    int heightForWidth(int width) const override { return measure(width).height; }

    int minimumHeightForWidth(int width) const override
    {
        Measure &measured = measure(width);
        if (!measured.minimum) {
            // Qt's own minimum reads what the last height computation left, so compute this width's.
            (void) QVBoxLayout::heightForWidth(width);
            measured.minimum = QVBoxLayout::minimumHeightForWidth(width);
        }
        return *measured.minimum;
    }

    void invalidate() override
    {
        m_measures.clear();
        QVBoxLayout::invalidate();
    }

private:
    struct Measure
    {
        int width;
        int height;
        std::optional<int> minimum;
    };

    Measure &measure(int width) const
    {
        for (Measure &measured : m_measures)
            if (measured.width == width)
                return measured;
        if (m_measures.size() == 4)
            m_measures.erase(m_measures.begin());
        m_measures.push_back({width, QVBoxLayout::heightForWidth(width), std::nullopt});
        return m_measures.back();
    }

    mutable std::vector<Measure> m_measures;
};

// The scrolled column, laid out at no less than the height its content needs. A card that grew
// has the column laid out before the scroll area makes it taller: squeezed to the old height, it
// would shrink the settled block for that moment and lay out every settled card twice.
class UnsqueezedColumn : public QVBoxLayout
{
public:
    using QVBoxLayout::QVBoxLayout;

    void setGeometry(const QRect &rect) override
    {
        QRect needed = rect;
        needed.setHeight(std::max(rect.height(), heightForWidth(rect.width())));
        QVBoxLayout::setGeometry(needed);
    }
};

// A column of cards with the list's spacing between them; shown only while it holds one.
QWidget *cardColumn(QWidget *parent)
{
    auto *block = new QWidget(parent);
    auto *layout = new MeasuredColumn(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ConversationMessageList::spacing);
    block->setHidden(true);
    return block;
}

// Makes `block` hold exactly `cards`, in order: the common prefix stays, the rest is laid again.
void fill(QWidget *block, ConversationMessageCard *const *cards, std::size_t count)
{
    QLayout *layout = block->layout();
    std::size_t kept = 0;
    while (kept < count && int(kept) < layout->count() && layout->itemAt(int(kept))->widget() == cards[kept])
        ++kept;
    if (kept == count && int(kept) == layout->count())
        return;
    while (layout->count() > int(kept))
        delete layout->takeAt(layout->count() - 1);
    for (std::size_t i = kept; i < count; ++i) {
        ConversationMessageCard *card = cards[i];
        // A card that moves between the blocks changes parent, which hides it; one the model
        // hid stays hidden.
        const bool moves = card->parentWidget() != block;
        const bool heldHidden = card->isHidden() && card->testAttribute(Qt::WA_WState_ExplicitShowHide);
        layout->addWidget(card);
        if (moves && !heldHidden)
            card->show();
    }
    block->setHidden(count == 0);
}

} // namespace

ConversationMessageList::ConversationMessageList(QWidget *parent)
    : QScrollArea(parent)
    , m_column(new QWidget)
{
    setObjectName(QStringLiteral("conversation-messages"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *column = new UnsqueezedColumn(m_column);
    column->setContentsMargins(4, 8, 4, 8);
    column->setSpacing(spacing);
    m_settled = cardColumn(m_column);
    m_settled->setObjectName(QStringLiteral("settled-messages"));
    m_tail = cardColumn(m_column);
    m_tail->setObjectName(QStringLiteral("newest-messages"));
    column->addWidget(m_settled);
    column->addWidget(m_tail);
    column->addStretch(1);
    setWidget(m_column);
    // Newest at the bottom: a list that was at its end follows what is added.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (property("followEnd").toBool())
            verticalScrollBar()->setValue(maximum);
    });
    setProperty("followEnd", true);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int) { setProperty("followEnd", nearBottom()); });
}

void ConversationMessageList::setEdges(QWidget *top, QWidget *bottom)
{
    auto *column = static_cast<QVBoxLayout *>(m_column->layout());
    if (top)
        column->insertWidget(0, top);
    if (bottom)
        column->insertWidget(column->indexOf(m_tail) + 1, bottom);
}

void ConversationMessageList::showNewest()
{
    setProperty("followEnd", true);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

bool ConversationMessageList::nearBottom() const
{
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
    // Looking at the few that can change keeps a delta's cost apart from the conversation's length.
    std::vector<int> looked = std::move(m_streaming);
    for (int index = std::max(0, count - tailSize); index < count; ++index)
        looked.push_back(index);
    std::sort(looked.begin(), looked.end());
    looked.erase(std::unique(looked.begin(), looked.end()), looked.end());
    m_streaming.clear();
    for (const int index : looked) {
        Entry entry = entryAt(index);
        if (entry.key != m_keys[std::size_t(index)]) {
            rebuild(count, entryAt);
            return;
        }
        refresh(index, std::move(entry));
        if (m_cards[std::size_t(index)]->model().input().streaming)
            m_streaming.push_back(index);
    }
}

void ConversationMessageList::refresh(int index, Entry entry)
{
    ConversationMessageCard *card = m_cards[std::size_t(index)];
    if (!sameInput(card->model().input(), entry.input))
        card->model().setInput(std::move(entry.input));
}

void ConversationMessageList::rebuild(int count, const EntryAt &entryAt)
{
    // Oldest first under each key: messages that share a key (replies whose item ids repeat)
    // take its cards in turn, and none is left behind in the column.
    std::unordered_map<QString, std::deque<ConversationMessageCard *>> kept;
    for (std::size_t i = 0; i < m_keys.size(); ++i)
        kept[m_keys[i]].push_back(m_cards[i]);
    std::vector<QString> keys;
    std::vector<ConversationMessageCard *> cards;
    keys.reserve(std::size_t(count));
    cards.reserve(std::size_t(count));
    for (int index = 0; index < count; ++index) {
        Entry entry = entryAt(index);
        ConversationMessageCard *card = nullptr;
        if (const auto found = kept.find(entry.key); found != kept.end() && !found->second.empty()) {
            card = found->second.front();
            found->second.pop_front();
            if (!sameInput(card->model().input(), entry.input))
                card->model().setInput(std::move(entry.input));
        } else {
            card = new ConversationMessageCard(std::move(entry.input), &m_storage, m_tail);
            ++m_cardsMade;
        }
        keys.push_back(std::move(entry.key));
        cards.push_back(card);
    }
    for (auto &[key, left] : kept)
        qDeleteAll(left);
    m_keys = std::move(keys);
    m_cards = std::move(cards);
    m_streaming.clear();
    for (std::size_t index = 0; index < m_cards.size(); ++index)
        if (m_cards[index]->model().input().streaming)
            m_streaming.push_back(int(index));
    arrange();
}

void ConversationMessageList::arrange()
{
    const std::size_t settled = m_cards.size() > std::size_t(tailSize) ? m_cards.size() - tailSize : 0;
    // The settled block first: a card leaving the tail for it is taken out of the tail on the way.
    fill(m_settled, m_cards.data(), settled);
    fill(m_tail, m_cards.data() + settled, m_cards.size() - settled);
}

} // namespace brevanta
