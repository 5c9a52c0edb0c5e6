/*
 * Clicks through the remote wake setup page in a real page stack, with a scripted client in place
 * of another computer. The fixture opens the page over a plain root widget and gates the client's
 * wake test, so the page can be examined while the work is under way. The tests follow one check
 * from the question to a verified mode, then a change of account, then the layout.
 */
#include "app/studio/wake_pages/remote_wake_setup_page.h"

#include "app/design/kit/page_stack.h"
#include "app/design/kit/skin_glyph.h"
#include "app/studio/wake_pages/remote_wake_setup_page_model.h"
#include "tests/support/app/layout_settling.h"
#include "tests/support/app/scripted_wake_setup_client.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/app/widget_lookup.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

namespace brevanta::test {
namespace {

class RemoteWakeSetupPageTest : public ::testing::Test
{
protected:
    RemoteWakeSetupPageTest()
    {
        // Nothing completes this gate by itself; a test that starts a wake test has to do so
        // before the page can leave its busy state.
        client->testGate = std::make_shared<Completion>();
        auto *model = new RemoteWakeSetupPageModel(client, QStringLiteral("pc-1"), QStringLiteral("Рабочий"));
        // open() is given just root and the model, so root must already be in the stack. The
        // member initialisers have run by now and put it there.
        RemoteWakeSetupPage::open(root, model);
        page = stack.findChild<RemoteWakeSetupPage *>();
        stack.show();
    }

    // The texts of every line the stack shows now, title bars included.
    QStringList shownTexts() const
    {
        QStringList texts;
        for (const QLabel *line : stack.findChildren<QLabel *>()) {
            if (line->isVisibleTo(&stack))
                texts << line->text();
        }
        return texts;
    }

    // Looks the widget up on each call and gives null when the page has no such child, so rows
    // that are added later are found too.
    QPushButton *button(const char *name) const { return page->findChild<QPushButton *>(QString::fromLatin1(name)); }
    QLabel *label(const char *name) const { return page->findChild<QLabel *>(QString::fromLatin1(name)); }

    ScriptedSetupClient *client = new ScriptedSetupClient;
    // Declared before stack, which is built around it.
    QWidget *root = new QWidget;
    PageStack stack{root};
    RemoteWakeSetupPage *page = nullptr;
};

TEST_F(RemoteWakeSetupPageTest, TheCheckAsksThenTestsWithBackHeldUntilSleepIsVerified)
{
    ASSERT_NE(page, nullptr);
    // filter() keeps the lines that contain the words, so one entry means that the title is shown
    // once in the whole stack.
    EXPECT_EQ(shownTexts().filter(QStringLiteral("Удалённый запуск")), QStringList{"Удалённый запуск · Рабочий"});
    button("check-remote-wake")->click();
    QDialog *question = nullptr;
    // The dialog opens some time after the click; the assignment inside the condition keeps the
    // pointer once it is found.
    ASSERT_TRUE(waitUntil([&] { return (question = openDialog()) != nullptr; }));
    EXPECT_EQ(question->windowTitle(), "Вы рядом с компьютером?");
    ASSERT_NE(named<QPushButton>(*question, "Отмена"), nullptr);
    named<QPushButton>(*question, "Я рядом, можно проверить")->click();

    ASSERT_TRUE(waitUntil([&] { return client->tests.size() == 1; }));
    EXPECT_TRUE(page->findChild<QProgressBar *>()->isVisibleTo(page));
    EXPECT_FALSE(button("check-remote-wake")->isEnabled());
    EXPECT_FALSE(button("wake-test-sleep")->isEnabled());
    EXPECT_EQ(label("wake-setup-status")->text(), "Сигнал отправлен. Ждём подтверждения пробуждения");
    // Both ways back are tried during the test: the stack's own back(), which returns false, and
    // the page's button, which leaves the page on top.
    EXPECT_FALSE(stack.back());
    button("wake-setup-back")->click();
    EXPECT_EQ(stack.top(), page);

    client->testGate->complete();
    ASSERT_TRUE(waitUntil([&] { return !page->model()->busy(); }));
    EXPECT_EQ(button("wake-test-sleep")->text(), "Сон проверен — проверить ещё раз");
    EXPECT_TRUE(button("wake-test-sleep")->isEnabled());
    EXPECT_EQ(button("wake-test-hibernate")->text(), "Проверить пробуждение из гибернации");
    // Rows added to a shown page appear with the next events.
    EXPECT_TRUE(waitUntil([&] {
        // The note can still be missing on the first polls, hence the null check before its
        // visibility is asked.
        QLabel *note = label("wake-setup-ordinary-sending");
        return note && note->isVisibleTo(page);
    }));
    auto *verifiedRow = page->findChild<QFrame *>(QStringLiteral("wake-setup-verified-row"));
    ASSERT_NE(verifiedRow, nullptr);
    EXPECT_NE(verifiedRow->findChild<GlyphLabel *>(), nullptr);
    EXPECT_NE(named<QLabel>(*verifiedRow, "Проверено пробуждение из сна"), nullptr);
    button("wake-setup-back")->click();
    // The same button that did nothing during the test now leads back to the root.
    EXPECT_EQ(stack.top(), root);
}

TEST_F(RemoteWakeSetupPageTest, AChangedAccountAsksToOpenThePageAgain)
{
    EXPECT_FALSE(label("wake-setup-changed")->isVisibleTo(page));
    client->open = false;
    // The flag alone is silent, so the signal makes the page look again. It must update within
    // this call, as the checks don't wait.
    emit client->changed();
    EXPECT_TRUE(label("wake-setup-changed")->isVisibleTo(page));
    EXPECT_EQ(label("wake-setup-changed")->text(), "Аккаунт или устройство изменились. Откройте проверку заново.");
    // The title bar too drops the computer's name.
    EXPECT_EQ(shownTexts().filter(QStringLiteral("Удалённый запуск")), QStringList{"Удалённый запуск"});
    // All shown lines are joined, so the computer's name would be caught in any of them and not
    // just in the title.
    EXPECT_FALSE(shownTexts().join(QLatin1Char('|')).contains(QStringLiteral("Рабочий")));
    EXPECT_FALSE(button("check-remote-wake")->isEnabled());
}

TEST_F(RemoteWakeSetupPageTest, ThePageSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes)
{
    stack.setFont(studioFont());
    EXPECT_TRUE(settlesAsAScreen(stack));
}

} // namespace
} // namespace brevanta::test
