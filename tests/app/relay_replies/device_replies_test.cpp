#include "tests/app/relay_replies/relay_reply_fixture.h"

#include "app/design/kit/bottom_sheet.h"
#include "app/design/kit/pressable_card.h"
#include "app/common/json_members.h"
#include "app/studio/network_pages/network_devices_panel.h"
#include "tests/support/files.h"

#include <QTest>

#include <algorithm>

namespace brevanta::test {
namespace {

// Cards beyond these are built like them; pressing a few shows what pressing any does.
constexpr qsizetype pressedCards = 3;

// The account, the devices, the network profile and this computer's saved settings as a refresh
// reads them (this computer's record lacks its platform, so the refresh saves its settings and
// takes the reply in), shown on the devices panel of "Моя сеть" with each card pressed open to
// its sheet: a device the reply leaves unreadable is left out, the phone after it still shows,
// and no sheet ends the studio.
class DeviceReplyTest : public RelayReplyTest
{
protected:
    void showDevicesAfterRefresh(const char *method, const char *route)
    {
        const RelayReplyRow &row = relayReplyRow(method, route);
        eachReply(row, [&](const ReplyVariant *variant) {
            const bool refreshed = succeedsOrFailsInRussian([&] { runTask(link.refresh()); });
            EXPECT_TRUE(refreshed || variant) << "the valid replies refresh the link";
            NetworkDevicesPanel panel(link, false, [](std::function<QCoro::Task<>()> action) { return action(); });
            const QList<PressableCard *> cards = panel.findChildren<PressableCard *>();
            const bool phoneShown = std::any_of(cards.begin(), cards.end(), [](const PressableCard *card) {
                return card->accessibleName().contains(QStringLiteral("Телефон"));
            });
            const bool firstDeviceChanged
                = row.pattern == "/api/devices" && variant && variant->path.starts_with("/0") && oneReadableChange(*variant);
            if (!variant || firstDeviceChanged || (refreshed && row.pattern != "/api/devices")) {
                EXPECT_TRUE(phoneShown) << "the phone after the changed device still shows";
            }
            for (PressableCard *card : cards.mid(0, pressedCards))
                QTest::keyClick(card, Qt::Key_Space);
            EXPECT_EQ(panel.findChildren<BottomSheet *>().size(), std::min(cards.size(), pressedCards))
                << "each pressed card opens its sheet";
        });
    }

    // A change a person asks for on the panel: it ends done or failed with a Russian text, and the
    // panel still shows the phone the refresh after it read.
    void changeOnThePanel(const char *route, const std::function<QCoro::Task<>(NetworkDevicesPanelModel &model)> &change)
    {
        eachReply(relayReplyRow("POST", route), [&](const ReplyVariant *variant) {
            runTask(link.refresh());
            NetworkDevicesPanelModel model(link, false, [](std::function<QCoro::Task<>()> action) { return action(); });
            const bool done = succeedsOrFailsInRussian([&] { runTask(change(model)); });
            EXPECT_TRUE(done || variant) << "the valid reply ends the change done";
            NetworkDevicesPanel panel(link, false, [](std::function<QCoro::Task<>()> action) { return action(); });
            const QList<PressableCard *> cards = panel.findChildren<PressableCard *>();
            EXPECT_TRUE(std::any_of(cards.begin(), cards.end(), [](const PressableCard *card) {
                return card->accessibleName().contains(QStringLiteral("Телефон"));
            }));
        });
    }
};

TEST_F(DeviceReplyTest, TheAccount) { showDevicesAfterRefresh("GET", "/api/me"); }
TEST_F(DeviceReplyTest, TheDevices) { showDevicesAfterRefresh("GET", "/api/devices"); }
TEST_F(DeviceReplyTest, TheNetworkProfile) { showDevicesAfterRefresh("GET", "/api/network/profile"); }
TEST_F(DeviceReplyTest, TheSavedSettingsOfThisComputer) { showDevicesAfterRefresh("POST", "/api/devices/*/settings"); }

TEST_F(DeviceReplyTest, TheNetworkRenamed)
{
    changeOnThePanel("/api/network/profile", [](NetworkDevicesPanelModel &model) { return model.rename(QStringLiteral("Дача")); });
}

TEST_F(DeviceReplyTest, ThePhoneDisconnected)
{
    changeOnThePanel("/api/devices/*/lifecycle", [](NetworkDevicesPanelModel &model) {
        return model.lifecycle(QStringLiteral("ctl1"), QStringLiteral("disconnect"));
    });
}

// A device restored: the relay is told the lifecycle generation the device's listed record gave,
// and a record that gave none as an integer is refused in Russian before anything is asked. The
// changes of the list are those of the first device's record, which is this computer's.
TEST_F(DeviceReplyTest, TheFirstListedDeviceRestored)
{
    // This computer enrolled no device: the restore has nothing to re-enrol locally.
    writeText(data / "security-v1" / "policy.json", R"({"device":"dev1","networks":{"net1":{"grants":{}}}})");
    const RelayReplyRow &changed = relayReplyRow("POST", "/api/devices/*/lifecycle");
    std::optional<Json> posted;
    relay.route("POST", "/api/devices/*/lifecycle", [&posted, &changed](const RelayRequest &request) {
        posted = request.json();
        return RelayReply::json(changed.valid);
    });
    eachReply(relayReplyRow("GET", "/api/devices"), [&](const ReplyVariant *variant) {
        if (variant && !changesAnyOf(variant, {"/0/lifecycle_generation"}))
            return;
        (void)succeedsOrFailsInRussian([&] { runTask(link.refresh()); });
        const JsonArray listed = link.devices();
        const auto device = std::find_if(listed.begin(), listed.end(), [](const Json &record) {
            return jsonMemberAs<QString>(record, "id") == QStringLiteral("dev1");
        });
        const std::optional<std::int64_t> generation
            = device == listed.end() ? std::nullopt : jsonMemberAs<std::int64_t>(*device, "lifecycle_generation");
        posted.reset();
        const bool done = succeedsOrFailsInRussian([&] { runTask(link.deviceLifecycle(QStringLiteral("dev1"), QStringLiteral("restore"))); });
        EXPECT_EQ(posted.has_value(), generation.has_value()) << "asked without the device's generation";
        if (posted && generation) {
            EXPECT_EQ(jsonMemberOrNull(*posted, "expected_generation"), Json(*generation));
        }
        if (!variant) {
            EXPECT_TRUE(done);
            EXPECT_EQ(posted, (Json{{"action", "restore"}, {"expected_generation", 2}}));
        }
    });
}

TEST_F(DeviceReplyTest, ThePhoneApproved)
{
    changeOnThePanel("/api/devices/*/approve", [this](NetworkDevicesPanelModel &model) { return model.approve(link.devices().at(1)); });
}

} // namespace
} // namespace brevanta::test
