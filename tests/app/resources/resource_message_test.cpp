/*
 * Checks how resourceMessage turns a failure into the Russian text a person sees. The failure's
 * type is weighed first: system, unsupported and timeout failures get their answer before the code
 * table is tried. Validation, action and broker failures are searched for a known code, and the
 * other kinds tested here end at one generic line. The tests share nothing but that line, so their
 * order does not matter.
 */
#include "app/resources/resource_message.h"

#include "app/common/private_files.h"
#include "app/common/time_limit.h"
#include "app/resources/resource_action_failure.h"
#include "app/trust/linux_security_ingress.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace brevanta::test {
namespace {

const QString generic = QStringLiteral("Не удалось выполнить действие. Проверьте связь с устройством.");

// The bare code covers an exact match; the Russian prefixes put the same code at the end of a
// longer text, which a plain equality lookup would miss.
TEST(ResourceMessageTest, EachCodeAnywhereInTheTextGivesItsRow)
{
    const std::vector<std::pair<const char *, QString>> rows{
        {"peer_not_enrolled",
         "Устройства ещё не связаны защищённым кодом. Выполните первую привязку на принимающем компьютере."},
        {"peer_key_not_locally_proven", "Ключ устройства ещё не подтверждён. Завершите защищённую привязку."},
        {"desktop_peer_denied", "Доступ к этому устройству не подтверждён или отозван."},
        {"voice_messages_not_granted",
         "На этом компьютере выключен приём голоса. Включите его в разделе «Файлы → Доступ к этому компьютеру»."},
        {"voice_grant_revoked", "Приём голоса отключён на компьютере."},
        {"local_root_not_granted", "Папка не открыта для сети. Разрешите её на самом компьютере."},
        {"local_file_permission_denied", "На компьютере выключено чтение файлов. Включите его во вкладке «Файлы»."},
        {"directory_link_denied", "Переход по ссылкам запрещён. Откройте для сети исходную папку."},
        {"root_changed", "Папка изменилась или диск отключён. Повторно выберите её на компьютере."},
        {"voice_hash_mismatch", "Запись повреждена. Воспроизведение не начато."},
    };
    for (const auto &[code, text] : rows) {
        // Names the code in a failure report, since the three checks below look alike for all ten
        // rows.
        SCOPED_TRACE(code);
        EXPECT_EQ(resourceMessage(ValidationFailure(QString::fromLatin1(code))), text);
        EXPECT_EQ(resourceMessage(ResourceActionFailure(QStringLiteral("Защищённая привязка: ") + code, true)), text);
        EXPECT_EQ(resourceMessage(BrokerRefusal(QStringLiteral("Разрешение питания: ") + code)), text);
    }
}

TEST(ResourceMessageTest, TheEarlierRowWinsWhateverTheTextsOrder)
{
    // Here root_changed stands first in the text but later in the table. A search by text position
    // would give the changed-folder message, so reordering the table can change what people see.
    EXPECT_EQ(resourceMessage(ValidationFailure(QStringLiteral("root_changed after voice_messages_not_granted"))),
              "На этом компьютере выключен приём голоса. Включите его в разделе «Файлы → Доступ к этому компьютеру».");
}

TEST(ResourceMessageTest, KindsBeforeTheTable)
{
    // The operating system's own text, even when it names a code; a default when it has none.
    EXPECT_EQ(resourceMessage(FileFailure(FileFailure::Kind::System, QStringLiteral("Нет доступа: root_changed"))),
              "Нет доступа: root_changed");
    EXPECT_EQ(resourceMessage(FileFailure(FileFailure::Kind::System, QString())),
              "ОС не выполнила запрос. Проверьте разрешения приложения.");
    EXPECT_EQ(resourceMessage(UnsupportedFailure(QStringLiteral("peer_not_enrolled"))),
              "Обновите приложение на этом устройстве: действие не поддерживается этой сборкой.");
    // Both timeout types must give this warning, even when the text holds a known code, because an
    // action that timed out may still have been carried out.
    const QString late = QStringLiteral("Устройство не подтвердило действие вовремя. Проверьте состояние перед повтором.");
    EXPECT_EQ(resourceMessage(TimeoutFailure(QStringLiteral("voice_grant_revoked"))), late);
    EXPECT_EQ(resourceMessage(TimeLimitFailure(QStringLiteral("время вышло"))), late);
}

TEST(ResourceMessageTest, OtherKindsAreGenericAndPlainTextPassesUnchanged)
{
    // A relay or other failure is not shown by its own text, even when it names a code.
    EXPECT_EQ(resourceMessage(RelayFailure(500, QStringLiteral("root_changed"))), generic);
    EXPECT_EQ(resourceMessage(Failure(QStringLiteral("сбой"))), generic);
    EXPECT_EQ(resourceMessage(std::runtime_error("boom")), generic);
    // The same type as in the table test, but with no code to find, so its own words come through
    // instead of the generic line.
    EXPECT_EQ(resourceMessage(ValidationFailure(QStringLiteral("Выберите отдельную папку документов"))),
              "Выберите отдельную папку документов");
}
} // namespace
} // namespace brevanta::test
