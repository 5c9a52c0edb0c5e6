/*
 * Checks single fields of a request body and refuses a bad one by throwing a ValidationFailure
 * that names it; a required field passes the optional field's type and length checks first.
 */
#include "local_relay/relay_fields.h"

#include "app/common/failures.h"

namespace brevanta::local_relay::relay_fields {

void refuse(const char *name, const QString &must)
{
    throw ValidationFailure(QStringLiteral("Поле «%1» %2").arg(QLatin1String(name), must));
}

QString optional(const Json &body, const char *name, qsizetype longest)
{
    const JsonField<QString> field = jsonField<QString>(body, name);
    if (field.absentOrNull())
        return {};
    // Absent and null have returned above, so a field not present here is of the wrong type. The
    // size counts UTF-16 units.
    if (!field.present() || field.value.size() > longest)
        refuse(name, QStringLiteral("должно быть текстом не длиннее %1 символов").arg(longest));
    return field.value;
}

QString required(const Json &body, const char *name, qsizetype longest)
{
    const QString text = optional(body, name, longest);
    if (text.isEmpty())
        refuse(name, QStringLiteral("обязательно"));
    return text;
}

void checkSize(const Json &value, const char *name, qsizetype longest)
{
    // Measures the serialized text, quotes included: the string abc takes 5 bytes.
    if (qsizetype(value.dump().size()) > longest)
        refuse(name, QStringLiteral("длиннее %1 байт").arg(longest));
}

} // namespace brevanta::local_relay::relay_fields
