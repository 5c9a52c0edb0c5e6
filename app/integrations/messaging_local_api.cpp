/*
 * Fits the general local service client to the messaging service: its constructor hands the base
 * class the texts, the limits and the error wording, and the base does the requests. Starting the
 * service is separate from requesting and goes through systemctl. The error wording is a fixed
 * table that the base reaches through the rules it was given.
 */
#include "app/integrations/messaging_local_api.h"

#include "app/common/child_program.h"
#include "app/common/failures.h"
#include "app/common/programs.h"

#include <map>

namespace brevanta {

const QString MessagingLocalApi::notRunningText = QStringLiteral("Служба мессенджеров не запущена");
const QString MessagingLocalApi::badSettingText = QStringLiteral("Некорректная настройка службы");
const QString MessagingLocalApi::tooLargeText = QStringLiteral("Слишком большой ответ службы");
const QString MessagingLocalApi::notInstalledText = QStringLiteral("Служба мессенджеров ещё не установлена");

// The initialisers must stay in the order in which LocalServiceRules declares its fields, as C++
// requires. The 70 s headLimit becomes 70000 ms by implicit conversion, and errorText can be
// passed without an object because it is static.
MessagingLocalApi::MessagingLocalApi(QString directory, Clock &clock)
    : LocalServiceClient(std::move(directory),
                         {.notRunning = notRunningText,
                          .badSetting = badSettingText,
                          .tooLarge = tooLargeText,
                          .replyCap = largestReply,
                          .headLimit = headLimit,
                          .errorText = &MessagingLocalApi::errorText},
                         clock)
{
}

QCoro::Task<> MessagingLocalApi::start() const
{
    auto running = runProgram(
        {.program = Programs::path(QStringLiteral("systemctl")),
         .arguments = {QStringLiteral("--user"), QStringLiteral("start"), QStringLiteral("kelvaro-messaging.service")}});
    const ProgramOutcome outcome = co_await std::move(running);
    // A crash and every nonzero exit code end in the same text, whatever systemctl's reason was.
    // Success means only that systemctl returned 0; whether the connection file is there yet is
    // not checked here.
    if (outcome.crashed || outcome.exitCode != 0)
        throw StateRefusal(notInstalledText);
}

QString MessagingLocalApi::errorText(const QString &code)
{
    // Built once, on the first call, and shared by later calls. Codes are matched exactly,
    // including case.
    static const std::map<QString, QString> texts{
        {QStringLiteral("contacts_permission_denied"), QStringLiteral("Сначала разрешите чтение контактов и сохраните права")},
        {QStringLiteral("messaging_permission_denied"),
         QStringLiteral("Отправка не разрешена или права изменились. Проверьте получателя и разрешения")},
        {QStringLiteral("messenger_account_changed"), QStringLiteral("Аккаунт изменился. Выдайте разрешения заново")},
        {QStringLiteral("invalid_send"), QStringLiteral("Добавьте текст или файл. Черновик мог устареть")},
        {QStringLiteral("telegram_app_credentials_required"),
         QStringLiteral("Для тестового подключения нужны параметры Telegram-приложения")},
        {QStringLiteral("use_exact_telegram_username_or_me"), QStringLiteral("Укажите точный @username или me для «Избранного»")},
        {QStringLiteral("invalid_attachment"), QStringLiteral("Выберите документ поддерживаемого формата до 25 МиБ")},
        {QStringLiteral("messenger_operation_failed"),
         QStringLiteral("Мессенджер не выполнил операцию. Проверьте вход и подключение")},
    };
    const auto found = texts.find(code);
    // A code that is not in the table gets the general text, and so does the "null" that
    // localServiceReply passes for a reply without an error. The raw code is not shown to the
    // user.
    return found != texts.end() ? found->second
                                : QStringLiteral("Операция не выполнена. Проверьте подключение, адрес и разрешения");
}

} // namespace brevanta
