#include "app/wake/wake_user_message.h"

#include "app/common/failures.h"
#include "app/trust/linux_security_ingress.h"

#include <array>
#include <typeinfo>
#include <vector>

namespace brevanta {

namespace {

struct CodeRow
{
    std::vector<const char *> substrings;
    const char *text;
};

// The first row holding a substring the code contains gives its text.
const std::array<CodeRow, 4> codeRows{{
    {{"permission", "denied"},
     "Удалённый запуск не разрешён или разрешение изменилось. Проверьте настройку на самом компьютере."},
    {{"unknown", "replay"},
     "Результат прежней попытки неизвестен. Автоматического повтора нет. Проверьте доставку сохранённого поручения."},
    {{"busy", "cooldown"}, "Устройство занято другой проверкой. Дождитесь её завершения."},
    {{"target_not_ready"}, "Компьютер пока не готов. Проверьте вход в приложение и завершение текущей работы."},
}};

QString codeText(const QString &code)
{
    for (const CodeRow &row : codeRows) {
        for (const char *substring : row.substrings) {
            if (code.contains(QLatin1String(substring)))
                return QString::fromUtf8(row.text);
        }
    }
    return QStringLiteral(
        "Настройки, подключение или проверенный маршрут изменились. Повторите проверку удалённого запуска.");
}

// A text to show, none when it is empty: the screen's own line is shown then.
std::optional<QString> nonEmptyText(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

std::optional<QString> messageFailureText(const std::exception &failure)
{
    // Only refusals, the application's own or the broker's, carry a text meant for the user; a
    // relay answer, a broken connection or a local fault has none.
    if (const auto *refusal = dynamic_cast<const ValidationFailure *>(&failure))
        return nonEmptyText(refusal->message());
    if (const auto *refusal = dynamic_cast<const BrokerRefusal *>(&failure))
        return nonEmptyText(refusal->message());
    return std::nullopt;
}

std::optional<QString> localFailureText(const std::exception &failure)
{
    if (typeid(failure) == typeid(Failure))
        return nonEmptyText(static_cast<const Failure &>(failure).message());
    return messageFailureText(failure);
}

QString wakeUserMessage(const std::exception &failure)
{
    if (dynamic_cast<const TimeoutFailure *>(&failure))
        return QStringLiteral("Проверка не завершилась вовремя. Если компьютер не проснулся, включите его обычной "
                              "кнопкой. Поручение автоматически повторяться не будет.");
    const QString text = messageFailureText(failure).value_or(QString());
    if (text.startsWith(QLatin1String("wake_")) || text.startsWith(QLatin1String("runtime_")))
        return codeText(text);
    if (!text.isEmpty())
        return text;
    return QStringLiteral("Не удалось завершить удалённый запуск. Проверьте связь устройств.");
}

} // namespace brevanta
