/*
 * Drives the settings model's coroutines one at a time and checks each result twice: in what the
 * card reports and in what the store has saved. Each test starts with the roots one, two and three
 * already granted and the card refreshed. Edits that go around the card use a store fetched anew
 * from the same link, so both work on the same settings.
 */
#include "app/studio/device_resources/local_resource_settings_model.h"

#include "app/common/programs.h"
#include "app/network/link_resources.h"
#include "tests/app/network/link_fixture.h"
#include "tests/support/files.h"

#include <QFile>

#include <filesystem>

namespace brevanta::test {
namespace {

namespace fs = std::filesystem;

// The card over this computer's own store on a temp profile; zenity is a fake that prints the
// path in <data>/chosen, or exits as cancelled when there is none.
class LocalResourceSettingsModelTest : public LinkTest
{
protected:
    LocalResourceSettingsModelTest()
    {
        link.setStateForTest(
            {.deviceId = QStringLiteral("dev1"), .networkId = QStringLiteral("net1"), .signedIn = true, .trusted = true});
        const auto zenity = data / "zenity";
        // The script writes its arguments, one to a line, before it looks for the chosen file.
        // That order lets a test compare the whole command line even for a cancelled choice.
        writeText(zenity, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (data / "zenity.args").string() + "'\n[ -f '"
                              + (data / "chosen").string() + "' ] || exit 1\ncat '" + (data / "chosen").string() + "'\n");
        fs::permissions(zenity, fs::perms::owner_all);
        Programs::setOverride(QStringLiteral("zenity"), qpath(zenity));
        for (const char *name : {"one", "two", "three"}) {
            fs::create_directories(folders / name);
            runTask(store().addRoot(qpath(folders / name)));
        }
        // The card is a member, built before this body runs, so the three grants reach it through
        // this refresh. Their order here is the order the tests expect from rootNames().
        runTask(card.refresh());
    }

    // The override is not held by this object, so it has to be cleared here or later tests in the
    // process would still get the fake.
    ~LocalResourceSettingsModelTest() override { Programs::clearOverride(QStringLiteral("zenity")); }

    LocalResourceStore store() { return deviceResources(link).local(); }
    // The spaces and the newline around the path make a grant succeed only if the chooser's output
    // is trimmed first.
    void choose(const std::string &path) { writeText(data / "chosen", "  " + path + "\n"); }
    QStringList rootNames() const
    {
        QStringList names;
        for (const LocalResourceSettingsModel::Root &root : card.roots())
            names << root.name;
        return names;
    }

    TempDir folders;
    LocalResourceSettingsModel card{deviceResources(link)};
};

TEST_F(LocalResourceSettingsModelTest, VoiceSwitchKeepsKeysWrittenAfterTheCardOpened)
{
    EXPECT_FALSE(card.voiceMessages());
    // This save happens after the card's last refresh. If setVoiceMessages() wrote back settings
    // remembered from then, power_actions would be lost.
    Json written = runTask(store().settings());
    written["power_actions"] = true;
    runTask(store().save(written));

    runTask(card.setVoiceMessages(true));
    const Json stored = runTask(store().settings());
    EXPECT_EQ(stored["voice_messages"], true);
    EXPECT_EQ(stored["power_actions"], true);
    EXPECT_EQ(stored["roots"].size(), 3u);
    EXPECT_TRUE(card.voiceMessages());
    EXPECT_FALSE(card.busy());
    EXPECT_FALSE(card.message());
}

TEST_F(LocalResourceSettingsModelTest, RemovingAFolderKeepsTheOthersInOrder)
{
    ASSERT_EQ(rootNames(), QStringList({"one", "two", "three"}));
    runTask(card.removeRoot(qpath(folders / "two")));
    EXPECT_EQ(rootNames(), QStringList({"one", "three"}));
    EXPECT_EQ(runTask(store().settings())["roots"].size(), 2u);
}

TEST_F(LocalResourceSettingsModelTest, ChooserGrantsCancelsAndRefuses)
{
    // No chosen file exists yet, so this first call is the cancelled one: the config must stay the
    // same byte for byte and no message may appear.
    const fs::path config = store().config().toStdString();
    const std::string before = readText(config);
    runTask(card.allowFolder());
    EXPECT_EQ(readText(config), before);
    EXPECT_EQ(rootNames().size(), 3);
    EXPECT_FALSE(card.message());
    EXPECT_EQ(readText(data / "zenity.args"), "--file-selection\n--directory\n--title=Разрешить просмотр папки в ORVENDAL\n");

    fs::create_directories(folders / "four");
    choose((folders / "four").string());
    runTask(card.allowFolder());
    EXPECT_EQ(rootNames(), QStringList({"one", "two", "three", "four"}));
    EXPECT_FALSE(card.message());

    // The file system root is a valid path but is refused: the count stays at 4, the reason is
    // shown, and the card must not remain busy.
    choose("/");
    runTask(card.allowFolder());
    EXPECT_EQ(card.message(), "Выберите отдельную папку документов");
    EXPECT_EQ(rootNames().size(), 4);
    EXPECT_FALSE(card.busy());
}

} // namespace
} // namespace brevanta::test
