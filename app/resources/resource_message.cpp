/*
 * Turns a caught exception into the Russian text a screen shows. The exception's type is tried
 * first: operating system, unsupported-action and time-out failures are answered at once. What is
 * left is reduced to one string, which is then searched for the known refusal codes, so the codes
 * matter only for failures that got past the type checks.
 */
#include "app/resources/resource_message.h"

#include "app/common/private_files.h"
#include "app/common/time_limit.h"
#include "app/trust/linux_security_ingress.h"

#include <array>
#include <utility>

namespace brevanta {

namespace {

// Refusal codes of the devices, in the order they are looked for.
const std::array<std::pair<QLatin1String, QString>, 10> &codeTexts()
{
    // Built on the first call and shared by later ones, which is why callers get a const
    // reference. The declared size has to change together with the rows: a spare row would hold an
    // empty code, which every text contains, and would show an empty message.
    static const std::array<std::pair<QLatin1String, QString>, 10> table{{
        {QLatin1String("peer_not_enrolled"),
         QStringLiteral("Устройства ещё не связаны защищённым кодом. Выполните первую привязку на принимающем компьютере.")},
        {QLatin1String("peer_key_not_locally_proven"),
         QStringLiteral("Ключ устройства ещё не подтверждён. Завершите защищённую привязку.")},
        {QLatin1String("desktop_peer_denied"), QStringLiteral("Доступ к этому устройству не подтверждён или отозван.")},
        {QLatin1String("voice_messages_not_granted"),
         QStringLiteral("На этом компьютере выключен приём голоса. Включите его в разделе «Файлы → Доступ к этому "
                        "компьютеру».")},
        {QLatin1String("voice_grant_revoked"), QStringLiteral("Приём голоса отключён на компьютере.")},
        {QLatin1String("local_root_not_granted"),
         QStringLiteral("Папка не открыта для сети. Разрешите её на самом компьютере.")},
        {QLatin1String("local_file_permission_denied"),
         QStringLiteral("На компьютере выключено чтение файлов. Включите его во вкладке «Файлы».")},
        {QLatin1String("directory_link_denied"),
         QStringLiteral("Переход по ссылкам запрещён. Откройте для сети исходную папку.")},
        {QLatin1String("root_changed"),
         QStringLiteral("Папка изменилась или диск отключён. Повторно выберите её на компьютере.")},
        {QLatin1String("voice_hash_mismatch"), QStringLiteral("Запись повреждена. Воспроизведение не начато.")},
    }};
    return table;
}

} // namespace

QString resourceMessage(const std::exception &failure)
{
    // This branch returns before the code search, so a code inside an operating system report is
    // not translated.
    if (const auto *system = dynamic_cast<const FileFailure *>(&failure)) {
        return system->message().isEmpty() ? QStringLiteral("ОС не выполнила запрос. Проверьте разрешения приложения.")
                                           : system->message();
    }
    if (dynamic_cast<const UnsupportedFailure *>(&failure))
        return QStringLiteral("Обновите приложение на этом устройстве: действие не поддерживается этой сборкой.");
    if (dynamic_cast<const TimeoutFailure *>(&failure) || dynamic_cast<const TimeLimitFailure *>(&failure))
        return QStringLiteral("Устройство не подтвердило действие вовремя. Проверьте состояние перед повтором.");
    // A refusal, the application's own or this device's broker's, carries the code to look for.
    const Failure *refusal = dynamic_cast<const ValidationFailure *>(&failure);
    if (!refusal)
        refusal = dynamic_cast<const BrokerRefusal *>(&failure);
    const QString text =
        refusal ? refusal->message() : QStringLiteral("Не удалось выполнить действие. Проверьте связь с устройством.");
    // The search is by substring, and the table's order decides, not the position in the text: a
    // text naming root_changed and then voice_grant_revoked shows the voice_grant_revoked row,
    // which comes earlier in the table.
    for (const auto &[code, shown] : codeTexts()) {
        if (text.contains(code))
            return shown;
    }
    return text;
}

} // namespace brevanta
