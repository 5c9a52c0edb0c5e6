/*
 * Feeds a message list a run of conversations and checks which cards it makes, keeps and drops,
 * and where they end up on screen. The fixture turns a list of keys into entries through the
 * callback that the list asks by index, then runs posted events, because the checks read real
 * widget geometry. Card identity is judged by pointer: a message that survives a sync has to come
 * back with the same widget. The tests also look at the widget tree and at the block named
 * "settled-messages", apart from which the newest reply is expected to grow.
 */
#include "app/studio/conversation/conversation_message_card.h"
#include "app/studio/conversation/conversation_message_list.h"
#include "tests/support/app/layout_settling.h"
#include "tests/support/app/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>

#include <map>

namespace brevanta {
namespace {

using Input = ConversationMessageCardModel::Input;

// A list in a shown window, synced to a conversation named by its message keys; a key starting
// with "~" is a progress note of a collapsed conversation, which shows nothing.
class ConversationMessageListTest : public ::testing::Test
{
protected:
    ConversationMessageListTest()
    {
        list.resize(600, 400);
        list.show();
    }

    // Runs one round of events after the sync, so that shownOrder() can read positions straight
    // away. Tests that compare sizes call settleLayout() as well.
    void sync(const QStringList &keys, bool full = true)
    {
        list.sync(int(keys.size()),
                  [&](int index) {
                      // The text depends on the key alone, but the flag after it depends on the
                      // position. When "c" leaves a..e, "d" moves from index 3 to 2 and its flag
                      // turns from false to true, while its text stays "Сообщение d". Such a
                      // message still has to keep its card.
                      const QString &key = keys[index];
                      const bool note = key.startsWith(QLatin1Char('~'));
                      Input input{QStringLiteral("Сообщение ") + key, !note && index % 2 == 0,
                                  std::string(note ? "commentary" : "final_answer")};
                      input.workCollapsed = note;
                      return ConversationMessageList::Entry{key, std::move(input)};
                  },
                  full);
        QCoreApplication::processEvents();
    }

    // Runs posted events until the blocks' geometry stops changing: cards are shown and measured
    // over several rounds of layout requests.
    void settleLayout()
    {
        // Picks the blocks by object name, by its "-messages" ending, and takes their rectangles
        // as a fingerprint of the layout.
        const auto shape = [this] {
            QList<QRect> rects;
            for (const QWidget *block : list.findChildren<QWidget *>(QRegularExpression(QStringLiteral("-messages$"))))
                rects.append(block->geometry());
            return rects;
        };
        QList<QRect> last = shape();
        // Three equal rounds in a row are needed, since one quiet round may just lie between two
        // layout requests; a change sets the count back to zero. The limit of 200 rounds ends the
        // loop without failing the test if the layout keeps moving.
        for (int quiet = 0, round = 0; quiet < 3 && round < 200; ++round) {
            QCoreApplication::processEvents();
            const QList<QRect> now = shape();
            quiet = now == last ? quiet + 1 : 0;
            last = now;
        }
    }

    // The cards' texts from top to bottom as they are laid out, hidden ones left out.
    QStringList shownOrder()
    {
        // A multimap keeps cards that share a top edge, in list order, so an overlap doesn't make
        // a card vanish from the result.
        std::multimap<int, QString> byTop;
        for (int index = 0; index < list.count(); ++index) {
            ConversationMessageCard *card = list.cardAt(index);
            // Asks about visibility relative to the list, so a card scrolled out of view still
            // counts and a hidden one doesn't.
            if (card->isVisibleTo(&list))
                byTop.emplace(card->mapTo(&list, QPoint(0, 0)).y(), card->model().input().text);
        }
        // The common prefix is cut off so that the result can be compared with the keys directly.
        QStringList order;
        for (const auto &[top, text] : byTop)
            order.append(text.mid(QStringLiteral("Сообщение ").size()));
        return order;
    }

    ConversationMessageList list;
};

TEST_F(ConversationMessageListTest, CardsKeepMessageOrderAcrossTheSettledBlockAndTheTail)
{
    struct Step
    {
        const char *name;
        QStringList keys;
        QStringList shown;
        // Cards this step alone has to create, not a running total.
        int made;
    };
    // The steps share one list, so their order matters: each starts from the cards the step before
    // it left. "one left" makes 0 cards because "z" is still there, while "again" makes 2 because
    // "none" has dropped it in between.
    const Step steps[] = {
        {"first", {"a", "b", "c", "d", "e"}, {"a", "b", "c", "d", "e"}, 5},
        {"appended", {"a", "b", "c", "d", "e", "f"}, {"a", "b", "c", "d", "e", "f"}, 1},
        {"two appended", {"a", "b", "c", "d", "e", "f", "g", "h"}, {"a", "b", "c", "d", "e", "f", "g", "h"}, 2},
        {"one from the middle gone", {"a", "b", "d", "e", "f", "g", "h"}, {"a", "b", "d", "e", "f", "g", "h"}, 0},
        {"the newest gone", {"a", "b", "d", "e", "f"}, {"a", "b", "d", "e", "f"}, 0},
        {"one before the oldest", {"x", "a", "b", "d", "e", "f"}, {"x", "a", "b", "d", "e", "f"}, 1},
        {"reversed", {"f", "e", "d", "b", "a", "x"}, {"f", "e", "d", "b", "a", "x"}, 0},
        {"a hidden note last", {"f", "e", "d", "b", "a", "x", "~n"}, {"f", "e", "d", "b", "a", "x"}, 1},
        {"the hidden note settles", {"f", "e", "d", "b", "a", "x", "~n", "y", "z"},
         {"f", "e", "d", "b", "a", "x", "y", "z"}, 2},
        {"one left", {"z"}, {"z"}, 0},
        {"none", {}, {}, 0},
        {"again", {"z", "q"}, {"z", "q"}, 2},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        const int before = list.cardsMade();
        // Taken before the sync and keyed by text. The old pointers are later compared but not
        // followed, as the sync may have deleted the cards behind them.
        std::map<QString, ConversationMessageCard *> previous;
        for (int index = 0; index < list.count(); ++index)
            previous.emplace(list.cardAt(index)->model().input().text, list.cardAt(index));
        sync(step.keys);
        ASSERT_EQ(list.count(), step.keys.size());
        EXPECT_EQ(shownOrder(), step.shown);
        EXPECT_EQ(list.cardsMade() - before, step.made);
        for (int index = 0; index < list.count(); ++index) {
            ConversationMessageCard *card = list.cardAt(index);
            if (const auto kept = previous.find(card->model().input().text); kept != previous.end()) {
                EXPECT_EQ(card, kept->second) << "a kept message keeps its card";
            }
        }
    }
}

// Replies whose item ids repeat (an agent that numbers them afresh each run) share a key.
TEST_F(ConversationMessageListTest, MessagesSharingAKeyEachKeepOneCardAcrossRebuilds)
{
    const QStringList keys{"q1", "r", "q2", "r", "q3", "r"};
    // The first pass builds the cards and the next two sync the same keys again. Matching by key
    // alone could give the three "r" messages one card or leave spare ones.
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        sync(keys);
        EXPECT_EQ(shownOrder(), keys);
        // Counts cards in the widget tree instead of asking the list, so a card the list has
        // forgotten but still owns as a child is noticed.
        EXPECT_EQ(list.findChildren<ConversationMessageCard *>().size(), keys.size()) << "no card is left behind";
    }
    sync({"q1", "r"});
    EXPECT_EQ(list.findChildren<ConversationMessageCard *>().size(), 2);
    EXPECT_EQ(shownOrder(), QStringList({"q1", "r"}));
}

TEST_F(ConversationMessageListTest, AGrowingReplyChangesOnlyTheTail)
{
    QStringList keys;
    for (int index = 0; index < 40; ++index)
        keys.append(QString::number(index));
    sync(keys);
    // The geometry must be at rest before it is recorded, or leftover layout work would later look
    // like movement caused by the reply.
    settleLayout();
    QWidget *settled = list.findChild<QWidget *>(QStringLiteral("settled-messages"));
    ASSERT_NE(settled, nullptr);
    const QRect settledBefore = settled->geometry();
    ConversationMessageCard *reply = list.cardAt(39);
    const int heightBefore = reply->height();

    QString grown;
    for (int line = 0; line < 30; ++line)
        grown += QStringLiteral("ещё одна строка ответа<br>");
    // Calls the list directly because the fixture's sync() derives the text from the key. Here the
    // keys stay as they were, the text of index 39 alone changes, and the last argument is false.
    list.sync(
        40,
        [&](int index) {
            Input input{index == 39 ? grown : QStringLiteral("Сообщение ") + keys[index], index % 2 == 0,
                        std::string("final_answer")};
            return ConversationMessageList::Entry{keys[index], std::move(input)};
        },
        false);
    EXPECT_EQ(list.cardAt(39), reply);
    EXPECT_EQ(reply->model().input().text, grown);
    // The new height arrives with later layout events, so it is waited for; the settled block is
    // compared after that, once the layout is at rest again.
    EXPECT_TRUE(test::waitUntil([&] { return reply->height() > heightBefore; })) << "the reply's card grew with its text";
    settleLayout();
    EXPECT_EQ(settled->geometry(), settledBefore) << "the settled block keeps its place and size";
    EXPECT_FALSE(settled->isAncestorOf(reply));
}

TEST_F(ConversationMessageListTest, CardsOfOneTwoAndManyLinesSettleAtEveryWidthAndWhereTheScrollBarComesAndGoes)
{
    // One short line, one word, hard line breaks with a double space and a tab before a long
    // paragraph, and a long word without spaces to wrap at.
    const QString texts[] = {
        QStringLiteral("Привет! Перечисли файлы в папке."),
        QStringLiteral("Готово"),
        QStringLiteral("Первая строка\nвторая  строка\tс табуляцией\nтретья\n") + QStringLiteral("длинный абзац ответа ").repeated(40),
        QStringLiteral("Электрофотополяризационныйпереключательсостояния").repeated(3),
    };
    // Eight entries go through the four texts twice. As 4 is even, a text gets the same flag both
    // times: true for texts 0 and 2, false for 1 and 3.
    list.sync(8,
              [&](int index) {
                  return ConversationMessageList::Entry{QString::number(index),
                                                        Input{texts[index % 4], index % 2 == 0, std::string("final_answer")}};
              },
              true);
    list.setFont(test::studioFont());
    EXPECT_TRUE(test::settlesAsAScreen(list));
}

} // namespace
} // namespace brevanta
