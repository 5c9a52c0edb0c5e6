/*
 * Tests a message card from its decisions up to its pixels. The model tests need no widget: they
 * give an Input and read back kind, texts, sizes and folding. The next tests cover how a message
 * in JSON becomes that Input and the key its fold is stored under. The fixture then shows real
 * cards in a frame and examines their child widgets, clicks and rendered images. PageStorage links
 * the parts: a fold made by the model or by a click is kept there under the storage key.
 */
#include "app/design/appearance/appearance_app.h"
#include "app/design/appearance/appearance_skin.h"
#include "app/design/appearance/appearance_theme.h"
#include "app/design/kit/page_storage.h"
#include "app/studio/conversation/conversation_message_card.h"
#include "tests/support/app/run_task.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <optional>

namespace brevanta {
namespace {

using Input = ConversationMessageCardModel::Input;

// Builds the Input of a message that is not from the user. Streaming, collapsed work and the
// storage key keep their defaults, so a test sets just the one it is about.
Input assistant(std::optional<std::string> phase, QString text = QStringLiteral("Ответ"))
{
    return Input{std::move(text), false, std::move(phase)};
}

struct KindCase
{
    const char *name;
    Input input;
    MessageCardKind kind;
    QString label;
    QString key;
    Glyph glyph;
};

TEST(ConversationMessageCardModelTest, TheKindFollowsTheSenderAndTheVisiblePhase)
{
    // The user row carries a final_answer phase to show that the sender outranks the phase. The
    // last two rows show that an unrecognised phase such as analysis gives the same card as no
    // phase at all.
    const KindCase cases[] = {
        {"user", Input{QStringLiteral("Привет"), true, std::string("final_answer")}, MessageCardKind::User,
         QStringLiteral("ВЫ"), QStringLiteral("message-user-card"), Glyph::Person},
        {"commentary", assistant("commentary"), MessageCardKind::Progress, QStringLiteral("Ход работы"),
         QStringLiteral("message-progress-card"), Glyph::MoreHorizontal},
        {"partial", assistant("partial_answer"), MessageCardKind::Partial, QStringLiteral("Промежуточный ответ"),
         QStringLiteral("message-partial-card"), Glyph::ChatBubble},
        {"final", assistant("final_answer"), MessageCardKind::Final, QStringLiteral("Итоговый ответ"),
         QStringLiteral("message-final-card"), Glyph::Flag},
        {"no phase", assistant(std::nullopt), MessageCardKind::Assistant, QStringLiteral("Помощник"),
         QStringLiteral("message-assistant-card"), Glyph::ChatBubble},
        {"analysis", assistant("analysis"), MessageCardKind::Assistant, QStringLiteral("Помощник"),
         QStringLiteral("message-assistant-card"), Glyph::ChatBubble},
    };
    for (const KindCase &c : cases) {
        SCOPED_TRACE(c.name);
        const ConversationMessageCardModel model(c.input);
        EXPECT_EQ(model.kind(), c.kind);
        EXPECT_EQ(model.label(), c.label);
        EXPECT_EQ(model.key(), c.key);
        EXPECT_EQ(model.glyph(), c.glyph);
        // The final card alone gets the larger icon and label, the thicker outline and the
        // divider; the other kinds share one set of values.
        const bool final = c.kind == MessageCardKind::Final;
        EXPECT_EQ(model.iconSize(), final ? 21 : 18);
        EXPECT_EQ(model.labelPixelSize(), final ? 15 : 13);
        EXPECT_EQ(model.borderWidth(), final ? 2 : 1);
        EXPECT_EQ(model.showsDivider(), final);
        EXPECT_EQ(model.widthPercent(), c.kind == MessageCardKind::User ? 86 : 100);
        EXPECT_EQ(model.textPixelSize(), c.kind == MessageCardKind::Progress ? 14 : 16);
    }
}

TEST(ConversationMessageCardModelTest, CollapsedWorkHidesOnlyProgressAndPartialCards)
{
    for (const auto &[phase, hidden] : {std::pair{"commentary", true}, {"partial_answer", true},
                                        {"final_answer", false}, {"analysis", false}}) {
        Input input = assistant(phase);
        input.workCollapsed = true;
        EXPECT_EQ(ConversationMessageCardModel(input).hidden(), hidden) << phase;
    }
    // The sender decides here as well: a user's message stays in view however the work is folded.
    Input user{QStringLiteral("Привет"), true};
    user.workCollapsed = true;
    EXPECT_FALSE(ConversationMessageCardModel(user).hidden());
}

TEST(ConversationMessageCardModelTest, OnlyAnAssistantCardTypes)
{
    Input user{QStringLiteral("Привет"), true};
    user.streaming = true;
    EXPECT_FALSE(ConversationMessageCardModel(user).showsTyping());
    Input reply = assistant("final_answer");
    // Typing needs both conditions, a sender other than the user and a message still streaming;
    // the checks around this one each take one of them away.
    reply.streaming = true;
    EXPECT_TRUE(ConversationMessageCardModel(reply).showsTyping());
    EXPECT_FALSE(ConversationMessageCardModel(assistant("final_answer")).showsTyping());
}

TEST(ConversationMessageCardModelTest, TheProgressFoldIsRememberedUnderTheStorageKey)
{
    PageStorage storage;
    // The model gets the storage by pointer and reads the fold under the input's key, so nothing
    // stored yet means an open card.
    Input input = assistant("commentary", QStringLiteral("Читаю файлы"));
    input.storageKey = QStringLiteral("desktop|p|item-1|0");
    ConversationMessageCardModel model(input, &storage);
    EXPECT_FALSE(model.progressFolded());
    EXPECT_TRUE(model.showsText());
    EXPECT_EQ(model.foldButtonText(), QStringLiteral("Свернуть"));
    EXPECT_EQ(model.foldButtonGlyph(), Glyph::ExpandLess);

    // The toggle also writes to the storage, which is why the second model built from the same
    // input further down starts folded.
    model.toggleProgress();
    EXPECT_FALSE(model.showsText());
    EXPECT_EQ(model.foldButtonText(), QStringLiteral("Развернуть"));
    EXPECT_EQ(model.foldButtonGlyph(), Glyph::ExpandMore);

    // A rebuilt card reads the fold back; a fresh generation's key starts open.
    EXPECT_TRUE(ConversationMessageCardModel(input, &storage).progressFolded());
    input.storageKey = QStringLiteral("desktop|p|item-1|1");
    EXPECT_FALSE(ConversationMessageCardModel(input, &storage).progressFolded());
    // Only a stored true folds.
    storage.write(*input.storageKey, QStringLiteral("true"));
    // What was stored is the text "true" and not a boolean, so it does not count and the card
    // stays open.
    EXPECT_FALSE(ConversationMessageCardModel(input, &storage).progressFolded());
}

TEST(ConversationMessageCardModelTest, ThePartialFillLiesHalfwayBetweenProgressAndOrdinary)
{
    // A null theme selects the default look; a palette's theme is compared with its own colours
    // further down.
    for (const AppearanceTheme *theme : {static_cast<const AppearanceTheme *>(nullptr)}) {
        const QRgb progress = messageCardColours(MessageCardKind::Progress, theme).fill;
        const QRgb ordinary = messageCardColours(MessageCardKind::Assistant, theme).fill;
        const QRgb partial = messageCardColours(MessageCardKind::Partial, theme).fill;
        // The tolerance of 1 allows for rounding either way: channels of 240 and 255 have their
        // middle at 247.5, and 247 and 248 both pass.
        EXPECT_NEAR(qRed(partial), (qRed(progress) + qRed(ordinary)) / 2.0, 1);
        EXPECT_NEAR(qGreen(partial), (qGreen(progress) + qGreen(ordinary)) / 2.0, 1);
        EXPECT_NEAR(qBlue(partial), (qBlue(progress) + qBlue(ordinary)) / 2.0, 1);
    }
    const AppearanceTheme dark = appearanceTheme(*appearancePalette(QStringLiteral("graphite")));
    EXPECT_EQ(messageCardColours(MessageCardKind::Assistant, &dark).fill, dark.applied->surface);
    EXPECT_EQ(messageCardColours(MessageCardKind::User, &dark).fill, dark.applied->accentContainer);
    EXPECT_EQ(messageCardColours(MessageCardKind::Final, &dark).border, dark.applied->accent);
    EXPECT_EQ(messageCardColours(MessageCardKind::Final, nullptr).border, DefaultLook::accent);
}

TEST(MessageCardStorageKeyTest, ProgressKeysChangeWithEachWorkToggleAndOthersDoNot)
{
    const ConversationKey conversation{QStringLiteral("desktop"), QStringLiteral("project-1")};
    const Json note{{"role", "assistant"}, {"phase", "commentary"}, {"archive_item_id", "abc"}};
    const Json answer{{"role", "assistant"}, {"phase", "final_answer"}, {"item_id", "def"}};
    const Json bare{{"role", "assistant"}, {"text", "ответ"}};
    // The key is a JSON array of the conversation's two parts, the message's own id and, for
    // progress, the number of the work toggle. The position 3 does not appear because the message
    // has an id.
    EXPECT_EQ(messageCardStorageKey(conversation, note, 3, {false, 2}), QStringLiteral(R"(["desktop","project-1","abc","2"])"));
    // With a new toggle number the key changes, so a fold stored before the toggle is no longer
    // found and the progress text starts open again.
    EXPECT_NE(messageCardStorageKey(conversation, note, 3, {false, 2}), messageCardStorageKey(conversation, note, 3, {true, 3}));
    EXPECT_EQ(messageCardStorageKey(conversation, answer, 3, {true, 1}), QStringLiteral(R"(["desktop","project-1","def"])"));
    // Without an id the position in the conversation, here 7, takes its place. The toggle number
    // is left out, as for the final answer above.
    EXPECT_EQ(messageCardStorageKey(conversation, bare, 7, {true, 1}), QStringLiteral(R"(["desktop","project-1","7"])"));
    const ConversationKey phone{QStringLiteral("phone"), QStringLiteral("project-1")};
    // The same project and position under another first part must not share a fold.
    EXPECT_NE(messageCardStorageKey(phone, bare, 7, {}), messageCardStorageKey(conversation, bare, 7, {}));
}

TEST(MessageCardInputTest, AMessageMapBecomesTheInputOfItsCard)
{
    const ConversationKey conversation{QStringLiteral("desktop"), QStringLiteral("project-1")};
    const Json note{{"role", "assistant"}, {"phase", "commentary"}, {"text", "Смотрю файлы."}, {"streaming", true},
                    {"item_id", "abc"}};
    // The last argument pairs the collapsed state with the toggle number: true arrives as
    // workCollapsed, while 2 ends up in the storage key.
    const ConversationMessageCardModel::Input fromNote = messageCardInput(conversation, note, 4, {true, 2});
    EXPECT_EQ(fromNote.text, QStringLiteral("Смотрю файлы."));
    EXPECT_FALSE(fromNote.fromUser);
    EXPECT_EQ(fromNote.phase, "commentary");
    EXPECT_TRUE(fromNote.streaming);
    EXPECT_TRUE(fromNote.workCollapsed);
    EXPECT_EQ(fromNote.storageKey, messageCardStorageKey(conversation, note, 4, {true, 2}));
    EXPECT_EQ(ConversationMessageCardModel(fromNote).kind(), MessageCardKind::Progress);

    const ConversationMessageCardModel::Input fromUser =
        messageCardInput(conversation, Json{{"role", "user"}, {"text", "Привет"}}, 0, {});
    EXPECT_TRUE(fromUser.fromUser);
    EXPECT_EQ(fromUser.phase, std::nullopt);
    EXPECT_FALSE(fromUser.streaming);

    // Members of another type count as missing rather than failing the whole conversation.
    const Json odd{{"role", 7}, {"text", nullptr}, {"phase", 1}, {"streaming", "yes"}};
    // The number 7 is not the role "user", so the message counts as not from the user, and the
    // text "yes" is not a boolean, so it does not count as streaming.
    const ConversationMessageCardModel::Input fromOdd = messageCardInput(conversation, odd, 1, {});
    EXPECT_EQ(fromOdd.text, QString());
    EXPECT_FALSE(fromOdd.fromUser);
    EXPECT_EQ(fromOdd.phase, std::nullopt);
    EXPECT_FALSE(fromOdd.streaming);
}

// Cards shown in a frame 600 pixels wide.
class ConversationMessageCardTest : public testing::Test
{
protected:
    // Members are initialised in the order they are declared, not as listed here. The column has
    // to be declared before the frame, or the frame would be handed a pointer not yet set.
    ConversationMessageCardTest()
        : m_column(new QWidget)
        , m_frame(nullptr, m_column, std::nullopt, QStringLiteral("Kelvaro"))
    {
        // The layout installs itself on the widget passed to it, so the pointer need not be kept;
        // add() reaches it through layout().
        new QVBoxLayout(m_column);
        m_frame.resize(600, 800);
        m_frame.show();
    }

    // Adding the card to the layout makes it a child of the column, so a test must not delete it.
    // Events are processed before returning, so that the card has been laid out when a test
    // measures it.
    ConversationMessageCard *add(Input input)
    {
        auto *card = new ConversationMessageCard(std::move(input), &m_storage);
        m_column->layout()->addWidget(card);
        QCoreApplication::processEvents();
        return card;
    }

    // Collects the label texts a reader of the card would see. Visibility is asked relative to the
    // card, so hidden labels are skipped without the result depending on whether the window itself
    // is on screen.
    static QStringList texts(const QWidget *card)
    {
        QStringList shown;
        for (const QLabel *label : card->findChildren<QLabel *>()) {
            if (label->isVisibleTo(card))
                shown << label->text();
        }
        return shown;
    }

    // Declared first and so destroyed last: cards keep a pointer to it and may live as long as the
    // frame does.
    PageStorage m_storage;
    QWidget *m_column;
    AppearanceApp m_frame;
};

TEST_F(ConversationMessageCardTest, AUserCardTakes86PercentOnTheRight)
{
    ConversationMessageCard *card = add(Input{QStringLiteral("Сделай сайт"), true});
    ASSERT_NE(card->box(), nullptr);
    EXPECT_EQ(card->box()->objectName(), QStringLiteral("message-user-card"));
    // Whole-number division rounds down: a card 580 wide gives 49880 / 100, a box of 498.
    EXPECT_EQ(card->box()->width(), card->width() * 86 / 100);
    // Both edges are in the card's own coordinates. For a card 580 wide the shared right edge is
    // 579, which puts a box of 498 at 82.
    EXPECT_EQ(card->box()->geometry().right(), card->rect().right());
    EXPECT_GT(card->height(), 0);
}

TEST_F(ConversationMessageCardTest, AnEmptyProgressCardShowsItsHeadingAndFoldButtonOnly)
{
    ConversationMessageCard *card = add(assistant("commentary", QString()));
    EXPECT_EQ(texts(card), QStringList{QStringLiteral("Ход работы")});
    EXPECT_NE(card->findChild<QPushButton *>(QStringLiteral("toggle-progress-text")), nullptr);
    // With no text the label is not created at all, which is stricter than being hidden.
    EXPECT_EQ(card->findChild<QLabel *>(QStringLiteral("message-text")), nullptr);
}

TEST_F(ConversationMessageCardTest, TheFoldButtonHidesAndShowsTheProgressText)
{
    Input input = assistant("commentary", QStringLiteral("Проверяю тесты"));
    // The key gives the fold a place in the storage, which the last line of the test reads
    // directly.
    input.storageKey = QStringLiteral("k");
    input.streaming = true;
    ConversationMessageCard *card = add(input);
    EXPECT_TRUE(texts(card).contains(QStringLiteral("Печатает…")));
    ASSERT_NE(card->findChild<QLabel *>(QStringLiteral("message-text")), nullptr);
    // Assistive technology reads the fold's state from the button.
    const auto accessibleState = [](QPushButton *button) {
        // The query can return null, so the state is wrapped in an optional and asserted before it
        // is read.
        QAccessibleInterface *seen = QAccessible::queryAccessibleInterface(button);
        return seen ? std::optional(seen->state()) : std::nullopt;
    };
    auto *fold = card->findChild<QPushButton *>(QStringLiteral("toggle-progress-text"));
    ASSERT_NE(fold, nullptr);
    ASSERT_TRUE(accessibleState(fold));
    EXPECT_TRUE(accessibleState(fold)->expandable);
    EXPECT_TRUE(accessibleState(fold)->expanded);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(fold)->text(QAccessible::Name), QStringLiteral("Свернуть"));

    QTest::mouseClick(fold, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(card->findChild<QLabel *>(QStringLiteral("message-text")), nullptr);
    // Looked up again after the click, and the earlier pointer is not used any more, so the test
    // also holds if the card replaces its button when it folds.
    auto *unfold = card->findChild<QPushButton *>(QStringLiteral("toggle-progress-text"));
    ASSERT_NE(unfold, nullptr);
    EXPECT_EQ(unfold->text(), QStringLiteral("Развернуть"));
    EXPECT_FALSE(unfold->property("expanded").toBool());
    ASSERT_TRUE(accessibleState(unfold));
    EXPECT_TRUE(accessibleState(unfold)->expandable);
    EXPECT_FALSE(accessibleState(unfold)->expanded);
    // Stored as a real boolean, the one form the model accepts as folded.
    EXPECT_EQ(m_storage.read(QStringLiteral("k")), QVariant(true));
}

TEST_F(ConversationMessageCardTest, CollapsedWorkLeavesAProgressCardEmpty)
{
    Input input = assistant("partial_answer");
    input.workCollapsed = true;
    ConversationMessageCard *card = add(input);
    // A hidden card builds no box, so other tests that reach into box() assert or rely on its
    // being there. A height of 0 keeps it from taking room in the conversation.
    EXPECT_EQ(card->box(), nullptr);
    EXPECT_FALSE(card->isVisible());
    EXPECT_EQ(card->heightForWidth(600), 0);
}

TEST_F(ConversationMessageCardTest, TheCardFillFollowsThePalette)
{
    ConversationMessageCard *card = add(assistant(std::nullopt));
    // Samples a point 20 from the left and 5 above the box's bottom edge, inside the one-pixel
    // outline of an ordinary card, and so reads the fill.
    const auto fillAt = [&] { return card->box()->grab().toImage().pixel(20, card->box()->height() - 5); };
    EXPECT_EQ(fillAt(), DefaultLook::white);
    // The same card is sampled before and after, so it has to take the new colour without being
    // built again.
    test::runTask(m_frame.controller()->apply(QStringLiteral("graphite")));
    EXPECT_EQ(fillAt(), appearancePalette(QStringLiteral("graphite"))->surface);
}

TEST_F(ConversationMessageCardTest, AFrameRepaintedInPartLooksAsPaintedWhole)
{
    QString text;
    // Two hundred numbered words wrap into many lines. The box must be taller than 400 so that the
    // band from 200 to 230 lies well away from both rounded ends.
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("строка %1 ").arg(i);
    ConversationMessageCard *card = add(assistant(std::nullopt, text));
    QWidget *box = card->box();
    ASSERT_GT(box->height(), 400);
    const auto rendered = [box](const QRegion &region) {
        // Starts transparent, and the render flags leave out the window background, so a part of
        // the frame that was not painted shows up as a difference.
        QImage image(box->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // Drawn where it lies in the box.
        box->render(&image, region.boundingRect().topLeft(), region, QWidget::DrawChildren);
        return image;
    };
    // An empty region makes render() paint the whole widget, and its bounding rectangle starts at
    // 0, 0, so the offset is zero.
    const QImage whole = rendered(QRegion());
    // Bands in the middle, by the top corners and by the bottom corners of the frame.
    for (const QRect band : {QRect(0, 200, box->width(), 30), QRect(0, 0, box->width(), 14),
                             QRect(0, box->height() - 20, box->width(), 20)}) {
        SCOPED_TRACE(band.y());
        const QImage part = rendered(QRegion(band));
        // The comparison stays within the band, because the rest of the partial image was never
        // painted.
        EXPECT_EQ(part.copy(band), whole.copy(band));
    }
}

} // namespace
} // namespace brevanta
