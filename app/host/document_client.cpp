#include "app/host/document_client.h"

#include "app/common/child_program.h"
#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/common/off_loop.h"
#include "app/host/tool_bindings.h"

#include <QHash>
#include <QProcessEnvironment>

namespace brevanta {

namespace {

const QString badReplyText = QStringLiteral("Обработчик документов вернул некорректный ответ");

// The worker gets no inherited environment: only a fixed PATH and a UTF-8 locale.
QProcessEnvironment workerEnvironment()
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return environment;
}

ProgramCall workerCall(const JsonObject &binding, const QString &operation, const JsonObject &args, bool owner)
{
    ProgramCall call;
    call.program = jsonField<QString>(binding, "python").value;
    call.arguments = {QStringLiteral("-I"), jsonField<QString>(binding, "entry").value, QStringLiteral("--root"),
                      jsonField<QString>(binding, "root").value};
    if (owner)
        call.arguments.append(QStringLiteral("--owner"));
    call.environment = workerEnvironment();
    call.input = QByteArray::fromStdString(plainJson(Json{{"operation", operation}, {"args", args}})) + '\n';
    // A UTF-8 byte gives at most one UTF-16 code unit and a code unit takes at most three bytes.
    call.outputLimit = 3 * DocumentClient::replyLimit;
    return call;
}

// The text form of a refusal code: a text as it stands, a missing code as "null".
QString codeText(const Json &reply)
{
    return jsonTextForm(reply.value("code", Json()));
}

JsonObject replyResult(const QByteArray &output)
{
    Json reply;
    try {
        reply = parseJson(output, std::size_t(output.size()));
    } catch (const ValidationFailure &) {
        throw Failure(badReplyText);
    }
    if (!reply.is_object())
        throw Failure(badReplyText);
    if (reply.value("ok", Json()) != Json(true))
        throw Failure(documentErrorLabel(codeText(reply)));
    const auto result = jsonField<JsonObject>(reply, "result");
    if (!result.present())
        throw Failure(badReplyText);
    return result.value;
}

} // namespace

DocumentClient::DocumentClient(QString dataDirectory, Clock &clock)
    : dataDirectory(std::move(dataDirectory))
    , m_clock(clock)
{
}

QCoro::Task<JsonObject> DocumentClient::call(QString operation, JsonObject args, bool owner) const
{
    // Named before each await: GCC 12 destroys a temporary of a co_await expression twice.
    auto verify = [data = dataDirectory] { return documentBinding(data); };
    const std::optional<JsonObject> binding = co_await runOffLoop(std::move(verify));
    if (!binding)
        throw Failure(QStringLiteral("Обработка документов на этом устройстве ещё не установлена"));
    ProgramCall worker = workerCall(*binding, operation, args, owner);
    QString timeoutText = QStringLiteral("Обработка заняла слишком много времени. Проверьте состояние перед повтором сохранения.");
    const ProgramOutcome outcome = co_await runProgram(std::move(worker), m_clock, workerLimit, std::move(timeoutText));
    if (outcome.crashed || outcome.exitCode != 0 || outcome.outputOverflow
        || QString::fromUtf8(outcome.output).size() > replyLimit)
        throw Failure(QStringLiteral("Обработчик документов завершился с ошибкой"));
    co_return replyResult(outcome.output);
}

QString documentErrorLabel(const QString &code)
{
    static const QString missingComponent = QStringLiteral("На этом устройстве отсутствует необходимый компонент обработки.");
    static const QHash<QString, QString> labels{
        {QStringLiteral("destination_changed_since_confirmation"),
         QStringLiteral("Оригинал изменился после выбора. Проверьте новую версию перед заменой.")},
        {QStringLiteral("save_outcome_requires_review"),
         QStringLiteral("Исход сохранения требует сверки. Повторная замена не выполнялась; проверьте оригинал и резервную копию.")},
        {QStringLiteral("destination_extension_must_match"),
         QStringLiteral("Выберите расширение, соответствующее формату результата.")},
        {QStringLiteral("office_active_content_not_supported"),
         QStringLiteral("Документ содержит макросы или встроенные активные объекты. Такая обработка не поддерживается.")},
        {QStringLiteral("office_external_resource_denied"),
         QStringLiteral("Документ требует внешних связанных данных. Автоматическая загрузка запрещена.")},
        {QStringLiteral("text_encoding_requires_utf8_or_utf16"), QStringLiteral("Сохраните текст в UTF-8 или UTF-16 и откройте снова.")},
        {QStringLiteral("calculation_input_not_decimal"),
         QStringLiteral("Для расчёта выберите ячейки с однозначными числами, например 1250.50.")},
        {QStringLiteral("calculation_operation_not_allowed"),
         QStringLiteral("Используйте +, -, *, /, SUM, AVERAGE, MIN, MAX или ROUND.")},
        {QStringLiteral("converter_dependency_missing"), missingComponent},
        {QStringLiteral("native_safe_replace_unavailable"), missingComponent},
        {QStringLiteral("converter_failed_or_sandbox_unavailable"),
         QStringLiteral("Не удалось безопасно обработать документ. Изоляция не отключалась.")},
        {QStringLiteral("document_format_not_supported"), QStringLiteral("Поддерживаются TXT, PDF, DOCX, CSV и XLSX.")},
    };
    return labels.value(code, QStringLiteral("Не удалось выполнить действие с документом. Код: ") + code);
}

} // namespace brevanta
