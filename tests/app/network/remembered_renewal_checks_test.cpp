#include "tests/app/network/remembered_control_fixture.h"

#include "tests/support/app/wait_until.h"

#include <QFile>

namespace brevanta {
namespace {

using test::runTask;
using RememberedControlTest = test::RememberedControlTest;
using test::waitUntil;

// The publish pass runs on a control's link too: it renews a remembered access that is due.
TEST_F(RememberedControlTest, APublishRenewsADueAccessAndSaysSoWhenTheRenewalFails)
{
    control.setStateForTest({.token = std::optional<QString>(), .signedIn = false});
    runTask(control.login("anna", "secret-password", "Телефон"));
    ASSERT_TRUE(control.rememberedSignIn());
    const std::optional<QString> first = control.token();
    // Due: the access ends within 210 s.
    clock.advance(std::chrono::seconds(remote.accessSeconds - 210));
    endpointsAsked();

    remote.fail("begin", 500);
    control.publish();
    ASSERT_TRUE(waitUntil([this] { return control.detail().has_value(); }));
    EXPECT_EQ(control.detail(), QStringLiteral("Не удалось обновить подключение: отказ"));
    EXPECT_EQ(endpointsAsked(), QStringList{"refresh/begin"});
    EXPECT_EQ(control.token(), first);

    remote.fail("begin", 0);
    control.publish();
    const QString renewed = QStringLiteral("token-2-abcdefghijklmnop");
    ASSERT_TRUE(waitUntil([&] { return control.token() == renewed; }));
    EXPECT_EQ(endpointsAsked(), (QStringList{"refresh/begin", "finish", "ack"}));
    EXPECT_TRUE(control.rememberedSignIn());
    ASSERT_TRUE(waitUntil([&] {
        QFile file(pointer());
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(renewed.toUtf8());
    }));
}

// A renewal never moves the link to another device: the renewed session stays out of it.
TEST_F(RememberedControlTest, ARenewalForAnotherDeviceThanTheLinksIsNotTaken)
{
    control.setStateForTest({.token = std::optional<QString>(), .signedIn = false});
    runTask(control.login("anna", "secret-password", "Телефон"));
    ASSERT_TRUE(control.rememberedSignIn());
    const std::optional<QString> first = control.token();
    control.setStateForTest({.deviceId = QStringLiteral("dev9")});
    clock.advance(std::chrono::seconds(remote.accessSeconds - 210));

    control.publish();
    ASSERT_TRUE(waitUntil([this] { return control.detail().has_value(); }));
    const QString detail = control.detail().value_or(QString());
    EXPECT_TRUE(detail.startsWith(QStringLiteral("Не удалось обновить подключение: "))) << detail.toStdString();
    EXPECT_TRUE(detail.endsWith(QStringLiteral("Обновление входа изменило устройство"))) << detail.toStdString();
    EXPECT_EQ(control.token(), first);
    EXPECT_EQ(control.deviceId(), QStringLiteral("dev9"));
}

} // namespace
} // namespace brevanta
