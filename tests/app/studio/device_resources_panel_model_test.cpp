/*
 * Covers the panel that lists a user's other computers and sends them power commands. Rows are
 * derived from the link's device list, first through the static rows() and then through a live
 * model that reports changes. Power commands go through two injected callbacks, one for requests
 * and one for waking, and every outcome, failures included, comes back as text to show.
 */
#include "app/studio/device_resources_panel_model.h"

#include "app/resources/resource_action_failure.h"
#include "tests/app/network/link_fixture.h"
#include "tests/support/app/link_state.h"

namespace brevanta::test {
namespace {

using Power = DeviceResourcesPanelModel::Power;

// Two of the five entries qualify. The others fail on one point each: a phone, an untrusted host
// and a revoked host. pc-4 has neither a name nor a revoked key, and a missing revoked key counts
// as not revoked.
JsonArray devices()
{
    return JsonArray{
        Json{{"id", "pc-1"}, {"name", "Рабочий"}, {"kind", "host"}, {"trusted", true}, {"revoked", false}, {"platform", "linux"}},
        Json{{"id", "phone-1"}, {"name", "Телефон"}, {"kind", "phone"}, {"trusted", true}},
        Json{{"id", "pc-2"}, {"name", "Чужой"}, {"kind", "host"}, {"trusted", false}},
        Json{{"id", "pc-3"}, {"name", "Старый"}, {"kind", "host"}, {"trusted", true}, {"revoked", true}},
        Json{{"id", "pc-4"}, {"kind", "host"}, {"trusted", true}, {"platform", "windows"}},
    };
}

TEST(DeviceResourcesPanelRowsTest, OnlyTrustedUnrevokedComputersInListOrder)
{
    const std::vector<DeviceResourcesPanelModel::Row> rows = DeviceResourcesPanelModel::rows(devices());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, "pc-1");
    EXPECT_EQ(rows[0].title, "Рабочий");
    EXPECT_EQ(rows[0].deviceName, "Рабочий");
    EXPECT_FALSE(rows[0].windows);
    // A nameless computer: browser and voice dialog say "Устройство", the wake setup "Компьютер".
    EXPECT_EQ(rows[1].id, "pc-4");
    EXPECT_EQ(rows[1].title, "");
    EXPECT_EQ(rows[1].deviceName, "Устройство");
    EXPECT_EQ(rows[1].computerName, "Компьютер");
    EXPECT_TRUE(rows[1].windows);
}

class DeviceResourcesPanelModelTest : public LinkTest
{
protected:
    std::unique_ptr<DeviceResourcesPanelModel> panel(NetworkLink &on)
    {
        // Requests are logged before a refusal is thrown, and a set refusal wins over reply. The
        // wake callback always fails for lack of a route. Both use or sit beside fixture state, so
        // the model must not outlive the fixture.
        return std::make_unique<DeviceResourcesPanelModel>(
            on,
            [this](QString target, QString action, Json value) -> QCoro::Task<Json> {
                asked.push_back(Json{{"target", target}, {"action", action}, {"value", value}});
                if (refusal)
                    throw ResourceActionFailure(*refusal, false);
                co_return reply;
            },
            [](QString) -> QCoro::Task<> {
                throw ValidationFailure(DeviceResourcesPanelModel::noWakeRoute);
                co_return;
            });
    }

    std::vector<Json> asked;
    Json reply = Json{{"prepared", true}};
    std::optional<QString> refusal;
};

TEST_F(DeviceResourcesPanelModelTest, FollowsTheLinksDeviceListAndRole)
{
    const auto model = panel(link);
    EXPECT_TRUE(model->rows().empty());
    EXPECT_TRUE(model->showsLocalCards());
    int changes = 0;
    QObject::connect(model.get(), &DeviceResourcesPanelModel::changed, [&] { ++changes; });
    setLinkState(link, {.signedIn = true, .trusted = true, .deviceId = QStringLiteral("pc-1"), .devices = devices()});
    // At least one signal is required, not exactly one, since a single state update may announce
    // several changes.
    EXPECT_GE(changes, 1);
    EXPECT_EQ(model->rows().size(), 2u);

    // The same device list on a controller link gives the same two rows, but the cards for the
    // local computer disappear. So the role decides about the cards and the list decides about the
    // rows.
    NetworkLink control{linkHostFor(controller), relay.baseUrl(), true, clock};
    setLinkState(control, {.signedIn = true, .trusted = true, .deviceId = QStringLiteral("phone-1"), .devices = devices()});
    const auto onControl = panel(control);
    EXPECT_FALSE(onControl->showsLocalCards());
    EXPECT_EQ(onControl->rows().size(), 2u);
}

TEST_F(DeviceResourcesPanelModelTest, PowerChoicesGiveTheirTexts)
{
    const auto model = panel(link);
    // The failure thrown by the wake callback arrives as the returned text, and the empty log
    // shows that switching on does not use the request callback.
    EXPECT_EQ(runTask(model->power(QStringLiteral("pc-1"), Power::On)),
              "Приложение ещё не нашло разрешённый путь включения");
    EXPECT_TRUE(asked.empty());

    EXPECT_EQ(runTask(model->power(QStringLiteral("pc-1"), Power::Off)),
              "Запрос штатного выключения принят. Выключение ещё не подтверждено.");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], Json({{"target", "pc-1"}, {"action", "power.shutdown"}, {"value", Json::object()}}));

    // A reply that arrives without a prepared shutdown is not an exception, yet it must not read
    // as accepted.
    reply = Json{{"prepared", false}};
    EXPECT_EQ(runTask(model->power(QStringLiteral("pc-1"), Power::Off)), "Запрос выключения не подтверждён");
    // The code sits at the end of a longer text here, so the model must recognise it inside the
    // message and not just as an exact match.
    refusal = QStringLiteral("Защищённая привязка: desktop_peer_denied");
    EXPECT_EQ(runTask(model->power(QStringLiteral("pc-1"), Power::Off)),
              "Доступ к этому устройству не подтверждён или отозван.");
}

} // namespace
} // namespace brevanta::test
