/*
 * Exercises the document screen with scripted services: its two layouts, the block list, search,
 * the prompt buttons and the error line. The screen asks the services for its list at start, so
 * replies must be in place before it is built; opening a document then uses the import reply. The
 * last tests build the save and comparison dialogs directly and read their titles, buttons and
 * labels.
 */
#include "app/studio/document_block_list.h"
#include "app/studio/document_dialogs.h"
#include "app/studio/document_workbench.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/scripted_document_services.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

namespace brevanta {
namespace {

// Blocks are numbered from 1 and their text repeats the number, so a search can be checked by
// counting matches.
JsonObject previewOf(int blocks)
{
    Json list = Json::array();
    for (int i = 1; i <= blocks; ++i)
        list.push_back({{"locator", "line:" + std::to_string(i)}, {"text", "строка " + std::to_string(i)}});
    return JsonObject{{"id", "doc"}, {"name", "Отчёт.txt"}, {"blocks", list}};
}

// Texts keep the order in which Qt finds the buttons, so comparing the whole list checks their
// order as well as their wording.
QStringList buttonTexts(const QWidget &widget)
{
    QStringList texts;
    for (const QPushButton *button : widget.findChildren<QPushButton *>())
        texts.append(button->text());
    return texts;
}

// isVisible() also depends on the parents. A label on a tab that is not selected counts as not
// shown, and so does every label before the screen itself is shown.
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
        services->replies[QStringLiteral("list")] = JsonObject{{"artifacts", Json::array()}};
        // Five hundred blocks are far more than fit in view, which lets a test see whether rows
        // are created only as needed.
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
    // The test uses both sides of the limit: 999 pixels gives tabs, 1000 gives panes side by side.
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
    // The tab widget itself survives the change and is merely emptied, so the pointer found
    // earlier stays usable. Going back to 999 must bring the panes into it again.
    EXPECT_EQ(tabs->count(), 0);
    EXPECT_TRUE(labelShown(screen, empty));
    EXPECT_TRUE(labelShown(screen, tools));

    screen.resize(999, 700);
    EXPECT_FALSE(screen.sideBySide());
    EXPECT_TRUE(labelShown(screen, empty));
}

TEST_F(DocumentWorkbenchTest, AnOpenDocumentShowsItsFirstRowsAndPromptsFollowTheMayAskFlag)
{
    // A fresh screen is built for each value because the flag is fixed at construction.
    for (const bool canAsk : {false, true}) {
        DocumentWorkbench screen(services, canAsk, {});
        screen.show();
        test::runTask(screen.model()->open());
        ASSERT_TRUE(screen.model()->document());
        const auto *blocks = screen.findChild<DocumentBlockList *>();
        // At least one batch of rows must exist, but fewer than all 500 blocks.
        EXPECT_GE(blocks->rowCount(), DocumentBlockList::batch);
        EXPECT_LT(blocks->rowCount(), 500u) << "rows only for what is in view";
        for (const QPushButton *button : screen.findChildren<QPushButton *>()) {
            if (DocumentWorkbenchModel::prompts.contains(button->text())) {
                EXPECT_EQ(button->isEnabled(), canAsk) << button->text().toStdString();
            }
        }
        // An open document does not keep the window from narrowing to the tabs.
        screen.resize(800, 600);
        EXPECT_EQ(screen.width(), 800);
        EXPECT_FALSE(screen.sideBySide());
        // The search matches part of the text: 42 itself and 420 to 429 make 11. Block 142 does
        // not match, because the space before the number is part of the query.
        screen.model()->setSearch(QStringLiteral("строка 42"));
        EXPECT_EQ(blocks->rowCount(), 11u) << "строка 42 and 420 to 429";
    }
}

TEST_F(DocumentWorkbenchTest, TheErrorLineShowsAFailureAtStart)
{
    // The replies are removed before the screen is built, so its first request fails and the error
    // is already set after show().
    services->replies.clear();
    DocumentWorkbench screen(services, false, {});
    screen.show();
    ASSERT_TRUE(screen.model()->error());
    EXPECT_TRUE(labelShown(screen, *screen.model()->error()));
}

TEST(DocumentDialogsTest, TheSaveDialogNamesTheReplacementOrTheCopy)
{
    // The flag after the path selects the wording: true asks about replacing the original, false
    // about saving a copy. With no parent given, the unique_ptr owns the dialog.
    DocumentSaveConfirmation replacing{QStringLiteral("/home/u/a.docx"), true, QStringLiteral("было"), std::nullopt};
    std::unique_ptr<QDialog> dialog(documentSaveDialog(replacing, nullptr));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Заменить исходный файл?"));
    EXPECT_EQ(buttonTexts(*dialog), (QStringList{QStringLiteral("Отмена"), QStringLiteral("Подтверждаю замену")}));
    EXPECT_EQ(dialog->width(), 760);

    DocumentSaveConfirmation copy{QStringLiteral("/home/u/b.docx"), false, std::nullopt, std::nullopt};
    dialog.reset(documentSaveDialog(copy, nullptr));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Сохранить копию?"));
    EXPECT_EQ(buttonTexts(*dialog), (QStringList{QStringLiteral("Отмена"), QStringLiteral("Сохранить")}));
}

TEST(DocumentDialogsTest, AComparisonWithoutChangesSaysSo)
{
    // An empty list of differences must produce an explicit sentence rather than an empty window.
    std::unique_ptr<QDialog> dialog(documentComparisonDialog(QStringLiteral("Отличия: a и b"), {}, nullptr));
    QStringList texts;
    for (const QLabel *label : dialog->findChildren<QLabel *>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("Текстовых отличий не найдено.")));
    EXPECT_EQ(buttonTexts(*dialog), QStringList{QStringLiteral("Закрыть")});
}

} // namespace
} // namespace brevanta
