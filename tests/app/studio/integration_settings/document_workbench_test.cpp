/*
 * Exercises the document screen, its dialogs and its place on a page stack, with scripted services
 * in place of real ones. `replies` maps the name of an operation to its answer, and `chosen` is
 * the path given as the picked file. Both are set before the screen is built, because the screen
 * asks for its list at the start. Model coroutines are run to their end with runTask(), except for
 * the save, which is kept as a task while the test presses the confirmation and releases the held
 * step.
 */
#include "app/design/kit/page_stack.h"
#include "app/studio/integration_settings/document_block_list.h"
#include "app/studio/integration_settings/document_dialogs.h"
#include "app/studio/integration_settings/document_workbench.h"
#include "tests/support/app/layout_settling.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/scripted_document_services.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/app/widget_lookup.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <qcoro/qcorosignal.h>

namespace brevanta {
namespace {

// The locator and the text of a block carry the same number, counted from 1, so a search for
// "строка N" has a result that can be worked out by hand. Zero blocks give an empty list.
JsonObject previewOf(int blocks)
{
    Json list = Json::array();
    for (int i = 1; i <= blocks; ++i)
        list.push_back({{"locator", "line:" + std::to_string(i)}, {"text", "строка " + std::to_string(i)}});
    return JsonObject{{"id", "doc"}, {"name", "Отчёт.txt"}, {"blocks", list}};
}

// The order is that of the child widgets, so comparing the list also checks which button was added
// first.
QStringList buttonTexts(const QWidget &widget)
{
    QStringList texts;
    for (const QPushButton *button : widget.findChildren<QPushButton *>())
        texts.append(button->text());
    return texts;
}

// isVisible() needs every ancestor to be shown, so a label in a tab that is not selected does not
// count.
bool labelShown(const QWidget &widget, const QString &text)
{
    for (const QLabel *label : widget.findChildren<QLabel *>()) {
        if (label->text() == text && label->isVisible())
            return true;
    }
    return false;
}

class DocumentWorkbenchTest : public testing::Test
{
protected:
    DocumentWorkbenchTest()
    {
        // An empty list lets the screen start without an error. Clearing the replies is how a test
        // makes the start fail.
        services->replies[QStringLiteral("list")] = JsonObject{{"artifacts", Json::array()}};
        services->replies[QStringLiteral("owner_import")] = previewOf(500);
        services->chosen = QStringLiteral("/home/u/Отчёт.txt");
    }

    std::shared_ptr<test::ScriptedDocumentServices> services = std::make_shared<test::ScriptedDocumentServices>();
};

TEST_F(DocumentWorkbenchTest, ThePanesStandSideBySideFromAThousandPixelsAndAreTabsBelow)
{
    const QString empty = QStringLiteral("Откройте документ для просмотра, поиска и расчётов.");
    const QString tools = QStringLiteral("Проверяемый расчёт");
    DocumentWorkbench screen(services, false, {});
    // One pixel below the limit, so 999 and 1000 together pin the exact width of the switch.
    screen.resize(999, 700);
    screen.show();
    EXPECT_FALSE(screen.sideBySide());
    const auto *tabs = screen.findChild<QTabWidget *>();
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Просмотр"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Расчёты и результат"));
    EXPECT_TRUE(labelShown(screen, empty));
    EXPECT_FALSE(labelShown(screen, tools)) << "the tools wait in their tab";

    screen.resize(1000, 700);
    EXPECT_TRUE(screen.sideBySide());
    // The tab widget lives on but gives up its pages, so the pointer taken earlier can still be
    // used.
    EXPECT_EQ(tabs->count(), 0);
    EXPECT_TRUE(labelShown(screen, empty));
    EXPECT_TRUE(labelShown(screen, tools));

    // Going back must return the panes to the tabs with the preview in front, and not just change
    // the flag.
    screen.resize(999, 700);
    EXPECT_FALSE(screen.sideBySide());
    EXPECT_TRUE(labelShown(screen, empty));
}

TEST_F(DocumentWorkbenchTest, AnOpenDocumentShowsItsFirstRowsAndPromptsFollowTheMayAskFlag)
{
    for (const bool canAsk : {false, true}) {
        DocumentWorkbench screen(services, canAsk, {});
        screen.show();
        test::runTask(screen.model()->open());
        ASSERT_TRUE(screen.model()->document());
        const auto *blocks = screen.findChild<DocumentBlockList *>();
        // The document has 500 blocks. At least one batch must be there, but fewer than the whole,
        // so rows are made as they are needed.
        EXPECT_GE(blocks->rowCount(), DocumentBlockList::batch);
        EXPECT_LT(blocks->rowCount(), 500u) << "rows only for what is in view";
        for (const QPushButton *button : screen.findChildren<QPushButton *>()) {
            if (DocumentWorkbenchModel::prompts.contains(button->text())) {
                EXPECT_EQ(button->isEnabled(), canAsk) << button->text().toStdString();
            }
        }
        // An open document does not keep the window from narrowing to the tabs.
        screen.resize(800, 600);
        // A minimum width above 800 in the content would have kept the window wider than asked.
        EXPECT_EQ(screen.width(), 800);
        EXPECT_FALSE(screen.sideBySide());
        screen.model()->setSearch(QStringLiteral("строка 42"));
        // One block is "строка 42" itself and ten run from 420 to 429. "строка 142" does not
        // match, since the searched text has a space right before the 42.
        EXPECT_EQ(blocks->rowCount(), 11u) << "строка 42 and 420 to 429";
    }
}

TEST_F(DocumentWorkbenchTest, TheErrorLineShowsAFailureAtStart)
{
    // With no answer for "list" the first load fails, before the test has done anything on the
    // screen.
    services->replies.clear();
    DocumentWorkbench screen(services, false, {});
    screen.show();
    ASSERT_TRUE(screen.model()->error());
    EXPECT_TRUE(labelShown(screen, *screen.model()->error()));
}

// Opens when the test says so: a signal of its own, since QCoro's signal awaiter would bind the
// private tag of QTimer's timeout to a null reference.
class Gate : public QObject
{
    Q_OBJECT

signals:
    // Q_OBJECT in a .cpp file needs the .moc include at the end of this file, or the signal has no
    // definition to link to.
    void opened();
};

// Holds the applying step of a save until the test releases it.
class HeldSaveServices : public test::ScriptedDocumentServices
{
public:
    // The arguments are taken by value, so they live in the coroutine's frame and survive the wait
    // below.
    QCoro::Task<JsonObject> call(QString operation, JsonObject arguments, bool owner) override
    {
        if (operation == QStringLiteral("owner_apply_save")) {
            // Set right before the wait with no turn of the event loop in between, so a test that
            // sees the flag cannot emit the signal too early.
            applying = true;
            co_await qCoro(&release, &Gate::opened);
        }
        // The qualified name calls the base version directly. An unqualified call would come back
        // to this override.
        QCoro::Task<JsonObject> answering = ScriptedDocumentServices::call(operation, arguments, owner);
        co_return co_await std::move(answering);
    }

    Gate release;
    bool applying = false;
};

TEST(DocumentWorkbenchLeavingTest, BackIsRefusedWhileASaveRunsSoItsConfirmationAndNoticeStay)
{
    auto services = std::make_shared<HeldSaveServices>();
    const Json result{{"id", "r1"}, {"name", "Результат.txt"}, {"size", 5}};
    services->replies[QStringLiteral("list")] = JsonObject{{"artifacts", Json::array({result})}};
    services->replies[QStringLiteral("owner_preview_artifact")] = previewOf(1);
    services->replies[QStringLiteral("owner_prepare_save")] = JsonObject{{"id", "save-1"}, {"confirmation_digest", "d"}};
    services->replies[QStringLiteral("owner_apply_save")] = JsonObject{{"phase", "verified"}};
    services->chosen = QStringLiteral("/home/u/Результат.txt");
    auto *root = new QWidget;
    PageStack stack(root);
    auto *screen = new DocumentWorkbench(services, false, {});
    stack.push(screen, QStringLiteral("Документы"));
    stack.show();
    QWidget *page = stack.top();
    // The list is loaded at the start, and the result with index 0 does not exist for the model
    // until that has ended.
    ASSERT_TRUE(test::waitUntil([&] { return !screen->model()->busy(); }));
    test::runTask(screen->model()->previewResult(0));

    // The task is kept and not run to its end: the save stops at its confirmation, and the test
    // needs to act while it waits there.
    QCoro::Task<> saving = screen->model()->save();
    QDialog *confirmation = nullptr;
    // The predicate also stores the dialog it finds, so `confirmation` can be used once the wait
    // has succeeded.
    ASSERT_TRUE(test::waitUntil([&] { return (confirmation = screen->findChild<QDialog *>()) && confirmation->isVisible(); }));
    EXPECT_FALSE(stack.back()) << "the confirmation is still open";
    EXPECT_EQ(stack.top(), page);

    // Pressed from the event loop, as a person presses it.
    QPushButton *confirm = test::named<QPushButton>(*confirmation, QStringLiteral("Сохранить"));
    ASSERT_NE(confirm, nullptr);
    QMetaObject::invokeMethod(confirm, &QPushButton::click, Qt::QueuedConnection);
    ASSERT_TRUE(test::waitUntil([&] { return services->applying; }));
    EXPECT_FALSE(stack.back()) << "the file is being written";
    EXPECT_EQ(stack.top(), page);

    // Lets the held step go on. Then the task can be run to its end, after which the notice must
    // be on screen and going back is allowed.
    emit services->release.opened();
    test::runTask(std::move(saving));
    EXPECT_TRUE(labelShown(*screen, QStringLiteral("Файл сохранён и проверен.")));
    EXPECT_TRUE(stack.back());
    EXPECT_EQ(stack.top(), root);
}

TEST(DocumentDialogsTest, TheSaveDialogNamesTheReplacementOrTheCopy)
{
    // The flag after the path selects the wording: true asks to replace the source file, false to
    // save a copy.
    DocumentSaveConfirmation replacing{QStringLiteral("/home/u/a.docx"), true, QStringLiteral("было"), std::nullopt};
    // Created without a parent, so the unique_ptr is its sole owner.
    std::unique_ptr<QDialog> dialog(documentSaveDialog(replacing, nullptr));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Заменить исходный файл?"));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(buttonTexts(*dialog), (QStringList{QStringLiteral("Отмена"), QStringLiteral("Подтверждаю замену")}));
    EXPECT_EQ(dialog->width(), 760);

    DocumentSaveConfirmation copy{QStringLiteral("/home/u/b.docx"), false, std::nullopt, std::nullopt};
    dialog.reset(documentSaveDialog(copy, nullptr));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Сохранить копию?"));
    EXPECT_EQ(buttonTexts(*dialog), (QStringList{QStringLiteral("Отмена"), QStringLiteral("Сохранить")}));
}

TEST(DocumentDialogsTest, AComparisonWithoutChangesSaysSo)
{
    // An empty list of differences must give a message and not a blank dialog.
    std::unique_ptr<QDialog> dialog(documentComparisonDialog(QStringLiteral("Отличия: a и b"), {}, nullptr));
    QStringList texts;
    for (const QLabel *label : dialog->findChildren<QLabel *>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("Текстовых отличий не найдено.")));
    EXPECT_EQ(buttonTexts(*dialog), QStringList{QStringLiteral("Закрыть")});
}

TEST_F(DocumentWorkbenchTest, TheScreenSettlesAtEveryWidthEmptyAndWithADocumentOpen)
{
    DocumentWorkbench screen(services, false, {});
    screen.setFont(test::studioFont());
    screen.show();
    EXPECT_TRUE(test::settlesAsAScreen(screen)) << "empty";
    // The same screen is measured again with 500 blocks in it, so leftovers of the empty layout
    // would show up too.
    test::runTask(screen.model()->open());
    ASSERT_TRUE(screen.model()->document());
    EXPECT_TRUE(test::settlesAsAScreen(screen)) << "with a document open";
}

} // namespace
} // namespace brevanta

#include "document_workbench_test.moc"
