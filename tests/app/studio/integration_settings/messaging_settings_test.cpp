/*
 * Checks that the messaging settings widgets follow their model: which buttons are enabled, which
 * texts show and which fields are cleared. Each test builds a real page on a temporary folder
 * shared with the service double, finds controls by their visible text or accessible name, and
 * waits on the page's own model before looking. Two tests reach the page through its link instead,
 * which opens it on a PageStack.
 */
#include "app/design/kit/page_stack.h"
#include "app/studio/integration_settings/messaging_settings.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/layout_settling.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/messaging_service_double.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/app/widget_lookup.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace brevanta {
namespace {

using test::named;
using test::qpath;

// Asks whether the label would be visible if root were shown. Most pages here are never shown, so
// plain isVisible() would be false for every label. A text with no label counts as not shown.
bool showsText(QWidget &root, const QString &text)
{
    QLabel *label = named<QLabel>(root, text);
    return label && label->isVisibleTo(&root);
}

class MessagingSettingsTest : public ::testing::Test
{
protected:
    // Declared before service, which is built from its path.
    test::TempDir folder;
    test::ManualClock clock;
    test::MessagingServiceDouble service{qpath(folder.path())};
};

TEST_F(MessagingSettingsTest, AnEmptyAccountRecordDisablesSavingRevokingAndAnyRecipient)
{
    service.writeConnection();
    MessagingSettings page(qpath(folder.path()), clock);
    ASSERT_TRUE(test::waitUntil([&] { return !page.model()->busy(); }));
    EXPECT_TRUE(showsText(page, QStringLiteral("Аккаунт не подключён")));
    EXPECT_FALSE(named<QPushButton>(page, QStringLiteral("Сохранить разрешения"))->isEnabled());
    EXPECT_FALSE(named<QPushButton>(page, QStringLiteral("Отозвать все права"))->isEnabled());
    // Signing out does not depend on the account record, unlike saving and revoking.
    EXPECT_TRUE(named<QPushButton>(page, QStringLiteral("Выйти из аккаунта"))->isEnabled());
    EXPECT_FALSE(named<QCheckBox>(page, QStringLiteral("Разрешить отправку любому получателю"))->isEnabled());
    EXPECT_FALSE(named<QPushButton>(page, QStringLiteral("Подготовить отправку"))->isEnabled());

    service.status["accounts"] = {{{"id", "telegram"}, {"allow_any_recipient", true}, {"recipients", {{{"id", "@ann"}, {"title", "Ann"}}}}}};
    named<QPushButton>(page, QStringLiteral("Обновить состояние"))->click();
    // Waiting for the model to be idle is not enough, as it may still be idle just after the
    // click. The record's arrival shows that the refresh has really ended.
    ASSERT_TRUE(test::waitUntil([&] { return !page.model()->busy() && !page.model()->accountEmpty(); }));
    EXPECT_TRUE(named<QPushButton>(page, QStringLiteral("Сохранить разрешения"))->isEnabled());
    QCheckBox *any = named<QCheckBox>(page, QStringLiteral("Разрешить отправку любому получателю"));
    // The style picks the switch look from this dynamic property. A box that never had it set
    // returns an invalid QVariant, which is what the next check looks for.
    EXPECT_EQ(any->property("variant").toString(), QStringLiteral("switch")) << "drawn as a switch";
    EXPECT_FALSE(named<QCheckBox>(page, QStringLiteral("Отправлять текст"))->property("variant").isValid())
        << "the permissions the page lists as check boxes stay check boxes";
    EXPECT_TRUE(any->isEnabled());
    EXPECT_TRUE(any->isChecked());
    EXPECT_TRUE(named<QPushButton>(page, QStringLiteral("Подготовить отправку"))->isEnabled());
    EXPECT_TRUE(showsText(page, QStringLiteral("Ann")));
}

// The page is opened before the connection file exists, so there is a failure on show for the
// later success to clear.
TEST_F(MessagingSettingsTest, ShowsTheFailureAndClearsTheHashFieldAfterConnecting)
{
    MessagingSettings page(qpath(folder.path()), clock);
    ASSERT_TRUE(test::waitUntil([&] { return !page.model()->busy(); }));
    EXPECT_TRUE(showsText(page, QStringLiteral("Служба мессенджеров не запущена")));

    service.writeConnection();
    QLineEdit *hash = nullptr;
    // Found by accessible name, because an empty line edit has no text of its own to search for.
    for (QLineEdit *edit : page.findChildren<QLineEdit *>()) {
        if (edit->accessibleName() == QStringLiteral("API hash"))
            hash = edit;
    }
    ASSERT_TRUE(hash);
    EXPECT_EQ(hash->echoMode(), QLineEdit::Password);
    hash->setText(QStringLiteral("abc"));
    EXPECT_EQ(hash->displayText(), QStringLiteral("•••")) << "one bullet a character, whatever the style's own mark";
    // setText() does not emit textEdited, which Qt keeps for edits by the user. Emitting it by
    // hand passes the text on as typing would.
    emit hash->textEdited(hash->text());
    named<QPushButton>(page, QStringLiteral("Подключить Telegram по QR"))->click();
    // The QR request proves that the click has been acted on, so an idle model here is not simply
    // the one from before the click.
    ASSERT_TRUE(test::waitUntil([&] { return !page.model()->busy() && !service.requestsTo("/api/telegram/qr").empty(); }));
    ASSERT_TRUE(test::waitUntil([&] { return !page.model()->busy(); }));
    EXPECT_EQ(hash->text(), QString());
    EXPECT_FALSE(showsText(page, QStringLiteral("Служба мессенджеров не запущена")));
    EXPECT_TRUE(named<QPushButton>(page, QStringLiteral("Обновить QR-код"))->isVisibleTo(&page));
}

TEST_F(MessagingSettingsTest, TheLinkOpensThePageOverTheStack)
{
    auto *root = new QWidget;
    PageStack stack(root);
    auto *link = new MessagingSettingsLink(qpath(folder.path()), root);
    link->click();
    ASSERT_TRUE(stack.canPop());
    // findChild() searches descendants and not the widget itself, so the cast covers a stack whose
    // top is the page rather than a wrapper around it.
    EXPECT_TRUE(stack.top()->findChild<MessagingSettings *>() || qobject_cast<MessagingSettings *>(stack.top()));
    stack.pop();
    EXPECT_FALSE(stack.canPop());
}

// The second recipient has a very long title on purpose, to strain the layout at narrow widths.
TEST_F(MessagingSettingsTest, ThePageWithAnAccountAndRecipientsSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes)
{
    service.status["accounts"] = {{{"id", "telegram"},
                                   {"allow_any_recipient", false},
                                   {"recipients", {{{"id", "@ann"}, {"title", "Ann"}},
                                                   {{"id", "@team"}, {"title", "Команда проекта с очень длинным названием чата"}}}}}};
    service.writeConnection();
    auto *root = new QWidget;
    PageStack stack(root);
    stack.setFont(test::studioFont());
    stack.show();
    (new MessagingSettingsLink(qpath(folder.path()), root))->click();
    auto *page = stack.top()->findChild<MessagingSettings *>();
    ASSERT_TRUE(page);
    // The layout is judged with the recipients in place. Checked earlier, it would be that of a
    // page still without its account.
    ASSERT_TRUE(test::waitUntil([&] { return !page->model()->busy() && !page->model()->accountEmpty(); }));
    EXPECT_TRUE(test::settlesAsAScreen(stack));
}

} // namespace
} // namespace brevanta
