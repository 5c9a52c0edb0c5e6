/*
 * Checks the devices panel of a computer, its dialogs and detail sheets, and the local access page
 * reached from it. Link states are set directly, not fetched, so a test chooses the devices and
 * the trust itself; open() sets the state and then builds the panel over it. The panel hands its
 * actions to a runner that counts them and starts them at once, and the relay double keeps the
 * requests they send. Widgets are found by their shown text and dialogs through openDialog(), so
 * one dialog has to be gone before the next is looked for.
 */
#include "app/studio/network_pages/network_devices_panel.h"

#include "app/common/programs.h"
#include "app/design/appearance/appearance_app.h"
#include "app/design/appearance/appearance_font.h"
#include "app/design/appearance/appearance_theme.h"
#include "app/design/kit/body_text.h"
#include "app/design/kit/page_stack.h"
#include "app/host/link_host_adapter.h"
#include "app/network/link_resources.h"
#include "app/network/network_link.h"
#include "app/studio/network_pages/local_device_access_page.h"
#include "app/studio/device_resources/local_resource_settings.h"
#include "app/studio/network_pages/network_devices_page.h"
#include "app/studio/device_resources/voice_input_button.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/character_limit_probe.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/layout_settling.h"
#include "tests/support/app/link_state.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/manual_clock.h"
#include "tests/support/app/pending_work.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/app/widget_lookup.h"
#include "tests/support/temp_dir.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QToolButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace brevanta {
namespace {

using test::RelayReply;
using test::RelayRequest;
using test::openDialog;
using test::waitUntil;

// A computer dev1 on the relay double with the panel over its link.
class NetworkDevicesPanelTest : public ::testing::Test
{
protected:
    NetworkDevicesPanelTest()
    {
        relay.authority().trustInThisProcess();
        std::filesystem::create_directories(data / "studio");
    }

    ~NetworkDevicesPanelTest() override
    {
        // A test that stopped early can leave dialogs open. They go first, then the panel, then
        // the link, so nothing is left referring to something already gone.
        while (QDialog *dialog = openDialog())
            delete dialog;
        panel.reset();
        link.dispose();
        EXPECT_TRUE(test::settlePendingWork());
    }

    // May be called again within a test: the new panel replaces the old one, and references to the
    // old one, or to widgets in it, are dead from then on.
    NetworkDevicesPanel &open(bool trusted, JsonArray devices)
    {
        // Set before the panel is built, so its first drawing already has these devices.
        test::setLinkState(link, {.signedIn = true, .trusted = trusted, .deviceId = QStringLiteral("dev1"),
                                  .devices = std::move(devices)});
        panel = std::make_unique<NetworkDevicesPanel>(link, false, [this](std::function<QCoro::Task<>()> action) {
            // Counts what the panel wants run; a count still at 0 shows that a dialog started no
            // action.
            ++handed;
            return action();
        });
        return *panel;
    }

    test::TempDir data;
    test::ManualClock clock;
    test::RelayDouble relay{clock};
    test::ControllerHarness controller{test::qpath(data / "studio"), clock};
    // The false makes this a computer's link; a remote control's is built with true, as a later
    // test does.
    NetworkLink link{linkHostFor(controller), relay.baseUrl(), false, clock};
    std::unique_ptr<NetworkDevicesPanel> panel;
    int handed = 0;
};

TEST_F(NetworkDevicesPanelTest, EmptyListsShowTheirRowOrNoSectionAndAnUntrustedDeviceNoRename)
{
    NetworkDevicesPanel &shownPanel = open(false, {Json{{"id", "dev1"}, {"name", "Рабочий"}}});
    EXPECT_TRUE(test::shownNamed<QToolButton>(shownPanel, NetworkDevicesPanelModel::blockedSection));
    // The section starts folded, so its row for an empty list is on show only after this click.
    test::shownNamed<QToolButton>(shownPanel, NetworkDevicesPanelModel::blockedSection)->click();
    EXPECT_TRUE(test::shownNamed<QLabel>(shownPanel, NetworkDevicesPanelModel::noBlockedText));
    EXPECT_FALSE(test::shownNamed<QToolButton>(shownPanel, NetworkDevicesPanelModel::archivedSection));
    EXPECT_FALSE(test::shownNamed<QToolButton>(shownPanel, NetworkDevicesPanelModel::renameTooltip));
    EXPECT_TRUE(test::shownNamed<QLabel>(shownPanel, QStringLiteral("Рабочий · это устройство")));

    // The whole state is replaced: the device is now trusted, which brings the rename button, and
    // a forgotten device brings the archived section.
    test::setLinkState(link, {.signedIn = true, .trusted = true, .deviceId = QStringLiteral("dev1"),
                              .devices = {Json{{"id", "dev1"}}, Json{{"id", "gone1"}, {"access_state", "forgotten"}}}});
    ASSERT_TRUE(waitUntil([&] { return test::shownNamed<QToolButton>(shownPanel, NetworkDevicesPanelModel::archivedSection); }));
    EXPECT_TRUE(test::shownNamed<QToolButton>(shownPanel, NetworkDevicesPanelModel::renameTooltip));
    // The sections keep their state across redraws.
    EXPECT_TRUE(test::shownNamed<QLabel>(shownPanel, NetworkDevicesPanelModel::noBlockedText));
    // The archived section has just appeared and nobody opened it, so the restore button of its
    // device stays out of sight.
    EXPECT_FALSE(test::shownNamed<QPushButton>(shownPanel, NetworkDevicesPanelModel::restoreLabel));
}

TEST_F(NetworkDevicesPanelTest, ARefreshThatBringsNothingNewRedrawsNoCard)
{
    const JsonArray devices{Json{{"id", "dev1"}, {"name", "Рабочий"}}, Json{{"id", "dev2"}, {"name", "Ноутбук"}}};
    NetworkDevicesPanel &shownPanel = open(true, devices);
    // The card's name line: the same line is the same card.
    const QPointer<QLabel> card = test::shownNamed<QLabel>(shownPanel, QStringLiteral("Ноутбук"));
    ASSERT_TRUE(card);
    const test::LinkState same{.signedIn = true, .trusted = true, .deviceId = QStringLiteral("dev1"), .devices = devices};
    test::setLinkState(link, same);
    EXPECT_EQ(test::shownNamed<QLabel>(shownPanel, QStringLiteral("Ноутбук")), card.data());
    // The page is busy while its own refresh runs: only the buttons follow.
    for (const bool busy : {true, false}) {
        shownPanel.setBusy(busy);
        EXPECT_EQ(test::shownNamed<QLabel>(shownPanel, QStringLiteral("Ноутбук")), card.data());
        // Found again on each pass, so the test asks only that the card's name line survives, not
        // its buttons.
        QToolButton *rename = test::shownNamed<QToolButton>(shownPanel, NetworkDevicesPanelModel::renameTooltip);
        ASSERT_TRUE(rename);
        EXPECT_EQ(rename->isEnabled(), !busy);
    }

    test::LinkState renamed = same;
    renamed.devices[1]["name"] = "Ноутбук дома";
    test::setLinkState(link, renamed);
    // Checked without waiting: the redraw has to be done by the time setLinkState() returns.
    EXPECT_TRUE(test::shownNamed<QLabel>(shownPanel, QStringLiteral("Ноутбук дома")));
    EXPECT_FALSE(test::shownNamed<QLabel>(shownPanel, QStringLiteral("Ноутбук")));
}

TEST_F(NetworkDevicesPanelTest, TheSheetOffersManagementOfOtherDevicesOnlyFromATrustedDevice)
{
    const Json other{{"id", "rev1"}, {"name", "Старый"}, {"revoked", true}};
    const Json own{{"id", "dev1"}, {"name", "Рабочий"}};
    // Both levels of trust see the same notes; only the management buttons differ.
    for (const bool trusted : {true, false}) {
        SCOPED_TRACE(trusted);
        NetworkDevicesPanel &shownPanel = open(trusted, {own, other});
        // Declared inside the loop, so the sheet is gone before the next pass replaces the panel
        // that filled it.
        QWidget sheet;
        auto *column = new QVBoxLayout(&sheet);
        shownPanel.fillDetails(*column, other, [] {});
        EXPECT_TRUE(test::shownNamed<QLabel>(sheet, NetworkDevicesPanelModel::otherDeviceNote));
        EXPECT_TRUE(test::shownNamed<QLabel>(sheet, QStringLiteral("Подключение к аккаунту ещё не подтверждено.")));
        // Comparing presence with trusted covers both directions: all three buttons from a trusted
        // device, none from another.
        for (const QString &label : {NetworkDevicesPanelModel::disconnectLabel, NetworkDevicesPanelModel::blockLabel,
                                     NetworkDevicesPanelModel::forgetLabel})
            EXPECT_EQ(test::shownNamed<QPushButton>(sheet, label) != nullptr, trusted) << label.toStdString();
        // Not offered even from a trusted device, as this one is revoked.
        EXPECT_FALSE(test::shownNamed<QPushButton>(sheet, NetworkDevicesPanelModel::approveLabel));

        // The computer's own sheet leads to its local pages whatever its trust, and does not offer
        // to block the very device it is shown on.
        QWidget ownSheet;
        auto *ownColumn = new QVBoxLayout(&ownSheet);
        shownPanel.fillDetails(*ownColumn, own, [] {});
        EXPECT_TRUE(test::shownNamed<QPushButton>(ownSheet, NetworkDevicesPanelModel::localAccessLabel));
        EXPECT_TRUE(test::shownNamed<QPushButton>(ownSheet, NetworkDevicesPanelModel::localSettingsLabel));
        EXPECT_FALSE(test::shownNamed<QPushButton>(ownSheet, NetworkDevicesPanelModel::blockLabel));
    }
}

// The text a label shows, read as plain text whatever form it holds it in.
QString plainOf(QLabel *label)
{
    // A BodyText may hold its text as markup, where text() would return the tags too and
    // comparisons with plain words would fail.
    auto *body = qobject_cast<BodyText *>(label);
    return body ? body->plainText() : label->text();
}

TEST_F(NetworkDevicesPanelTest, APressAnywhereOnADeviceCardOpensItsDetailsEvenWhileBusy)
{
    NetworkDevicesPanel &shownPanel = open(true, {Json{{"id", "dev1"}, {"name", "Рабочий"}}, Json{{"id", "dev2"}, {"name", "Ноутбук"}}});
    // Under a theme that spaces body lines, as the studio's are, the card's texts are rich text.
    AppearanceTheme spaced = materialTheme(courseSansFamily);
    spaced.bodyLineHeightPercent = 150;
    // The window takes the panel over, so the fixture's pointer is empty from here on and its
    // destructor has no panel to delete. shownPanel stays valid as long as the window does.
    AppearanceApp frame(nullptr, panel.release(), spaced, QStringLiteral("Kelvaro"));
    frame.resize(700, 900);
    frame.show();
    shownPanel.setBusy(true);
    QCoreApplication::processEvents();
    // Searches by the start of the text, since the rest of the code line is not known to the test,
    // and skips labels that are hidden within the given widget.
    const auto line = [](QWidget &in, const QString &start) -> QLabel * {
        for (QLabel *label : in.findChildren<QLabel *>())
            if (plainOf(label).startsWith(start) && label->isVisibleTo(&in))
                return label;
        return nullptr;
    };
    QLabel *name = line(shownPanel, QStringLiteral("Ноутбук"));
    ASSERT_TRUE(name);
    QWidget *card = name->parentWidget();
    QLabel *code = line(*card, QStringLiteral("№ "));
    ASSERT_TRUE(code);
    // Pressed through the window, which hands the press to the widget under the pointer.
    const QPoint points[] = {name->mapTo(&frame, name->rect().center()), code->mapTo(&frame, code->rect().center()),
                             card->mapTo(&frame, QPoint(card->width() - 4, card->height() / 2))};
    for (const QPoint &point : points) {
        QTest::mouseClick(frame.windowHandle(), Qt::LeftButton, {}, point);
        ASSERT_TRUE(waitUntil([] { return openDialog() != nullptr; })) << point.x() << "," << point.y();
        // The id tells the sheets apart: a press that opened the details of dev1 would not show
        // dev2.
        bool showsId = false;
        for (QLabel *label : openDialog()->findChildren<QLabel *>())
            showsId = showsId || plainOf(label) == QStringLiteral("dev2");
        EXPECT_TRUE(showsId) << "the sheet of the card pressed";
        // Closed at once, or the wait for the next point would be met by this dialog and not by
        // the new press.
        delete openDialog();
    }
}

TEST_F(NetworkDevicesPanelTest, ABlankNetworkNameKeepsTheDialogOpenAndSavesNothing)
{
    // The save would succeed if it were sent, so the empty count below comes from the dialog's own
    // check.
    relay.route("POST", "/api/network/profile", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
    NetworkDevicesPanel &shownPanel = open(true, {Json{{"id", "dev1"}}});
    shownPanel.editName();
    ASSERT_TRUE(waitUntil([] { return openDialog() != nullptr; }));
    QDialog *dialog = openDialog();
    auto *edit = dialog->findChild<QLineEdit *>();
    ASSERT_TRUE(edit);
    // The state carries no network name, so the field starts with the default one.
    EXPECT_EQ(edit->text(), QStringLiteral("Моя сеть"));
    // At most 64 characters, counted and cut by character: a pasted longer name is cut whole.
    const QString face = QString::fromUcs4(U"🙂");
    // One letter and 70 faces are 71 characters but 141 UTF-16 units. The cut leaves the letter
    // and 63 faces, 64 characters in 127 units; a limit counted in units would cut far earlier and
    // could split a face in two.
    edit->setText(QStringLiteral("a") + face.repeated(70));
    EXPECT_EQ(edit->text(), QStringLiteral("a") + face.repeated(63));
    edit->setText(face.repeated(64));
    EXPECT_EQ(edit->text(), face.repeated(64)) << "64 characters of two units each fit";
    // Spaces alone count as blank, so saving must leave the dialog open and hand nothing to the
    // runner.
    edit->setText(QStringLiteral("   "));
    test::shownNamed<QPushButton>(*dialog, NetworkDevicesPanelModel::saveLabel)->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(handed, 0);
    // Cancelling closes the dialog, still without an action.
    test::shownNamed<QPushButton>(*dialog, NetworkDevicesPanelModel::cancelLabel)->click();
    ASSERT_TRUE(waitUntil([] { return openDialog() == nullptr; }));
    EXPECT_EQ(handed, 0);
}

// Both name dialogs, typed and pasted into past 64 characters through their window, save what
// their field shows.
TEST_F(NetworkDevicesPanelTest, ANameTypedOrPastedPastTheLimitIsSavedAsItsFieldShowsIt)
{
    relay.route("POST", "/api/network/profile", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
    relay.route("POST", "/api/devices/dev1/settings", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
    NetworkDevicesPanel &shownPanel = open(true, {Json{{"id", "dev1"}, {"name", "Ноутбук"}}});
    // One row for each dialog: a name for the trace, how to open it, and the path its save goes
    // to. The lambdas hold the panel by reference, which is fine as they run only within this
    // test.
    const struct
    {
        const char *dialog;
        std::function<void()> opening;
        QString path;
    } dialogs[] = {
        {"network name", [&] { shownPanel.editName(); }, QStringLiteral("/api/network/profile")},
        {"this device", [&] { shownPanel.localSettings(Json{{"id", "dev1"}, {"name", "Ноутбук"}}); },
         QStringLiteral("/api/devices/dev1/settings")},
    };
    for (const auto &named : dialogs) {
        SCOPED_TRACE(named.dialog);
        named.opening();
        ASSERT_TRUE(waitUntil([] { return openDialog() != nullptr; }));
        QDialog *dialog = openDialog();
        auto *edit = dialog->findChild<QLineEdit *>();
        ASSERT_TRUE(edit);
        test::typeAndPastePastLimit(*edit, NetworkDevicesPanelModel::nameLimit, [](const QString &) {});
        // Read before the click, because the field goes away with its dialog.
        const QString shown = edit->text();
        // The wait below looks for a request beyond this number, so one already received on the
        // same path cannot satisfy it.
        const qsizetype before = relay.requestsTo(named.path).size();
        test::shownNamed<QPushButton>(*dialog, NetworkDevicesPanelModel::saveLabel)->click();
        ASSERT_TRUE(waitUntil([&] { return relay.requestsTo(named.path).size() > before; }));
        EXPECT_EQ(relay.requestsTo(named.path).back().json().at("name"), shown.toStdString());
        // The second dialog is opened only when the first has closed; otherwise openDialog() could
        // return the old one and the test would type into it.
        ASSERT_TRUE(waitUntil([] { return openDialog() == nullptr; }));
    }
}

TEST_F(NetworkDevicesPanelTest, TheLocalAccessPageOfAControlShowsTheConfirmedComputerLineAndTheMicrophoneTest)
{
    // Points the sound settings programs at a folder that is never created, so opening them fails
    // the same way on a machine that has them installed.
    for (const char *program : {"gnome-control-center", "pavucontrol", "xfce4-mixer"})
        Programs::setOverride(QString::fromLatin1(program), test::qpath(data / "absent" / program));
    for (const bool trusted : {false, true}) {
        SCOPED_TRACE(trusted);
        test::setLinkState(link, {.signedIn = true, .trusted = trusted, .deviceId = QStringLiteral("dev1")});
        LocalDeviceAccessPage page(link);
        // The line is there only while the computer is untrusted; the folder settings below appear
        // in exactly the opposite case.
        EXPECT_EQ(test::shownNamed<QLabel>(page, LocalDeviceAccessModel::confirmedComputerText) != nullptr, !trusted);
        // A trusted computer sets its folders and voice messages here instead.
        EXPECT_EQ(page.findChild<LocalResourceSettings *>() != nullptr, trusted);
        // The microphone test: a labelled dictation button that may record, over the test text, an
        // editable framed field of 2 to 6 lines that starts empty.
        auto *record = qobject_cast<QPushButton *>(page.dictation()->mainControl());
        ASSERT_NE(record, nullptr) << "the labelled layout, not an icon";
        EXPECT_EQ(record->text(), QStringLiteral("Записать голосом"));
        EXPECT_TRUE(record->isEnabled());
        const QPlainTextEdit *text = page.testText();
        EXPECT_FALSE(text->isReadOnly());
        EXPECT_TRUE(text->toPlainText().isEmpty());
        EXPECT_NE(text->frameShape(), QFrame::NoFrame);
        // Whole lines of text the field shows at its least and most height, inside its frame and margins.
        const int chrome = 2 * (text->frameWidth() + int(text->document()->documentMargin()));
        const int line = text->fontMetrics().lineSpacing();
        EXPECT_EQ((text->minimumHeight() - chrome) / line, 2) << text->minimumHeight();
        EXPECT_EQ((text->maximumHeight() - chrome) / line, 6) << text->maximumHeight();
        EXPECT_TRUE(test::shownNamed<QLabel>(page, LocalDeviceAccessModel::testTextLabel));
        // None of the programs can be started, so the page must fall back to the advice, both as a
        // label and as the model's failure.
        test::shownNamed<QPushButton>(page, LocalDeviceAccessModel::soundSettingsLabel)->click();
        const QString missing = QStringLiteral("Откройте настройки звука своей системы и проверьте подключение микрофона.");
        ASSERT_TRUE(waitUntil([&] { return test::shownNamed<QLabel>(page, missing) != nullptr; }));
        EXPECT_EQ(page.model().failure(), missing);
    }
    // The overrides are set through static calls and not held by the fixture, so they are cleared
    // here lest they reach later tests.
    for (const char *program : {"gnome-control-center", "pavucontrol", "xfce4-mixer"})
        Programs::clearOverride(QString::fromLatin1(program));
}

TEST_F(NetworkDevicesPanelTest, AControlLinksPageAlwaysShowsTheConfirmedComputerLine)
{
    test::ControllerHarness control{test::qpath(data / "studio"), clock};
    NetworkLink controlLink{linkHostFor(control), relay.baseUrl(), true, clock};
    // Trusted, and yet the line must show: on a control's link trust does not hide it, as it does
    // on a computer's.
    test::setLinkState(controlLink, {.signedIn = true, .trusted = true, .deviceId = QStringLiteral("ctl1")});
    {
        LocalDeviceAccessPage page(controlLink);
        EXPECT_TRUE(test::shownNamed<QLabel>(page, LocalDeviceAccessModel::confirmedComputerText));
        EXPECT_TRUE(test::shownNamed<QPushButton>(page, LocalDeviceAccessModel::soundSettingsLabel));
    }
    // The fixture's destructor disposes only of its own link, so this one is ended here.
    controlLink.dispose();
}

TEST_F(NetworkDevicesPanelTest, TheLocalAccessPageOfATrustedComputerSettlesAtEveryWidthAndWhereItsScrollBarComesAndGoes)
{
    test::setLinkState(link, {.signedIn = true, .trusted = true, .deviceId = QStringLiteral("dev1")});
    // A short name and a long one with spaces, so that the folder rows have text that may need to
    // wrap at narrow widths.
    for (const char *folder : {"Документы", "Проекты с длинным названием папки для отчётов"}) {
        std::filesystem::create_directories(data / "granted" / folder);
        // Run to its end before the page is opened, so both folders are already granted when it
        // reads them.
        test::runTask(deviceResources(link).local().addRoot(test::qpath(data / "granted" / folder)));
    }
    auto *root = new QWidget;
    PageStack stack(root);
    stack.setFont(test::studioFont());
    stack.show();
    openLocalDeviceAccess(root, link);
    // The page is looked for under the top of the stack, where opening it has just put it.
    auto *page = stack.top()->findChild<LocalDeviceAccessPage *>();
    ASSERT_NE(page, nullptr);
    auto *folders = page->findChild<LocalResourceSettings *>();
    ASSERT_NE(folders, nullptr);
    // The rows may arrive after the page does. Measuring earlier would check the layout of a page
    // still without its folders.
    ASSERT_TRUE(waitUntil([&] { return test::shownNamed<QLabel>(*folders, QStringLiteral("Документы")) != nullptr; }));
    EXPECT_TRUE(test::settlesAsAScreen(stack));
}

} // namespace
} // namespace brevanta
