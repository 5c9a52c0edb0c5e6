/*
 * Pins the exact sentence a user reads for each failure of a remote wake. The first test throws
 * exceptions by hand, so both the exception's type and its text are under control. The second
 * covers the two narrower helpers, which may return no text at all. The last two run real
 * coroutine calls against a scripted broker, and their exceptions come from the production
 * classes. All but the helper test go through messageOf, which turns a throwing callable into the
 * text to compare.
 */
#include "app/wake/wake_user_message.h"

#include "app/common/failures.h"
#include "app/resources/resource_action_failure.h"
#include "app/trust/device_vault.h"
#include "app/trust/linux_device_store.h"
#include "app/trust/linux_security_ingress.h"
#include "app/trust/network_power_trust.h"
#include "tests/app/wake/scripted_wake_link.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/scripted_broker.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace brevanta {
namespace {

// Expected for a refusal, and also for a code that names both a permission and an unknown state.
const QString permissionText
    = QStringLiteral("Удалённый запуск не разрешён или разрешение изменилось. Проверьте настройку на самом компьютере.");
const QString unknownText = QStringLiteral(
    "Результат прежней попытки неизвестен. Автоматического повтора нет. Проверьте доставку сохранённого поручения.");
const QString busyText = QStringLiteral("Устройство занято другой проверкой. Дождитесь её завершения.");
const QString notReadyText
    = QStringLiteral("Компьютер пока не готов. Проверьте вход в приложение и завершение текущей работы.");
const QString changedText = QStringLiteral(
    "Настройки, подключение или проверенный маршрут изменились. Повторите проверку удалённого запуска.");
// Chosen by exception type: a TimeoutFailure carrying "wake_target_not_ready" must give this text,
// while a ValidationFailure with the same code gives notReadyText.
const QString timeoutText = QStringLiteral("Проверка не завершилась вовремя. Если компьютер не проснулся, включите его "
                                           "обычной кнопкой. Поручение автоматически повторяться не будет.");
// The fallback, which shows none of the exception's own text: a relay's "Bad Gateway" or a socket
// error must not reach the user.
const QString genericText = QStringLiteral("Не удалось завершить удалённый запуск. Проверьте связь устройств.");

// Catching by reference keeps the exception's dynamic type, which wakeUserMessage needs to tell
// the failures apart. Anything not derived from std::exception passes through and fails the test.
QString messageOf(const std::function<void()> &raise)
{
    try {
        raise();
    } catch (const std::exception &failure) {
        return wakeUserMessage(failure);
    }
    // Equals no expected text, so a callable that returns normally fails its case instead of
    // passing unnoticed.
    return QStringLiteral("nothing was raised");
}

// Where a code fits two rules, the table fixes which wins: "wake_permission_unknown" is a
// permission matter, and "wake_busy_replay" an unknown outcome, not a busy device.
TEST(WakeUserMessage, NamesEveryKindOfWakeFailure)
{
    struct Case
    {
        const char *name;
        std::function<void()> raise;
        QString text;
    };
    // The returned callable keeps only the pointer, which stays valid because every argument is a
    // string literal. One of them is Cyrillic, hence the UTF-8 conversion.
    const auto code = [](const char *text) { return [text] { throw ValidationFailure(QString::fromUtf8(text)); }; };
    // The same "wake_cooldown" has three outcomes here: busyText as a whole ValidationFailure
    // message, the unchanged message when other words precede it, and genericText from a
    // std::runtime_error.
    const Case cases[] = {
        {"signal of unknown outcome", code("wake_signal_unknown_no_replay"), unknownText},
        {"request of unknown outcome", code("wake_request_unknown_no_replay"), unknownText},
        {"target not ready", code("wake_target_not_ready"), notReadyText},
        {"scope changed", code("wake_scope_changed"), changedText},
        {"verification stale", code("wake_verification_stale"), changedText},
        {"probe invalid", code("wake_probe_invalid"), changedText},
        {"permission before unknown", code("wake_permission_unknown"), permissionText},
        {"denied", code("wake_request_denied"), permissionText},
        {"replay before busy", code("wake_busy_replay"), unknownText},
        {"cooldown", code("wake_cooldown"), busyText},
        {"a runtime code", code("runtime_reservation_busy"), busyText},
        {"a code elsewhere in the text stays a user text", code("Устройство: wake_cooldown"),
         QStringLiteral("Устройство: wake_cooldown")},
        {"a refusal of the device shown unchanged",
         [] { throw ResourceActionFailure(QStringLiteral("Устройство отказало: wake_cooldown"), false); },
         QStringLiteral("Устройство отказало: wake_cooldown")},
        {"an uncertain code", [] { throw ResourceActionFailure(QStringLiteral("wake_reservation_busy"), true); },
         busyText},
        {"a time-out", [] { throw TimeoutFailure(QStringLiteral("wake_target_not_ready")); }, timeoutText},
        {"an empty message", code(""), genericText},
        {"a refusal of the application's state", [] { throw StateRefusal(QStringLiteral("Аккаунт или устройство изменились")); },
         QStringLiteral("Аккаунт или устройство изменились")},
        {"a broken connection to the relay",
         [] { throw Failure(QStringLiteral("Нет связи с сервером: Connection refused")); }, genericText},
        {"a relay answer", [] { throw RelayFailure(502, QStringLiteral("Bad Gateway")); }, genericText},
        {"a local fault that looks like a code", [] { throw Failure(QStringLiteral("wake_clock_unavailable")); }, genericText},
        {"an exception without a text", [] { throw std::runtime_error("wake_cooldown"); }, genericText},
    };
    for (const Case &c : cases)
        EXPECT_EQ(messageOf(c.raise), c.text) << c.name;
}

TEST(WakeUserMessage, AnEmptyTextLeavesTheScreenItsOwnLine)
{
    EXPECT_EQ(messageFailureText(ValidationFailure(QString())), std::nullopt);
    EXPECT_EQ(messageFailureText(BrokerRefusal(QString())), std::nullopt);
    EXPECT_EQ(localFailureText(Failure(QString())), std::nullopt);
    // A plain Failure keeps its text here, whereas wakeUserMessage replaces one with genericText.
    EXPECT_EQ(localFailureText(Failure(QStringLiteral("Нет места на диске"))), QStringLiteral("Нет места на диске"));
}

// Each caller words the same refusal its own way: only the envelope and the power operation pass
// on the broker's code, "network_denied".
TEST(WakeUserMessage, BrokerRefusalsKeepTheirOwnText)
{
    // Declared first, so the folder is removed only after the objects using it are destroyed.
    const test::TempDir temp;
    std::filesystem::create_directory(temp / "security-v1");
    std::filesystem::create_directory(temp / "studio");
    const QString security = test::qpath(temp / "security-v1");
    // The line end is a separate ordinary literal because a raw string would keep the backslash
    // and the n as two characters.
    const test::ScriptedBroker broker(
        security, std::vector<std::optional<QByteArray>>{R"({"allowed":false,"code":"network_denied"})" "\n"});
    const LinuxDeviceStore store(security, true);
    DeviceVault vault(test::qpath(temp / "studio"), QStringLiteral("https://relay.example/kelvaro/"), true);
    LinuxSecurityIngress ingress(security);
    test::ScriptedWakeRelay relay;
    // Without the spelled-out return type the lambda would return the vault by value. It holds a
    // reference, so the vault must outlive the trust object.
    NetworkPowerTrust trust(relay, [&vault]() -> DeviceVault & { return vault; }, nullptr);
    struct Case
    {
        const char *name;
        std::function<void()> raise;
        QString text;
    };
    // runTask sits inside each callable so that the coroutine's exception surfaces within
    // messageOf's try block.
    const Case cases[] = {
        {"a vault read", [&] { test::runTask(store.read(QStringLiteral("slot-0000000000000001"))); },
         QStringLiteral("Защищённое хранилище Linux недоступно")},
        {"a vault write", [&] { test::runTask(store.write(QStringLiteral("slot-0000000000000001"), QStringLiteral("v"))); },
         QStringLiteral("Защищённая сессия не сохранена")},
        {"a signature", [&] { test::runTask(vault.sign(Json{{"kind", "remembered-session"}})); },
         QStringLiteral("Подпись установки не подтверждена")},
        {"an envelope", [&] { test::runTask(ingress.prepare(Json{{"type", "stop"}})); },
         QStringLiteral("Подпись не подготовлена: network_denied")},
        {"a power op", [&] { test::runTask(trust.broker(Json{{"op", "power.network.enable"}, {"network", "net1"}})); },
         QStringLiteral("Разрешение питания: network_denied")},
        {"the device key of a broker without it", [&] { test::runTask(vault.publicKey()); },
         QStringLiteral("Обновите службу безопасности Linux")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(messageOf(c.raise), c.text) << c.name;
    // One connection for each of the six cases: a call that failed before reaching the broker
    // would lower the total even if its text were right.
    EXPECT_EQ(broker.connections(), 6);
}

TEST(WakeUserMessage, ABrokerThatClosesWithoutAnAnswerGivesTheGenericText)
{
    const test::TempDir temp;
    const test::ScriptedBroker broker(test::qpath(temp.path()), std::vector<std::optional<QByteArray>>{});
    const LinuxSecurityIngress ingress(test::qpath(temp.path()));
    EXPECT_EQ(messageOf([&] { test::runTask(ingress.sessionCall(Json{{"op", "status"}})); }), genericText);
    // Exactly one connection: a lost answer must not make the ingress send the request again.
    EXPECT_EQ(broker.connections(), 1);
}

} // namespace
} // namespace brevanta
