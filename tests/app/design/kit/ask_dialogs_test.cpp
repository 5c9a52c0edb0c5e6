/*
 * Checks that code awaiting a dialog or sheet goes on however the window goes away, and that a
 * form hides what is typed into a secret field. Each test starts a coroutine, waits until its
 * window is visible, ends it by closing or deleting something, and then looks at the coroutine's
 * outcome. Objects that may vanish midway are held by QPointer, which turns null on deletion.
 */
#include "app/design/kit/ask_dialogs.h"

#include "app/design/kit/bottom_sheet.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace brevanta {
namespace {

// Takes its arguments by value because the coroutine outlives the call: its frame keeps copies, so
// the result stays writable when the dialog is already gone. An empty optional means that the wait
// has not ended.
QCoro::Task<> recordDialogEnd(QPointer<QDialog> dialog, std::shared_ptr<std::optional<int>> result)
{
    *result = co_await openUntilFinished(dialog);
}

// However the dialog ends, deleted on close, deleted while open or with its owner, its awaiter goes on.
TEST(AskDialogsTest, TheWaitForADialogEndsWithItsResultWhateverEndsIt)
{
    const struct
    {
        const char *name;
        bool deleteOnClose;
        // Gets both widgets, since a case ends the wait through either the dialog or its owner. A
        // deleted dialog has no result code of its own, and such cases expect Rejected.
        std::function<void(QWidget *owner, QDialog *dialog)> end;
        int expected;
    } cases[] = {
        {"accepted", false, [](QWidget *, QDialog *dialog) { dialog->accept(); }, QDialog::Accepted},
        {"accepted, deleted on close", true, [](QWidget *, QDialog *dialog) { dialog->accept(); }, QDialog::Accepted},
        {"rejected, deleted on close", true, [](QWidget *, QDialog *dialog) { dialog->reject(); }, QDialog::Rejected},
        {"deleted while open", false, [](QWidget *, QDialog *dialog) { delete dialog; }, QDialog::Rejected},
        {"its owner deleted while open", false, [](QWidget *owner, QDialog *) { delete owner; }, QDialog::Rejected},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        QPointer<QWidget> owner = new QWidget;
        QPointer<QDialog> dialog = new QDialog(owner);
        dialog->setAttribute(Qt::WA_DeleteOnClose, entry.deleteOnClose);
        auto result = std::make_shared<std::optional<int>>();
        // A QCoro task runs at once up to its first suspension, so the dialog is expected to be
        // visible on the next line without an event loop turn.
        QCoro::Task<> waiting = recordDialogEnd(dialog, result);
        ASSERT_TRUE(dialog && dialog->isVisible());
        EXPECT_FALSE(result->has_value());
        entry.end(owner, dialog);
        EXPECT_TRUE(test::waitUntil([&] { return result->has_value(); }));
        // -1 is neither Accepted (1) nor Rejected (0), so a missing result cannot pass for a
        // rejection.
        EXPECT_EQ(result->value_or(-1), entry.expected);
        // Checked before the owner is deleted, so that deletion cannot be what clears the pointer.
        // It holds also for the first case, which does not set delete on close.
        EXPECT_TRUE(test::waitUntil([&] { return dialog.isNull(); })) << "the dialog is let go";
        // Does nothing where the case has deleted the owner already, as the QPointer is null by
        // then.
        delete owner;
    }
}

TEST(AskDialogsTest, ASheetDeletedWithItsWindowWhileOpenEndsItsPresentation)
{
    QPointer<QWidget> window = new QWidget;
    window->resize(400, 300);
    window->show();
    auto *sheet = new BottomSheet(window);
    QCoro::Task<> presenting = sheet->present();
    ASSERT_TRUE(test::waitUntil([sheet] { return sheet->isVisible(); }));
    EXPECT_FALSE(presenting.isReady());
    delete window;
    // The condition reads the task alone; `sheet` must not be touched after the window's deletion.
    EXPECT_TRUE(test::waitUntil([&] { return presenting.isReady(); }));
}

// A hidden field shows one "•" for each character typed, whatever the style's own mark.
TEST(AskDialogsTest, AHiddenFieldShowsABulletForEachCharacter)
{
    QWidget parent;
    parent.show();
    AskedForm form{QStringLiteral("Пароль"), {AskedField{QStringLiteral("Пароль"), true}, AskedField{QStringLiteral("Имя")}},
                   {}, QStringLiteral("Отмена"), QStringLiteral("Войти")};
    QCoro::Task<std::optional<QStringList>> asking = askFields(&parent, std::move(form));
    QDialog *dialog = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        dialog = parent.findChild<QDialog *>();
        return dialog && dialog->isVisible();
    }));
    const QList<QLineEdit *> edits = dialog->findChildren<QLineEdit *>();
    ASSERT_EQ(edits.size(), 2);
    for (QLineEdit *edit : edits)
        edit->setText(QStringLiteral("abc"));
    EXPECT_EQ(edits[0]->displayText(), QStringLiteral("•••"));
    EXPECT_EQ(edits[1]->displayText(), QStringLiteral("abc"));
    dialog->reject();
    EXPECT_FALSE(test::runTask(std::move(asking))) << "a cancelled form gives nothing";
}

} // namespace
} // namespace brevanta
