/*
 * Takes the studio home along the user's road with a real agent process and a scripted model: text
 * is typed, buttons are clicked, and the checks read the widgets, the controller and the requests
 * that reached the model. The fixture arranges a project, connects the controller to the agent and
 * only then builds the window. A test scripts the model's answers before it sends the message that
 * draws them. As the agent runs in its own process, results are awaited as conditions with a time
 * limit, and a turn counts as over when the controller is no longer busy and its result can be
 * seen.
 */
#include "app/studio/home/coach_home.h"

#include "app/design/kit/page_stack.h"
#include "app/host/link_host_adapter.h"
#include "app/network/network_link.h"
#include "app/studio/conversation/conversation_message_card.h"
#include "app/studio/conversation/conversation_message_list.h"
#include "app/studio/conversation/desktop_composer.h"
#include "app/studio/home/coach_home_panes.h"
#include "app/studio/home/learning_segment.h"
#include "app/studio/home/learning_view.h"
#include "app/studio/home/project_dialogs.h"
#include "app/studio/home/project_sidebar.h"
#include "local_relay/fake_model_server.h"
#include "tests/support/app/child_processes.h"
#include "tests/support/app/codex_agent_home.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::qpath;

// The studio home in an offscreen window over the pinned agent CLI, whose model is a fake on
// loopback: the user's road from a typed task to the result panel.
class CoachHomeAgentTest : public ::testing::Test
{
protected:
    // The order matters: the project is listed and selected before the agent connects, and the
    // home is built over a controller that is already connected. A failed ASSERT here skips the
    // test body, but TearDown still runs and copes with a stack that was never made.
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(test::codexExecutable()).isExecutable())
            << "The pinned agent CLI is not installed: run `npm ci` in tools/agent (tools/dev does it).";
        fs::create_directories(dir.path() / "studio" / "projects" / "p1");
        controller.projects.push_back(KelvaroProject{QStringLiteral("p1"), QStringLiteral("Калькулятор")});
        controller.selectedId = QStringLiteral("p1");
        // Made here and not with the other members, so a missing CLI ends the set-up first; the
        // agent is pointed at the port the fake model listens on.
        agentHome.emplace(model.port());
        test::runTask(controller.connect(test::codexExecutable()), 30s);
        ASSERT_TRUE(controller.connected) << controller.detail.value_or(QString()).toStdString();
        // The network link points at loopback, so these tests turn to no server outside the
        // machine. The home takes ownership of it.
        auto link = std::make_unique<NetworkLink>(linkHostFor(controller), QUrl(QStringLiteral("http://127.0.0.1:9/")),
                                                  false, clock);
        home = new CoachHome(controller, std::move(link), clock, [](QString) -> QCoro::Task<> { co_return; });
        // The home goes with the stack that shows it, so the fixture keeps a plain pointer and
        // never deletes it.
        stack = std::make_unique<PageStack>(home);
        stack->resize(1280, 800);
        stack->show();
    }

    // The widgets refer to the controller, so they go first. Waiting for the child processes last
    // keeps an agent from outliving the temporary directory it works in.
    void TearDown() override
    {
        stack.reset();
        controller.dispose();
        test::waitForChildProcessesToEnd();
    }

    // Replaces whatever the field held and presses the real send button, so a message takes the
    // same path as a user's.
    void type(const QString &text)
    {
        DesktopComposer *composer = home->conversation()->composer();
        composer->messageField()->setPlainText(text);
        composer->findChild<QPushButton *>(QStringLiteral("send"))->click();
    }

    // Gives the first visible dialog among the application's top-level windows, or null, which
    // lets callers poll it until a dialog appears.
    QDialog *openDialog() const
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
                return dialog;
        return nullptr;
    }

    // Collects labels first and buttons after them, not in the order on screen, so it serves to
    // ask whether a text is present and not where.
    QStringList panelTexts() const
    {
        QStringList texts;
        for (const QLabel *label : home->resultPanel()->findChildren<QLabel *>())
            texts.append(label->text());
        for (const QPushButton *button : home->resultPanel()->findChildren<QPushButton *>())
            texts.append(button->text());
        return texts;
    }

    test::TempDir dir;
    test::FakeModelServer model;
    std::optional<test::CodexAgentHome> agentHome;
    test::ManualClock clock;
    // Built from the directory and the clock, so both must stay declared above it. Members go in
    // reverse order, which also keeps the two alive until the controller is gone.
    test::ControllerHarness controller{qpath(dir.path() / "studio"), clock};
    CoachHome *home = nullptr;
    std::unique_ptr<PageStack> stack;
};

TEST_F(CoachHomeAgentTest, ATaskStreamsItsReplyAndAnApprovedCommandShowsInTheResultPanel)
{
    ConversationMessageList *list = home->conversation()->messageList();
    // Three pieces, so that there is growth to watch in the card.
    model.answerText(QStringLiteral("msg_1"), {QStringLiteral("Сейчас "), QStringLiteral("сделаю "), QStringLiteral("калькулятор")});
    QStringList seen;
    std::set<ConversationMessageCard *> replyCards;
    // Declared after what it fills and going before it: the fixture's tear-down still notifies.
    QObject watching;
    QObject::connect(&controller, &KelvaroController::changed, &watching, [&] {
        // Card 0 is the user's message and card 1 the reply, which is null until the reply has
        // begun. A text is noted only when it differs from the last, so repeated notifications do
        // not pass for growth.
        if (ConversationMessageCard *reply = list->cardAt(1)) {
            replyCards.insert(reply);
            if (seen.isEmpty() || seen.back() != reply->model().input().text)
                seen.append(reply->model().input().text);
        }
    });
    type(QStringLiteral("Сделай калькулятор"));
    // Both halves are needed: right after the click the controller may not be busy yet, and the
    // second card is there while the reply is still streaming.
    ASSERT_TRUE(test::waitUntil([&] { return !controller.busy && list->count() == 2; }, 30s)) << controller.phase.toStdString();
    EXPECT_EQ(home->conversation()->composer()->messageField()->toPlainText(), QString()) << "a sent task leaves the field";
    EXPECT_EQ(list->cardAt(1)->model().input().text, QStringLiteral("Сейчас сделаю калькулятор"));
    // Two and not three, because pieces that arrive close together may be shown by one
    // notification.
    EXPECT_GE(seen.size(), 2) << "the reply grew in its card";
    EXPECT_EQ(replyCards.size(), 1u) << "the reply kept its card while it grew";

    // Two answers are queued for one typed message: the first asks for a command, the second
    // replies once the command's output has gone back to the model. Asking for escalated
    // permissions is what makes the agent stop for approval.
    model.answerToolCall(QStringLiteral("call_page"),
                         Json{{"cmd", "printf '<h1>Калькулятор</h1>' > index.html"},
                              {"sandbox_permissions", "require_escalated"},
                              {"justification", "Нужно создать страницу"}});
    model.answerText(QStringLiteral("msg_2"), {QStringLiteral("Страница готова")});
    type(QStringLiteral("Создай страницу"));
    ASSERT_TRUE(test::waitUntil([&] { return home->conversation()->requestCard() != nullptr; }, 30s));
    RequestCard *card = home->conversation()->requestCard();
    QStringList cardTexts;
    for (const QLabel *label : card->findChildren<QLabel *>())
        cardTexts.append(label->text());
    EXPECT_TRUE(cardTexts.contains(QStringLiteral("Codex просит разрешение")));

    card->findChild<QPushButton *>(QStringLiteral("request-first"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return openDialog() != nullptr; }));
    QDialog *dialog = openDialog();
    const QString details = dialog->findChild<QLabel *>(QStringLiteral("details-text"))->text();
    EXPECT_TRUE(details.contains(QStringLiteral("Нужно создать страницу")));
    EXPECT_TRUE(details.contains(QStringLiteral("index.html")));
    EXPECT_TRUE(details.contains(QStringLiteral("Папка: ")));
    // Closes the details only. The request is still open afterwards, and the accept button on its
    // card is what answers it.
    dialog->accept();

    card->findChild<QPushButton *>(QStringLiteral("request-accept"))->click();
    // The file can be listed only if the approved command really ran in the project's directory.
    ASSERT_TRUE(test::waitUntil([&] { return !controller.busy && controller.files.contains(QStringLiteral("index.html")); }, 30s))
        << controller.phase.toStdString();
    // Waited for on its own, as the panel may catch up after the controller.
    ASSERT_TRUE(test::waitUntil([&] { return panelTexts().contains(QStringLiteral("Есть что открыть")); }));
    const QStringList texts = panelTexts();
    EXPECT_TRUE(texts.contains(QStringLiteral("Что делал Codex · 1"))) << texts.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Команда · 0"))) << texts.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(home->conversation()->requestCard(), nullptr);
}

// The text of the newest user message of a request to the model, leaving out the context the agent
// adds in its own tagged messages.
std::string lastUserText(const Json &request)
{
    // A request without "input" gives an empty array, so the loop is skipped and the result is an
    // empty string.
    const Json input = request.value("input", Json::array());
    for (auto item = input.rbegin(); item != input.rend(); ++item) {
        if (item->value("role", std::string()) != "user")
            continue;
        std::string text;
        for (const Json &part : item->value("content", Json::array()))
            text += part.value("text", std::string());
        // A message that opens with '<' is passed over and the search goes on to older ones, so a
        // test must not type a task that begins with that sign.
        if (!text.empty() && text.front() != '<')
            return text;
    }
    return {};
}

TEST_F(CoachHomeAgentTest, AnExampleProjectSendsItsConditionsWithTheFirstMessageOnly)
{
    const std::string marker = "Условия выбранного учебного проекта (от приложения):";
    const LearningExample &calculator = learningExamples()[0];
    home->model().setSegment(1);
    // The first button belongs to the first example, the one the expectations below are taken
    // from.
    home->learning()->chooseButtons()[0]->click();
    DesktopComposer *composer = home->conversation()->composer();
    ASSERT_TRUE(test::waitUntil([&] { return composer->messageField()->toPlainText().startsWith(QStringLiteral("Хочу ")); }));
    EXPECT_EQ(composer->messageField()->toPlainText(), learningComposerText(calculator));
    EXPECT_EQ(home->model().segment(), 0);
    ASSERT_NE(controller.project(), nullptr);
    EXPECT_EQ(controller.project()->exampleName, calculator.title);

    // The count tells the coming turn from the idle state before it: "not busy" alone would
    // already hold at the moment of the click.
    std::size_t before = model.requests().size();
    model.answerText(QStringLiteral("msg_1"), {QStringLiteral("Делаю")});
    composer->findChild<QPushButton *>(QStringLiteral("send"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return !controller.busy && model.requests().size() > before; }, 30s))
        << controller.phase.toStdString();
    const std::string first = lastUserText(model.requests().back());
    EXPECT_NE(first.find(marker), std::string::npos) << first;
    EXPECT_NE(first.find(calculator.prompt.toStdString()), std::string::npos) << first;

    before = model.requests().size();
    model.answerText(QStringLiteral("msg_2"), {QStringLiteral("Ещё")});
    type(QStringLiteral("Добавь тёмную тему"));
    ASSERT_TRUE(test::waitUntil([&] { return !controller.busy && model.requests().size() > before; }, 30s));
    // Later requests may carry the first message as history, so only the newest user message is
    // searched for the marker.
    EXPECT_EQ(lastUserText(model.requests().back()).find(marker), std::string::npos);

    // "Новая идея": the name dialog, then a project without an example.
    QStringList failures;
    QObject scope; // goes before failures, so the home's tear-down never reaches them
    QObject::connect(&home->model(), &HomeModel::failed, &scope, [&failures](const QString &text) { failures.append(text); });
    home->navigation()->newProjectButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return openDialog() != nullptr; }));
    auto *names = qobject_cast<ProjectNameDialog *>(openDialog());
    ASSERT_NE(names, nullptr);
    // Padded on both sides; the project must come out under the trimmed name.
    names->field()->setText(QStringLiteral("  Расписание команды  "));
    names->createButton()->click();
    // The new project is chosen at once; its thread is ready once the switch ends.
    ASSERT_TRUE(test::waitUntil([&] {
        return controller.project() && controller.project()->name == QStringLiteral("Расписание команды")
            && !controller.state().switchingProject;
    }))
        << failures.join(QLatin1Char('|')).toStdString() << " dialog " << (openDialog() ? "open" : "closed");
    EXPECT_EQ(controller.project()->exampleName, std::nullopt);

    before = model.requests().size();
    model.answerText(QStringLiteral("msg_3"), {QStringLiteral("Начнём")});
    type(QStringLiteral("Сделай расписание"));
    ASSERT_TRUE(test::waitUntil([&] { return !controller.busy && model.requests().size() > before; }, 30s))
        << controller.phase.toStdString() << " | " << failures.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(lastUserText(model.requests().back()).find(marker), std::string::npos);
}

} // namespace
} // namespace brevanta
