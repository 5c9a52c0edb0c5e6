/*
 * Tests the device panel's model: which devices become rows, what text each power choice returns,
 * and how long a press holds the link's shared wake client. The fixture builds the model around
 * two fake callbacks, one for resource actions and one for waking. Both note their arguments and
 * the current number of wake uses in the fixture's vectors. Tests steer the action fake through
 * `reply` and `refusal`, run a press to its end, then read the vectors, which keep growing across
 * the presses of one test.
 */
#include "app/studio/device_resources/device_resources_panel_model.h"

#include "app/network/link_wake_client.h"
#include "app/resources/resource_action_failure.h"
#include "tests/app/network/link_fixture.h"
#include "tests/support/app/link_state.h"

namespace brevanta::test {
namespace {

using Power = DeviceResourcesPanelModel::Power;

// Two of the five qualify. phone-1 drops out by kind, pc-2 by trust and pc-3 by revocation; pc-4
// has neither a name nor a "revoked" key, so it also covers absent fields.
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
    // Stops the test here on a wrong count, since the lines below index both rows.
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

// The uses held of the live wake clients of `link`.
int wakeUses(NetworkLink &link)
{
    int uses = 0;
    // A disposed client can still be a child of the link, so it is counted as zero instead of
    // being taken for a held use.
    for (const RemoteWakeClient *client : link.findChildren<RemoteWakeClient *>(QString(), Qt::FindDirectChildrenOnly))
        uses += client->disposed() ? 0 : client->useCount();
    return uses;
}

class DeviceResourcesPanelModelTest : public LinkTest
{
protected:
    // Both callbacks capture the fixture and `on` by reference, so the link must outlive the
    // returned model.
    std::unique_ptr<DeviceResourcesPanelModel> panel(NetworkLink &on)
    {
        return std::make_unique<DeviceResourcesPanelModel>(
            on,
            [this, &on](QString target, QString action, Json value) -> QCoro::Task<Json> {
                // Noted before the refusal is thrown, so a refused action is listed in `asked`
                // too.
                asked.push_back(Json{{"target", target}, {"action", action}, {"value", value}});
                // The use count has to be sampled in here: by the time runTask returns, the press
                // has already given its use back.
                usesWhileAsked.push_back(wakeUses(on));
                if (refusal)
                    throw ResourceActionFailure(*refusal, false);
                co_return reply;
            },
            [this, &on](RemoteWakeClient &client, QString) -> QCoro::Task<> {
                wokeThrough.push_back(&client);
                usesWhileAsked.push_back(wakeUses(on));
                throw ValidationFailure(DeviceResourcesPanelModel::noWakeRoute);
                // Never reached, but it makes the lambda a coroutine. Without it the exception
                // would leave the call itself rather than travel inside the returned task.
                co_return;
            });
    }

    std::vector<Json> asked;
    std::vector<int> usesWhileAsked;
    std::vector<RemoteWakeClient *> wokeThrough;
    Json reply = Json{{"prepared", true}};
    // When set, the action fake throws this text and `reply` is not used.
    std::optional<QString> refusal;
};

TEST_F(DeviceResourcesPanelModelTest, FollowsTheLinksDeviceListAndRole)
{
    const auto model = panel(link);
    EXPECT_TRUE(model->rows().empty());
    EXPECT_TRUE(model->showsLocalCards());
    int changes = 0;
    QObject::connect(model.get(), &DeviceResourcesPanelModel::changed, [&] { ++changes; });
    // The state arrives after the model was built, so the rows can only appear if the model
    // follows the link's changes.
    setLinkState(link, {.signedIn = true, .trusted = true, .deviceId = QStringLiteral("pc-1"), .devices = devices()});
    EXPECT_GE(changes, 1);
    EXPECT_EQ(model->rows().size(), 2u);

    NetworkLink control{linkHostFor(controller), relay.baseUrl(), true, clock};
    setLinkState(control, {.signedIn = true, .trusted = true, .deviceId = QStringLiteral("phone-1"), .devices = devices()});
    // Here the order is reversed: the link already has its devices when the model is built, so the
    // rows must be read at construction.
    const auto onControl = panel(control);
    EXPECT_FALSE(onControl->showsLocalCards());
    EXPECT_EQ(onControl->rows().size(), 2u);
}

TEST_F(DeviceResourcesPanelModelTest, PowerChoicesGiveTheirTexts)
{
    const auto model = panel(link);
    EXPECT_EQ(runTask(model->power(QStringLiteral("pc-1"), Power::On)),
              "Приложение ещё не нашло разрешённый путь включения");
    // Switching on goes through the wake callback alone, never through a resource action.
    EXPECT_TRUE(asked.empty());
    ASSERT_EQ(wokeThrough.size(), 1u);
    // The client handed to the callback is the link's one and only wake client child, so the press
    // made no second one.
    EXPECT_EQ(link.findChildren<RemoteWakeClient *>(QString(), Qt::FindDirectChildrenOnly),
              QList<RemoteWakeClient *>{wokeThrough[0]});

    EXPECT_EQ(runTask(model->power(QStringLiteral("pc-1"), Power::Off)),
              "Запрос штатного выключения принят. Выключение ещё не подтверждено.");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], Json({{"target", "pc-1"}, {"action", "power.shutdown"}, {"value", Json::object()}}));

    // The action succeeds but reports nothing prepared, which must read differently from an
    // accepted request.
    reply = Json{{"prepared", false}};
    EXPECT_EQ(runTask(model->power(QStringLiteral("pc-1"), Power::Off)), "Запрос выключения не подтверждён");
    // The raw refusal is not shown; the code at its end is turned into a sentence about access.
    refusal = QStringLiteral("Защищённая привязка: desktop_peer_denied");
    EXPECT_EQ(runTask(model->power(QStringLiteral("pc-1"), Power::Off)),
              "Доступ к этому устройству не подтверждён или отозван.");
}

TEST_F(DeviceResourcesPanelModelTest, OnAndOffHoldTheLinksWakeClientForTheWholePress)
{
    const auto model = panel(link);
    ASSERT_EQ(wakeUses(link), 0);
    runTask(model->power(QStringLiteral("pc-1"), Power::On));
    EXPECT_EQ(wakeUses(link), 0) << "a failed wake gives its use back";
    runTask(model->power(QStringLiteral("pc-1"), Power::Off));
    EXPECT_EQ(wakeUses(link), 0);
    refusal = QStringLiteral("Защищённая привязка: desktop_peer_denied");
    runTask(model->power(QStringLiteral("pc-1"), Power::Off));
    EXPECT_EQ(wakeUses(link), 0) << "a refused shutdown gives its use back";
    runTask(model->power(QStringLiteral("pc-1"), Power::Settings));
    // One entry each for the wake, the accepted shutdown and the refused one. The Settings press
    // reached neither callback, or there would be a fourth.
    EXPECT_EQ(usesWhileAsked, (std::vector<int>{1, 1, 1}));

    // Another use held meanwhile keeps the client open past the press.
    RemoteWakeClient &shared = acquireWakeClient(link);
    runTask(model->power(QStringLiteral("pc-1"), Power::Off));
    // One use is the test's own and one belongs to the press; afterwards only the test's is left.
    EXPECT_EQ(usesWhileAsked.back(), 2);
    EXPECT_EQ(shared.useCount(), 1);
    EXPECT_FALSE(shared.disposed());
    shared.release();
}

} // namespace
} // namespace brevanta::test
