/*
 * Checks the reader of a chat's full history over in-memory sources, first
 * VscodeHistoryReaderModel, which opens a source, polls its status and pages its messages, then
 * VscodeHistoryReader, the screen around it. LocalChat supplies a source whose validity and status
 * answers a test switches through shared state, and small coroutines deliver that source at once,
 * after a Completion, or not at all. The ManualClock moves the poll timer and the snack bar, while
 * waitUntil() lets work already started come to its end. A test therefore advances the clock first
 * and waits second.
 */
#include "app/studio/conversation/vscode_history_reader.h"

#include "app/common/completion.h"
#include "app/common/failures.h"
#include "app/control/conversation_scrollback.h"
#include "app/design/kit/circular_progress.h"
#include "app/design/kit/page_stack.h"
#include "app/design/kit/snack_bar.h"
#include "tests/support/app/layout_settling.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/app/widget_lookup.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace brevanta {
namespace {

using test::waitUntil;

// Messages run from oldest to newest with ids i1, i2 and so on, odd ones from the user. A
// pendingFrom of 0 marks none; visibleMessages(5, 4) marks i4 and i5.
JsonArray visibleMessages(int count, int pendingFrom = 0)
{
    JsonArray messages;
    for (int index = 1; index <= count; ++index) {
        Json message{{"item_id", "i" + std::to_string(index)},
                     {"role", index % 2 ? "user" : "assistant"},
                     {"text", "сообщение " + std::to_string(index)}};
        // Other messages get no such key, so readers of the flag need a default of false.
        if (pendingFrom && index >= pendingFrom)
            message["pending"] = true;
        messages.push_back(std::move(message));
    }
    return messages;
}

// A local source whose validity and status reads the test controls.
struct LocalChat
{
    explicit LocalChat(JsonArray messages, QString id = QStringLiteral("thread-1"))
    {
        // The validity callback holds its own copy of the shared pointer. It sees later changes to
        // valid, and it keeps working after this LocalChat is gone.
        VscodeHistorySource local = VscodeHistorySource::local(
            id, std::move(messages), [state = state] { return state->valid; }, nullptr);
        source = local;
        // Wraps the local source's own status call to count reads and inject failures. The lambda
        // is not a coroutine, as it has no co_return: a failure is thrown from the call itself,
        // before a task exists.
        source.status = [state = state, status = local.status]() -> QCoro::Task<JsonObject> {
            ++state->statusReads;
            if (state->statusFailure)
                throw *state->statusFailure;
            return status();
        };
    }

    struct State
    {
        bool valid = true;
        int statusReads = 0;
        std::optional<RelayFailure> statusFailure;
    };
    // Shared with the callbacks inside source, so a test changes the behaviour of a source it has
    // already handed out.
    std::shared_ptr<State> state = std::make_shared<State>();
    VscodeHistorySource source;
};

QCoro::Task<VscodeHistorySource> ready(VscodeHistorySource source)
{
    co_return source;
}

// Holds an open at a point the test chooses. The gate and the source are parameters by value, so
// they live in the coroutine while it is suspended.
QCoro::Task<VscodeHistorySource> heldUntil(std::shared_ptr<Completion> gate, VscodeHistorySource source)
{
    co_await *gate;
    co_return source;
}

QCoro::Task<VscodeHistorySource> failing(std::exception_ptr failure)
{
    std::rethrow_exception(failure);
    // Not reached, but it makes the function a coroutine. The exception is then kept in the task
    // and surfaces where the task is awaited, not at the call.
    co_return VscodeHistorySource();
}

QCoro::Task<bool> answered(bool result)
{
    co_return result;
}

// The source is copied into the lambda, so opening again gives the same one. The empty last member
// means that the chat cannot be continued.
VscodeHistoryReaderModel::Input inputFor(const VscodeHistorySource &source)
{
    return {Json{{"name", "Рефакторинг"}, {"id", "thread-1"}},
            [source](Json) { return ready(source); },
            {}};
}

std::vector<QString> keysOf(const VscodeHistoryReaderModel &model)
{
    std::vector<QString> keys;
    for (const auto &entry : model.entries())
        keys.push_back(entry.key);
    return keys;
}

// True between polls once a scrollback exists. It says nothing about how many messages came, so
// most waits add a count.
bool readerSettled(const VscodeHistoryReaderModel &model)
{
    return !model.opening() && !model.polling() && model.scrollback() && !model.scrollback()->loading();
}

TEST(VscodeHistoryReaderTest, ALocalChatPagesFromTheNewestAsTheReaderScrollsUp)
{
    test::ManualClock clock;
    LocalChat chat(visibleMessages(100));
    VscodeHistoryReaderModel model(inputFor(chat.source), clock);
    QCoro::Task<> opening = model.open();
    ASSERT_TRUE(waitUntil([&] { return readerSettled(model) && model.scrollback()->loaded(); }));

    EXPECT_EQ(model.title(), QStringLiteral("Рефакторинг"));
    EXPECT_EQ(model.statusLine(), QStringLiteral("Полная сохранённая переписка · 100 сообщений"));
    // Pages hold 40 messages, newest first: i61 to i100, then back to i21, then the remaining 20.
    // The first wait meets the page that opening loaded; the later ones meet the page requested at
    // the end of the round before.
    for (const auto &[first, count] : std::vector<std::pair<std::string, std::size_t>>{{"i61", 40}, {"i21", 80}, {"i1", 100}}) {
        SCOPED_TRACE(first);
        ASSERT_TRUE(waitUntil([&] { return readerSettled(model) && model.entries().size() == count; }));
        EXPECT_EQ(keysOf(model).front(), QString::fromStdString("archive:" + first));
        EXPECT_EQ(keysOf(model).back(), QStringLiteral("archive:i100"));
        // The card key puts the source id in front of the entry key, so cards of different sources
        // cannot share a key.
        EXPECT_EQ(model.entries().front().cardKey, QStringLiteral("local:thread-1:archive:") + QString::fromStdString(first));
        model.scrolled(200);
        EXPECT_EQ(model.entries().size(), count) << "far from the oldest end nothing loads";
        // Close enough to the oldest end to ask for the next page, where 200 was not. In the last
        // round there is nothing older to load.
        model.scrolled(119);
    }
    EXPECT_FALSE(model.scrollback()->hasOlder());
    EXPECT_FALSE(model.showsPendingNote());
}

TEST(VscodeHistoryReaderTest, PendingMessagesShowTheNoteAndCarryTheirFlag)
{
    test::ManualClock clock;
    LocalChat chat(visibleMessages(5, 4));
    VscodeHistoryReaderModel model(inputFor(chat.source), clock);
    QCoro::Task<> opening = model.open();
    ASSERT_TRUE(waitUntil([&] { return readerSettled(model) && model.entries().size() == 5; }));

    EXPECT_TRUE(model.showsPendingNote());
    const auto &messages = model.scrollback()->messages();
    // The index counts from zero, so 3 is i4, the first pending message, and 2 is i3, the last one
    // without the flag.
    EXPECT_EQ(messages[3]->value("pending", false), true);
    EXPECT_EQ(messages[2]->value("pending", false), false);
}

TEST(VscodeHistoryReaderTest, PollsEveryTwoSecondsUntilTheAccountChanges)
{
    test::ManualClock clock;
    LocalChat chat(visibleMessages(3));
    VscodeHistoryReaderModel model(inputFor(chat.source), clock);
    QCoro::Task<> opening = model.open();
    ASSERT_TRUE(waitUntil([&] { return readerSettled(model) && model.entries().size() == 3; }));
    // Opening reads the status once by itself, so the first tick of the timer makes the second
    // read.
    EXPECT_EQ(chat.state->statusReads, 1);
    clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(waitUntil([&] { return chat.state->statusReads == 2 && !model.polling(); }));

    chat.state->valid = false;
    // Changing valid alone tells the model nothing; this call makes it look at the source again.
    model.sourceChanged();
    EXPECT_EQ(model.errorLine(), QStringLiteral("Изменился аккаунт. Откройте историю заново."));
    EXPECT_FALSE(model.pollTimerRunning());
    EXPECT_TRUE(model.entries().empty());
    // The chat's name goes together with its messages, and a general title takes its place.
    EXPECT_EQ(model.title(), QStringLiteral("История чата"));
    // Ten seconds would hold five polls at the usual pace. The count staying at 2 shows that
    // polling has ended.
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(chat.state->statusReads, 2);
}

TEST(VscodeHistoryReaderTest, ARefreshPressedTwiceBuildsOnlyTheSecondScrollback)
{
    test::ManualClock clock;
    LocalChat first(visibleMessages(2), QStringLiteral("first"));
    LocalChat second(visibleMessages(3), QStringLiteral("second"));
    std::vector<std::shared_ptr<Completion>> gates;
    std::vector<VscodeHistorySource> sources{first.source, second.source};
    // The first call gets the first gate and source, the second call the second ones, so the two
    // opens can be finished independently.
    VscodeHistoryReaderModel model({Json{{"id", "thread-1"}},
                                    [&](Json) {
                                        gates.push_back(std::make_shared<Completion>());
                                        return heldUntil(gates.back(), sources.at(gates.size() - 1));
                                    },
                                    {}},
                                   clock);
    QCoro::Task<> pressedOnce = model.open(true);
    QCoro::Task<> pressedTwice = model.open(true);
    ASSERT_EQ(gates.size(), 2u);

    // The older open finishes while the newer one is still held. Its source is dropped: no
    // scrollback is built and the model still counts as opening.
    gates[0]->complete();
    EXPECT_EQ(model.scrollback(), nullptr);
    EXPECT_TRUE(model.opening());
    gates[1]->complete();
    ASSERT_TRUE(waitUntil([&] { return readerSettled(model) && model.entries().size() == 3; }));
    EXPECT_EQ(model.sourceId(), QStringLiteral("local:second"));
    // The dropped source is not even asked for its status.
    EXPECT_EQ(first.state->statusReads, 0);
}

TEST(VscodeHistoryReaderTest, FailuresShowTheirOwnLine)
{
    test::ManualClock clock;
    struct Case
    {
        const char *name;
        std::function<QCoro::Task<VscodeHistorySource>(Json)> open;
        QString shown;
    };
    // This source opens without an error but is no longer valid, so the model has to check it
    // after the open succeeds.
    LocalChat invalid(visibleMessages(1));
    invalid.state->valid = false;
    // A ValidationFailure is shown in its own words, while another failure gets a sentence in
    // front that says what did not work.
    const std::vector<Case> cases{
        {"a format failure", [](Json) { return failing(std::make_exception_ptr(ValidationFailure(QStringLiteral("Изменился источник истории")))); },
         QStringLiteral("Изменился источник истории")},
        {"another failure", [](Json) { return failing(std::make_exception_ptr(RelayFailure(503, QStringLiteral("Сервер недоступен")))); },
         QStringLiteral("Не удалось открыть полную историю: Сервер недоступен")},
        {"an invalid source", [&](Json) { return ready(invalid.source); },
         QStringLiteral("Изменился аккаунт. Откройте историю заново.")},
    };
    for (const Case &failure : cases) {
        SCOPED_TRACE(failure.name);
        VscodeHistoryReaderModel model({Json{{"id", "t"}}, failure.open, {}}, clock);
        QCoro::Task<> opening = model.open();
        ASSERT_TRUE(waitUntil([&] { return !model.opening(); }));
        EXPECT_EQ(model.errorLine(), failure.shown);
        // A failed first open leaves nothing to show and nothing to poll.
        EXPECT_EQ(model.scrollback(), nullptr);
        EXPECT_FALSE(model.pollTimerRunning());
    }

    // From here the history is already on screen and it is a later poll that fails, which must not
    // cost the reader the messages.
    LocalChat chat(visibleMessages(2));
    VscodeHistoryReaderModel model(inputFor(chat.source), clock);
    QCoro::Task<> opening = model.open();
    ASSERT_TRUE(waitUntil([&] { return readerSettled(model) && model.entries().size() == 2; }));
    chat.state->statusFailure = RelayFailure(502, QStringLiteral("шлюз"));
    clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(waitUntil([&] { return model.errorLine().has_value(); }));
    EXPECT_EQ(model.errorLine(), QStringLiteral("Не удалось обновить историю. Полученные сообщения остаются на экране."));
    EXPECT_EQ(model.entries().size(), 2u) << "the messages already shown stay";
    chat.state->statusFailure.reset();
    clock.advance(std::chrono::seconds(2));
    // The timer goes on after a failed poll, so the next good answer removes the line without the
    // user doing anything.
    ASSERT_TRUE(waitUntil([&] { return !model.errorLine(); }));
}

TEST(VscodeHistoryReaderTest, OverShownHistoryAnOpenShowsItsProgressAloneNotTheFailureOfBefore)
{
    test::ManualClock clock;
    LocalChat chat(visibleMessages(2));
    auto gate = std::make_shared<Completion>();
    int opens = 0;
    // The first open answers at once to get a history on screen; the second waits at the gate so
    // that the state in between can be checked.
    VscodeHistoryReaderModel model({Json{{"id", "thread-1"}},
                                    [&](Json) { return ++opens == 1 ? ready(chat.source) : heldUntil(gate, chat.source); },
                                    {}},
                                   clock);
    QCoro::Task<> opening = model.open();
    ASSERT_TRUE(waitUntil([&] { return readerSettled(model) && model.entries().size() == 2; }));
    // A failing poll leaves an error line behind, the one that the new open must hide.
    chat.state->statusFailure = RelayFailure(502, QStringLiteral("шлюз"));
    clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(waitUntil([&] { return model.errorLine().has_value(); }));

    QCoro::Task<> again = model.open(true);
    ASSERT_TRUE(model.opening());
    // The old history stays in place while the new open runs, so progress is shown over it and not
    // on an empty page.
    ASSERT_NE(model.scrollback(), nullptr);
    EXPECT_TRUE(model.showsProgress());
    EXPECT_EQ(model.errorLine(), std::nullopt);
    // Cleared before the gate opens, so that the reopened source does not bring the error straight
    // back.
    chat.state->statusFailure.reset();
    gate->complete();
    ASSERT_TRUE(waitUntil([&] { return readerSettled(model); }));
    EXPECT_EQ(model.errorLine(), std::nullopt);
}

TEST(VscodeHistoryReaderTest, BeforeAnyHistoryTheScreenShowsItsLoadingOrItsFailureAndItClosesWithoutAResult)
{
    test::ManualClock clock;
    LocalChat chat(visibleMessages(2));
    auto gate = std::make_shared<Completion>();
    int opens = 0;
    // The test does not call open() itself: the screen starts it. The first attempt fails at once
    // and the retry is held at the gate.
    VscodeHistoryReader reader({Json{{"name", "Рефакторинг"}, {"id", "thread-1"}},
                                [&](Json) {
                                    if (++opens == 1)
                                        return failing(std::make_exception_ptr(RelayFailure(503, QStringLiteral("Сервер недоступен"))));
                                    return heldUntil(gate, chat.source);
                                },
                                {}},
                               nullptr, clock);
    reader.show();
    const QString loading = QStringLiteral("Загружаем полную историю…");
    const QString failed = QStringLiteral("Не удалось открыть полную историю: Сервер недоступен");
    const auto shows = [&](const QString &text) { return test::shownNamed<QLabel>(reader, text) != nullptr; };
    // A spinner counts when it is both visible and turning, so a hidden one that still turns or a
    // shown one that stands still is not progress.
    const auto spinning = [&] {
        for (const CircularProgress *spinner : reader.findChildren<CircularProgress *>())
            if (spinner->isVisibleTo(&reader) && spinner->turning())
                return true;
        return false;
    };

    // The open failed: the failure and its retry, not the loading line.
    ASSERT_TRUE(waitUntil([&] { return !reader.model().opening(); }));
    EXPECT_TRUE(shows(failed));
    EXPECT_FALSE(shows(loading));
    EXPECT_FALSE(spinning());

    // Opening again: the loading alone, not the failure of the last open.
    QPushButton *retry = test::shownNamed<QPushButton>(reader, QStringLiteral("Повторить загрузку"));
    ASSERT_NE(retry, nullptr);
    retry->click();
    // The click starts the open before it returns, and the gate keeps it there, so the loading
    // state can be read without waiting.
    ASSERT_TRUE(reader.model().opening());
    EXPECT_TRUE(shows(loading));
    EXPECT_TRUE(spinning());
    EXPECT_FALSE(shows(failed));
    EXPECT_FALSE(test::shownNamed<QPushButton>(reader, QStringLiteral("Повторить загрузку")));

    gate->complete();
    ASSERT_TRUE(waitUntil([&] { return readerSettled(reader.model()) && reader.shownKeys().size() == 2; }));
    EXPECT_TRUE(shows(QStringLiteral("Полная сохранённая переписка · 2 сообщения")));
    EXPECT_FALSE(shows(loading));
    EXPECT_FALSE(shows(failed));

    // Its way back leaves as leaving a page does: with no result.
    std::optional<bool> result;
    // An optional tells a screen left with false from one not left at all.
    QObject::connect(&reader, &VscodeHistoryReader::left, [&](bool continued) { result = continued; });
    QPushButton *back = test::shownNamed<QPushButton>(reader, QStringLiteral("Назад"));
    ASSERT_NE(back, nullptr);
    back->click();
    EXPECT_EQ(result, std::optional(false));
    EXPECT_FALSE(reader.isVisible());
}

TEST(VscodeHistoryReaderTest, PushedOnTheWindowsPageStackItCompletesWithItsResultWhenItCloses)
{
    LocalChat chat(visibleMessages(2));
    // The same push ends once by the back button and once by continuing; the awaited result has to
    // tell the two apart.
    for (const bool continuing : {false, true}) {
        SCOPED_TRACE(continuing);
        auto *root = new QWidget;
        PageStack stack(root);
        stack.resize(800, 600);
        stack.show();
        VscodeHistoryReaderModel::Input input = inputFor(chat.source);
        input.onContinue = [](Json) { return answered(true); };
        std::optional<bool> result;
        // The lambda captures nothing and takes what it needs as parameters. Parameters are stored
        // with the coroutine, whereas captures would die with this temporary lambda while it is
        // still suspended. The result is a reference to a local that outlives the wait.
        QCoro::Task<> reading = [](QWidget *from, VscodeHistoryReaderModel::Input given,
                                   std::optional<bool> &into) -> QCoro::Task<> {
            QCoro::Task<bool> pushing = VscodeHistoryReader::push(from, std::move(given));
            into = co_await std::move(pushing);
        }(root, std::move(input), result);
        auto *reader = qobject_cast<VscodeHistoryReader *>(stack.top());
        ASSERT_NE(reader, nullptr) << "the stack's top page";
        std::optional<bool> left;
        QObject::connect(reader, &VscodeHistoryReader::left, [&](bool continued) { left = continued; });
        // The reader is a page inside the stack's window, neither a window of its own nor a modal
        // dialog.
        EXPECT_FALSE(reader->isWindow());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        ASSERT_TRUE(waitUntil([&] { return readerSettled(reader->model()); }));
        if (continuing) {
            QCoro::Task<> continued = reader->model().continueChat();
        } else {
            QPushButton *back = test::shownNamed<QPushButton>(*reader, QStringLiteral("Назад"));
            ASSERT_NE(back, nullptr);
            // Pressed where the laid-out page shows it.
            QPoint at;
            // The button has no reliable place until the page is laid out, so the point is
            // computed anew until the stack finds the button there.
            ASSERT_TRUE(waitUntil([&] {
                at = back->mapTo(&stack, back->rect().center());
                return stack.childAt(at) == back;
            }));
            QTest::mouseClick(stack.windowHandle(), Qt::LeftButton, {}, at);
            // Waiting for left first separates a press that missed from a page that was left but
            // did not complete its task.
            ASSERT_TRUE(waitUntil([&] { return left.has_value(); })) << "pressed";
        }
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        EXPECT_EQ(*result, continuing);
        // Once the result is there the reader is off the stack and the root page is on top again.
        EXPECT_FALSE(stack.canPop());
        EXPECT_EQ(stack.top(), root);
    }
}

TEST(VscodeHistoryReaderTest, ContinuingClosesOnlyOnTrue)
{
    test::ManualClock clock;
    LocalChat chat(visibleMessages(2));
    // A continue that answers false is a refusal by the other side and not an error: the model
    // does not emit continued and shows no error line.
    for (const bool result : {true, false}) {
        SCOPED_TRACE(result);
        VscodeHistoryReaderModel::Input input = inputFor(chat.source);
        Json continuedChat;
        input.onContinue = [&](Json given) {
            continuedChat = given;
            return answered(result);
        };
        VscodeHistoryReaderModel model(std::move(input), clock);
        QCoro::Task<> opening = model.open();
        ASSERT_TRUE(waitUntil([&] { return readerSettled(model); }));
        bool closed = false;
        QObject::connect(&model, &VscodeHistoryReaderModel::continued, [&] { closed = true; });
        EXPECT_EQ(model.continueText(), QStringLiteral("Продолжить в Kelvaro"));
        QCoro::Task<> continuing = model.continueChat();
        ASSERT_TRUE(waitUntil([&] { return !model.continuing(); }));
        EXPECT_EQ(closed, result);
        // The callback receives the chat that the model was built with.
        EXPECT_EQ(continuedChat["id"], "thread-1");
        EXPECT_FALSE(model.errorLine());
    }

    VscodeHistoryReaderModel::Input input = inputFor(chat.source);
    input.onContinue = [](Json) { return answered(true); };
    VscodeHistoryReaderModel model(std::move(input), clock);
    QCoro::Task<> opening = model.open();
    ASSERT_TRUE(waitUntil([&] { return readerSettled(model); }));
    // The account changes without a call to sourceChanged(), so continueChat() itself must notice.
    // The callback would answer true, yet an error is shown.
    chat.state->valid = false;
    QCoro::Task<> continuing = model.continueChat();
    ASSERT_TRUE(waitUntil([&] { return !model.continuing(); }));
    EXPECT_EQ(model.errorLine(), QStringLiteral("Изменился аккаунт или источник истории"));
}

TEST(VscodeHistoryReaderTest, TheScreenKeepsItsCardsAndCopiesAMessage)
{
    test::ManualClock clock;
    LocalChat chat(visibleMessages(45));
    VscodeHistoryReader reader(inputFor(chat.source), nullptr, clock);
    reader.resize(800, 600);
    reader.show();
    // Of 45 messages the newest 40 come first, i6 to i45, which leaves five for the earlier page.
    ASSERT_TRUE(waitUntil([&] { return readerSettled(reader.model()) && reader.shownKeys().size() == 40; }));
    auto *list = reader.findChild<QScrollArea *>(QStringLiteral("full-vscode-history"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(reader.shownKeys().back(), QStringLiteral("local:thread-1:archive:i45"));
    // A QPointer turns null when its widget is deleted, so it shows later whether the card was
    // kept or built anew.
    QPointer<QWidget> kept;
    // Rows are found by their historyKey property, the same key that shownKeys() lists.
    for (QWidget *row : list->widget()->findChildren<QWidget *>()) {
        if (row->property("historyKey") == QStringLiteral("local:thread-1:archive:i45"))
            kept = row;
    }
    ASSERT_TRUE(kept);
    // One button, however many cards there are: it belongs to the list and not to a card.
    EXPECT_EQ(reader.findChildren<QPushButton *>(QStringLiteral("history-earlier")).size(), 1);

    reader.findChild<QPushButton *>(QStringLiteral("history-earlier"))->click();
    ASSERT_TRUE(waitUntil([&] { return readerSettled(reader.model()) && reader.shownKeys().size() == 45; }));
    EXPECT_EQ(reader.shownKeys().front(), QStringLiteral("local:thread-1:archive:i1"));
    EXPECT_TRUE(kept) << "a card already shown is kept when an older page arrives";

    reader.copyMessage(QStringLiteral("сообщение 45"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("сообщение 45"));
    SnackBar &snack = SnackBar::of(&reader);
    EXPECT_TRUE(snack.isVisible());
    EXPECT_EQ(snack.text(), QStringLiteral("Сообщение скопировано"));
    // The snack bar runs on the same manual clock and lasts 4000 ms: still there at 3999, gone one
    // millisecond later.
    clock.advance(std::chrono::milliseconds(3999));
    EXPECT_TRUE(snack.isVisible());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(snack.isVisible());
}

TEST(VscodeHistoryReaderTest, TheScreenOfAPageOfCardsSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes)
{
    test::ManualClock clock;
    // Marks i44 and i45 as pending, so the layout is tried with pending messages among the 40
    // cards of the first page.
    LocalChat chat(visibleMessages(45, 44));
    VscodeHistoryReader reader(inputFor(chat.source), nullptr, clock);
    // Set before the first show, so that the cards are laid out and measured in this font from the
    // start.
    reader.setFont(test::studioFont());
    reader.resize(800, 600);
    reader.show();
    ASSERT_TRUE(waitUntil([&] { return readerSettled(reader.model()) && reader.shownKeys().size() == 40; }));
    EXPECT_TRUE(test::settlesAsAScreen(reader));
}

} // namespace
} // namespace brevanta
