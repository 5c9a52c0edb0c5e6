/*
 * Checks that the widgets of the browser settings page follow its model: locked until the service
 * has answered, usable afterwards, and stable in layout at different widths. Each test has its own
 * folder and service double, and the page finds the service through the connection data in that
 * folder. The double is therefore set up first, then writeConnection() is called, and then the
 * page is opened or refreshed. Widgets are looked up by their texts, so a change of wording also
 * breaks the lookups.
 */
#include "app/design/kit/page_stack.h"
#include "app/studio/integration_settings/browser_settings.h"
#include "tests/support/app/browser_service_double.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/layout_settling.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/app/widget_lookup.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

namespace brevanta {
namespace {

using test::named;
using test::qpath;

class BrowserSettingsTest : public ::testing::Test
{
protected:
    // Declared before the service, whose constructor takes this path.
    test::TempDir folder;
    test::BrowserServiceDouble service{qpath(folder.path())};
};

TEST_F(BrowserSettingsTest, WithoutTheServiceThePolicyIsLockedAndRefreshTriesAgain)
{
    // Built before any connection is written, so its first refresh ends in the error checked
    // below.
    BrowserSettings page(qpath(folder.path()));
    ASSERT_TRUE(test::waitUntil([&] { return !page.model()->busy(); }));
    QLabel *error = named<QLabel>(page, QStringLiteral("Служба браузера не установлена или не запущена"));
    ASSERT_TRUE(error);
    // The page itself is never shown, so isVisible() would be false for its children.
    // isVisibleTo() tells whether the label would appear if the page did.
    EXPECT_TRUE(error->isVisibleTo(&page));
    QCheckBox *toggle = named<QCheckBox>(page, QStringLiteral("Разрешить отдельный браузер"));
    EXPECT_EQ(toggle->property("variant").toString(), QStringLiteral("switch")) << "drawn as a switch";
    QPushButton *save = named<QPushButton>(page, QStringLiteral("Сохранить разрешения"));
    QPushButton *open = named<QPushButton>(page, QStringLiteral("Открыть страницу"));
    QPlainTextEdit *sites = page.findChild<QPlainTextEdit *>();
    for (QWidget *control : std::initializer_list<QWidget *>{toggle, save, open, sites, page.findChild<QLineEdit *>()})
        EXPECT_FALSE(control->isEnabled());

    service.enabled = true;
    service.origins = {QStringLiteral("https://example.com")};
    service.openTab(QStringLiteral("https://example.com"));
    service.writeConnection();
    QToolButton *refresh = named<QToolButton>(page, QStringLiteral("Обновить"));
    // Refresh has to stay usable while the other controls are locked, as it is the way out of this
    // state.
    ASSERT_TRUE(refresh && refresh->isEnabled());
    refresh->click();
    // The page was idle before the click too, so loaded() is the part that proves the refresh
    // succeeded.
    ASSERT_TRUE(test::waitUntil([&] { return !page.model()->busy() && page.model()->loaded(); }));
    EXPECT_FALSE(error->isVisibleTo(&page));
    EXPECT_TRUE(toggle->isEnabled() && toggle->isChecked());
    EXPECT_TRUE(open->isEnabled());
    EXPECT_EQ(sites->toPlainText(), QStringLiteral("https://example.com"));
    EXPECT_NE(named<QLabel>(page, QStringLiteral("Содержимое сайта — недоверенные данные")), nullptr);
    EXPECT_NE(named<QToolButton>(page, QStringLiteral("Снимок")), nullptr);

    // The switch only changes what is shown; nothing is sent until saving.
    toggle->click();
    // The click turned the switch from on to off, and the open button follows it at once without a
    // save.
    EXPECT_FALSE(open->isEnabled());
    EXPECT_TRUE(service.requestsTo("/api/policy").empty());
}

TEST_F(BrowserSettingsTest, TheLinkOpensThePageOverTheStack)
{
    auto *root = new QWidget;
    PageStack stack(root);
    auto *link = new BrowserSettingsLink(qpath(folder.path()), root);
    EXPECT_EQ(link->accessibleName(), QStringLiteral("Отдельный браузер"));
    link->click();
    ASSERT_TRUE(stack.canPop());
    auto *page = qobject_cast<BrowserSettings *>(stack.top());
    ASSERT_TRUE(page);
    // No connection was written, so the refresh ends without a service. Waiting lets it finish
    // before the page is popped.
    ASSERT_TRUE(test::waitUntil([&] { return !page->model()->busy(); }));
    stack.pop();
    EXPECT_FALSE(stack.canPop());
}

TEST_F(BrowserSettingsTest, ThePageWithSitesAndTabsSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes)
{
    service.enabled = true;
    for (const char *origin : {"https://example.com", "https://docs.example.org", "https://очень-длинное-имя-сайта.example.net"}) {
        // The last origin has Cyrillic letters, so the bytes are read as UTF-8 and not as Latin-1.
        service.origins.append(QString::fromUtf8(origin));
        service.openTab(QString::fromUtf8(origin));
    }
    service.writeConnection();
    auto *root = new QWidget;
    PageStack stack(root);
    stack.setFont(test::studioFont());
    stack.show();
    (new BrowserSettingsLink(qpath(folder.path()), root))->click();
    auto *page = qobject_cast<BrowserSettings *>(stack.top());
    ASSERT_TRUE(page);
    // Waiting for loaded() puts the sites and tabs on the page before its layout is measured.
    ASSERT_TRUE(test::waitUntil([&] { return !page->model()->busy() && page->model()->loaded(); }));
    EXPECT_TRUE(test::settlesAsAScreen(stack));
}

} // namespace
} // namespace brevanta
