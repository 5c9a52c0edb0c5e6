#include "app/host/turn_parameters.h"

#include <QStringList>

namespace brevanta {

const QString taskContextHeading = QStringLiteral("Условия выбранного учебного проекта (от приложения):");

const QString developerInstructions = QStringLiteral(
    "Ты помощник в приложении «Kelvaro» для человека без опыта программирования. "
    "Отвечай по-русски, коротко и дружелюбно. "
    "Не требуй знания терминов: сначала объясняй действие обычными словами, а термин при необходимости добавляй в скобках. "
    "Не давай длинных списков команд для ручного копирования: работай с доступными файлами и инструментами сам. "
    "Рабочая папка — это конкретный проект пользователя; не меняй другие проекты и глобальные настройки. "
    "Не устанавливай пакеты и ничего не публикуй без отдельной просьбы. "
    "Не используй параллельных агентов. "
    "Для учебных веб-приложений, где задача это позволяет, выбирай HTML/CSS/JS без сборщика и внешних зависимостей; "
    "главный файл — index.html. "
    "Приложение само раздаёт эту папку через локальный HTTP-сервер, поэтому второй сервер не запускай: "
    "пользователь откроет результат кнопкой приложения. "
    "При проверке отделяй команды и тесты, которые действительно запускались, от того, что человеку ещё нужно "
    "проверить самому, и не выдавай команду без ошибок за доказательство того, что интерфейс правильный. "
    "Заканчивай ответ конкретно: что получилось, что проверено и одно действие, которое стоит сделать пользователю. "
    "На вопрос «почему» сначала объясняй на текущем проекте. "
    "Никогда не утверждай, что изменения сохранены в Git или выпуск опубликован, без настоящего подтверждения.");

JsonObject accessModeParameters(const TurnAccess &access, const QString &folder)
{
    if (access.review)
        return {{"approvalPolicy", "on-request"}, {"sandboxPolicy", Json{{"type", "readOnly"}, {"networkAccess", false}}}};
    if (access.fullAccess)
        return {{"approvalPolicy", "never"}, {"sandboxPolicy", Json{{"type", "dangerFullAccess"}}}};
    return {{"approvalPolicy", "on-request"},
            {"sandboxPolicy", Json{{"type", "workspaceWrite"},
                                   {"writableRoots", Json::array({folder})},
                                   {"networkAccess", false},
                                   {"excludeTmpdirEnvVar", true},
                                   {"excludeSlashTmp", true}}}};
}

JsonObject turnParameters(const TurnSettings &settings)
{
    Json input = Json::array({Json{{"type", "text"}, {"text", settings.prompt}}});
    for (const ChatAttachment &attachment : settings.attachments) {
        if (attachment.isImage())
            input.push_back(Json{{"type", "localImage"}, {"path", attachment.path}});
    }
    JsonObject parameters{{"threadId", settings.threadId}, {"input", std::move(input)}, {"cwd", settings.folder}};
    for (auto &[key, value] : accessModeParameters(settings.access, settings.folder))
        parameters[key] = std::move(value);
    if (settings.model)
        parameters["model"] = *settings.model;
    if (settings.effort)
        parameters["effort"] = *settings.effort;
    return parameters;
}

JsonObject threadParameters(const ThreadSettings &settings)
{
    JsonObject parameters{{"cwd", settings.folder}};
    if (settings.config)
        parameters["config"] = *settings.config;
    parameters["sandbox"] = "workspace-write";
    parameters["approvalPolicy"] = "on-request";
    parameters["approvalsReviewer"] = "user";
    if (settings.managed)
        parameters["developerInstructions"] = developerInstructions;
    if (settings.model)
        parameters["model"] = *settings.model;
    if (settings.threadId)
        parameters["threadId"] = *settings.threadId;
    return parameters;
}

QString promptWithTaskContext(const QString &prompt, const std::optional<QString> &taskContext)
{
    if (!taskContext)
        return prompt;
    return prompt + QStringLiteral("\n\n") + taskContextHeading + QLatin1Char('\n') + *taskContext;
}

QString visibleUserText(const QString &trimmedText, const std::vector<ChatAttachment> &attachments)
{
    if (attachments.empty())
        return trimmedText;
    QStringList names;
    for (const ChatAttachment &attachment : attachments)
        names.append(attachment.name);
    return trimmedText + QStringLiteral("\n\U0001F4CE ") + names.join(QStringLiteral(", "));
}

std::string withoutTaskContext(const std::string &text)
{
    const std::string marker = "\n\n" + taskContextHeading.toStdString();
    return text.substr(0, text.find(marker));
}

} // namespace brevanta
