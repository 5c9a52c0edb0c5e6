/*
 * Builds the real settings widget over a store with one granted folder and finds its parts by
 * object name. Contents and enabled states may settle after show(), so the tests poll with
 * waitUntil before they rely on them.
 */
#include "app/studio/device_resources/local_resource_settings.h"

#include "app/design/kit/skin_glyph.h"
#include "app/network/link_resources.h"
#include "app/studio/device_resources/local_resource_settings_model.h"
#include "tests/app/network/link_fixture.h"
#include "tests/support/app/icon_image.h"
#include "tests/support/app/wait_until.h"

#include <QCheckBox>
#include <QPushButton>

#include <filesystem>

namespace brevanta::test {
namespace {

// The card of this computer with one folder granted.
class LocalResourceSettingsTest : public LinkTest
{
protected:
    LocalResourceSettingsTest()
    {
        link.setStateForTest(
            {.deviceId = QStringLiteral("dev1"), .networkId = QStringLiteral("net1"), .signedIn = true, .trusted = true});
        std::filesystem::create_directories(folders / "photos");
        runTask(deviceResources(link).local().addRoot(qpath(folders / "photos")));
    }

    TempDir folders;
};

TEST_F(LocalResourceSettingsTest, AGrantedFolderShowsASharedFolderAndTheAllowButtonANewOne)
{
    LocalResourceSettings card(deviceResources(link));
    card.show();
    QWidget *row = nullptr;
    // The lookup is repeated on each poll because the row may not exist yet when show() returns;
    // the pointer found last stays in row.
    ASSERT_TRUE(waitUntil([&] { return (row = card.findChild<QWidget *>(QStringLiteral("granted-folder"))) != nullptr; }));
    const auto *icon = row->findChild<GlyphLabel *>();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->glyph(), Glyph::SharedFolder);

    auto *allow = card.findChild<QPushButton *>(QStringLiteral("allow-folder"));
    ASSERT_NE(allow, nullptr);
    // QIcon has no equality operator, so the icons are compared as rendered images. The second
    // check shows that the comparison can tell two glyphs apart.
    EXPECT_EQ(iconImage(allow->icon()), iconImage(glyphIcon(Glyph::NewFolder, allow)));
    EXPECT_NE(iconImage(allow->icon()), iconImage(glyphIcon(Glyph::Add, allow)));
}

TEST_F(LocalResourceSettingsTest, VoiceMessagesAreTurnedOnByASwitch)
{
    LocalResourceSettings card(deviceResources(link));
    card.show();
    auto *voice = card.findChild<QCheckBox *>(QStringLiteral("voice-messages-switch"));
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->property("variant").toString(), QStringLiteral("switch"));
    // A click on a disabled button does nothing in Qt, so the switch must be enabled before it is
    // pressed.
    ASSERT_TRUE(waitUntil([&] { return !card.model()->busy() && voice->isEnabled(); }));
    voice->click();
    // Waiting for the model's value as well as the enabled state proves that the click reached the
    // model and did not just flip the check box.
    ASSERT_TRUE(waitUntil([&] { return card.model()->voiceMessages() && voice->isEnabled(); }));
    EXPECT_TRUE(voice->isChecked());
}

} // namespace
} // namespace brevanta::test
