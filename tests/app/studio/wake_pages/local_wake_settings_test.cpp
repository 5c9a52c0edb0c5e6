/*
 * Drives the wake settings card and the two pages it opens as real widgets, found by object name.
 * Each test starts from a signed-in, trusted link whose own device is pc-self. It clicks, types or
 * sets the model, waits where the work is asynchronous, then checks what the widgets show.
 * Settings go through the link's local device resource, so a test can store them before the card
 * exists and read them back after a click. The last three tests bring a page stack into a given
 * state and hand it to a layout check.
 */
#include "app/studio/wake_pages/local_wake_settings.h"

#include "app/design/kit/page_stack.h"
#include "app/network/link_resources.h"
#include "app/studio/wake_pages/local_amt_settings.h"
#include "app/studio/wake_pages/local_amt_settings_model.h"
#include "app/studio/wake_pages/local_wake_settings_model.h"
#include "app/studio/wake_pages/remote_wake_page.h"
#include "app/studio/wake_pages/remote_wake_page_model.h"
#include "tests/app/network/link_fixture.h"
#include "tests/support/app/layout_settling.h"
#include "tests/support/app/link_state.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/app/widget_lookup.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

namespace brevanta::test {
namespace {

// Two trusted hosts, of which pc-self becomes the link's own device. The AMT form test relies on
// this list: its computer box holds one entry, and choosing pc-2 shows the name Ноутбук.
JsonArray wakeDevices()
{
    return JsonArray{Json{{"id", "pc-self"}, {"kind", "host"}, {"trusted", true}},
                     Json{{"id", "pc-2"}, {"name", "Ноутбук"}, {"kind", "host"}, {"trusted", true}}};
}

class LocalWakeSettingsTest : public LinkTest
{
protected:
    LocalWakeSettingsTest()
    {
        // Set in the constructor, so the card and the form are already built against a signed-in
        // link.
        setLinkState(link, {.signedIn = true, .trusted = true, .deviceId = QStringLiteral("pc-self"), .devices = wakeDevices()});
    }

    // Reads the settings afresh on each call, so a test compares with what was saved and not with
    // what a widget shows.
    Json stored() { return runTask(deviceResources(link).local().settings()); }
};

TEST_F(LocalWakeSettingsTest, TheCardShowsTheStoredSwitchesAndOpensItsPages)
{
    // The whole object is read, changed and saved back, so the other keys keep their values. This
    // happens before the card is built, which then has the changed value to load.
    Json settings = stored();
    settings["wake_diagnostics"] = true;
    runTask(deviceResources(link).local().save(settings));
    auto *card = new LocalWakeSettings(link);
    PageStack stack(card);
    stack.show();
    auto *diagnostics = card->findChild<QCheckBox *>(QStringLiteral("diagnostics-switch"));
    // An enabled switch is taken as the sign that the stored settings have arrived; its checked
    // state is worth reading only after that.
    ASSERT_TRUE(waitUntil([&] { return diagnostics->isEnabled(); }));
    EXPECT_TRUE(diagnostics->isChecked());
    for (const char *name : {"wake-switch", "mediator-switch", "network-power-switch", "diagnostics-switch"})
        EXPECT_EQ(card->findChild<QCheckBox *>(QLatin1String(name))->property("variant").toString(), QStringLiteral("switch"))
            << name << " is drawn as a switch";
    // isVisibleTo asks whether the button would show if the card did, so the answer doesn't depend
    // on the window being on screen.
    EXPECT_FALSE(card->findChild<QPushButton *>(QStringLiteral("close-stuck-test"))->isVisibleTo(card));

    auto *mediator = card->findChild<QCheckBox *>(QStringLiteral("mediator-switch"));
    mediator->click();
    // Both halves matter: the stored value proves that the save went through, and the enabled
    // switch that the card accepts clicks again. The false default covers settings that don't have
    // the key yet.
    ASSERT_TRUE(waitUntil([&] { return stored().value("wake_mediator", false) && mediator->isEnabled(); }));
    EXPECT_TRUE(mediator->isChecked());

    card->findChild<QPushButton *>(QStringLiteral("open-amt-settings"))->click();
    // findChild looks at descendants and not at the widget itself, so the form sits inside the
    // widget that the stack has on top.
    ASSERT_NE(stack.top()->findChild<LocalAMTSettings *>(), nullptr);
    stack.pop();
    card->findChild<QPushButton *>(QStringLiteral("check-this-computer"))->click();
    auto *page = stack.top()->findChild<RemoteWakePage *>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->model()->title(), "Удалённый запуск · Этот компьютер");
}

TEST_F(LocalWakeSettingsTest, TheReportRowsFollowACheck)
{
    // The inspection is passed in as a function, so this page needs no link. The nested braces
    // build an array holding one object, which gives the count of 1 in the adapter line below.
    RemoteWakePage page(new RemoteWakePageModel(QStringLiteral("Этот компьютер"), []() -> QCoro::Task<Json> {
        co_return Json{{"interfaces", {{{"supported", true}}}}};
    }));
    page.show();
    EXPECT_EQ(page.findChildren<QFrame *>(QStringLiteral("wake-report-row")).size(), 0);
    page.findChild<QPushButton *>(QStringLiteral("check-remote-wake"))->click();
    // Four rows appear although the report has just the interfaces part: a missing part still gets
    // its row.
    ASSERT_TRUE(waitUntil([&] { return page.findChildren<QFrame *>(QStringLiteral("wake-report-row")).size() == 4; }));
    EXPECT_NE(named<QLabel>(page, "Обнаружены сетевые адаптеры с поддержкой: 1. Требуется проверка всей цепочки."), nullptr);
    EXPECT_NE(page.findChild<QLabel *>(QStringLiteral("wake-closing-note")), nullptr);
}

TEST_F(LocalWakeSettingsTest, TheAmtFormEmptiesItsPasswordAndLocksWhenTheAccountChanges)
{
    LocalAMTSettings form(link);
    form.show();
    auto *save = form.findChild<QPushButton *>(QStringLiteral("amt-save"));
    auto *password = form.findChild<QLineEdit *>(QStringLiteral("amt-password"));
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(save->isEnabled());
    auto *computer = form.findChild<QComboBox *>(QStringLiteral("amt-computer"));
    ASSERT_EQ(computer->count(), 1);
    // Chosen through the model and not the box, which shows that the box and the save button
    // follow the model.
    form.model()->choose(QStringLiteral("pc-2"));
    EXPECT_EQ(computer->currentText(), "Ноутбук");
    EXPECT_TRUE(save->isEnabled());

    password->setFocus();
    QTest::keyClicks(password, QStringLiteral("secret"));
    EXPECT_EQ(password->displayText(), QStringLiteral("••••••")) << "one bullet a character, whatever the style's own mark";
    EXPECT_EQ(form.model()->password(), "secret");
    save->click();
    // Nothing in this test has allowed this computer to help wake others, so the save ends in a
    // message. The password field is emptied after such a refusal too.
    ASSERT_TRUE(waitUntil([&] { return form.model()->message().has_value(); }));
    EXPECT_EQ(form.model()->message(), "Сначала разрешите этому компьютеру помогать пробуждать устройства.");
    EXPECT_EQ(password->text(), "");

    const auto *changed = form.findChild<QLabel *>(QStringLiteral("amt-account-changed"));
    EXPECT_FALSE(changed->isVisibleTo(&form));
    // Another device id is enough to count as a changed account. The checks follow without a wait,
    // so the open form has to react within this call.
    setLinkState(link, {.signedIn = true, .trusted = true, .deviceId = QStringLiteral("pc-other"), .devices = wakeDevices()});
    EXPECT_TRUE(changed->isVisibleTo(&form));
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(password->isEnabled());
}

TEST_F(LocalWakeSettingsTest, TheSettingsSettleAtEveryWidthAndWhereTheirScrollBarComesAndGoes)
{
    auto *card = new LocalWakeSettings(link);
    PageStack stack(card);
    stack.setFont(studioFont());
    stack.show();
    auto *diagnostics = card->findChild<QCheckBox *>(QStringLiteral("diagnostics-switch"));
    // The layout is measured after the settings have loaded, not while the switches are still
    // waiting for them.
    ASSERT_TRUE(waitUntil([&] { return diagnostics->isEnabled(); }));
    EXPECT_TRUE(settlesAsAScreen(stack));
}

TEST_F(LocalWakeSettingsTest, TheOutOfBandFormOverTheSettingsSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes)
{
    auto *card = new LocalWakeSettings(link);
    PageStack stack(card);
    stack.setFont(studioFont());
    stack.show();
    card->findChild<QPushButton *>(QStringLiteral("open-amt-settings"))->click();
    auto *form = stack.top()->findChild<LocalAMTSettings *>();
    ASSERT_NE(form, nullptr);
    form->model()->choose(QStringLiteral("pc-2"));
    // Saving without the permission leaves a message in the form, so the layout is checked with
    // that extra text in place.
    form->findChild<QPushButton *>(QStringLiteral("amt-save"))->click();
    ASSERT_TRUE(waitUntil([&] { return form->model()->message().has_value(); }));
    EXPECT_TRUE(settlesAsAScreen(stack));
}

TEST_F(LocalWakeSettingsTest, TheWakeCheckOverTheSettingsSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes)
{
    auto *card = new LocalWakeSettings(link);
    PageStack stack(card);
    stack.setFont(studioFont());
    stack.show();
    // As the settings open it, with a report of every row in place of this computer's own.
    auto *page = new RemoteWakePage(new RemoteWakePageModel(LocalWakeSettingsModel::thisComputer, []() -> QCoro::Task<Json> {
        // Two adapters, one supported and one unknown (null), next to a filled minimum and
        // hardware part.
        co_return Json{{"minimum", {{"supported", true}, {"reason", ""}}},
                       {"interfaces", {{{"supported", true}}, {{"supported", nullptr}}}},
                       {"hardware_management", "candidate_not_provisioned"}};
    }));
    stack.push(page, page->model()->title());
    page->findChild<QPushButton *>(QStringLiteral("check-remote-wake"))->click();
    // The note is looked up again at each poll because it may not exist until the result is in.
    ASSERT_TRUE(waitUntil([&] { return page->findChild<QLabel *>(QStringLiteral("wake-closing-note")) != nullptr; }));
    EXPECT_TRUE(settlesAsAScreen(stack));
}

} // namespace
} // namespace brevanta::test
