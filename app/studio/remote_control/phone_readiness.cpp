/*
 * Reduces a few local flags and the computer's view to one verdict for the screen, and separately
 * picks the job that a stop or an answer may address. Both functions keep no state and depend on
 * their arguments alone. The verdict is a chain of early returns, so the order of the checks is
 * part of the result, and only the final record allows sending.
 */
#include "app/studio/remote_control/phone_readiness.h"

#include "app/common/json_members.h"

namespace brevanta {

namespace {

// A missing member, a value that isn't an array and an empty array all count as nothing to answer.
bool waitsForAnswer(const Json &view)
{
    const Json *requests = jsonMember(view, "requests");
    return requests && requests->is_array() && !requests->empty();
}

} // namespace

PhoneReadiness phoneReadiness(const PhoneReadinessInput &input, const Json &view)
{
    if (!input.trusted)
        return {QStringLiteral("approval"), QStringLiteral("Нужно подтверждение"),
                QStringLiteral("Устройство вошло в аккаунт, но ещё не подтверждено в сети."), false};
    // Tested before anything in the view, because after a failed refresh the view can't be taken
    // as the computer's present state.
    if (input.reconnecting)
        return {QStringLiteral("unknown"), QStringLiteral("Нет связи"),
                QStringLiteral("Состояние Codex не подтверждено. Переподключаемся; результат текущей задачи неизвестен."),
                false};
    if (!jsonMemberTrue(view, "online"))
        return {QStringLiteral("offline"), QStringLiteral("ПК не в сети"),
                QStringLiteral("Компьютер недоступен. Отправка поручений пока невозможна."), false};
    if (input.selecting || !input.hasChat)
        return {QStringLiteral("selection"), QStringLiteral("Выберите чат"),
                QStringLiteral("Выберите рабочий разговор на подключённом устройстве."), false};
    if (!jsonMemberTrue(view, "codex_connected"))
        return {QStringLiteral("disconnected"), QStringLiteral("Codex отключён"),
                QStringLiteral("Компьютер доступен, но Codex не подключён или не выполнен вход в AI."), false};
    // Precedes the busy check so that a view with both a request and "busy" reports "waiting",
    // which tells the user to act.
    if (waitsForAnswer(view))
        return {QStringLiteral("waiting"), QStringLiteral("Нужен ответ"),
                QStringLiteral("Codex ждёт вашего ответа или разрешения."), false};
    if (jsonMemberTrue(view, "busy"))
        return {QStringLiteral("working"), QStringLiteral("Codex работает"),
                QStringLiteral("Codex выполняет задачу. Новое поручение пока отправлять нельзя."), false};
    if (input.sending || input.attaching)
        return {QStringLiteral("sending"), QStringLiteral("Отправляем"),
                QStringLiteral("Подготавливаем файлы или отправляем поручение."), false};
    return {QStringLiteral("ready"), QStringLiteral("Codex готов"),
            QStringLiteral("Компьютер и Codex доступны. Можно отправить поручение; права проверяются при отправке."),
            true};
}

std::optional<Json> stoppablePhoneJob(const JsonArray &jobs, const std::optional<QString> &hostId,
                                      const std::optional<QString> &projectId)
{
    // Without this guard a job lacking a host or project id would equal an unset choice, since two
    // empty optionals compare equal.
    if (!hostId || !projectId)
        return std::nullopt;
    std::optional<Json> found;
    for (const Json &job : jobs) {
        const QString state = jsonMemberText(job, "state");
        if (jsonMemberAs<QString>(job, "host_id") != hostId || jsonMemberAs<QString>(job, "project_id") != projectId ||
            jsonMemberText(job, "id").isEmpty() ||
            (state != u"queued" && state != u"accepted" && state != u"running"))
            continue;
        // A second match makes the choice ambiguous, so neither is returned: one running and one
        // queued job give none, while one running and one finished job give the running one.
        if (found)
            return std::nullopt;
        found = job;
    }
    return found;
}

} // namespace brevanta
