#include "app/common/failures.h"

namespace brevanta {

Failure::Failure(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{
}

RelayFailure::RelayFailure(int status, QString detail)
    : Failure(std::move(detail))
    , m_status(status)
{
}

SecurityAdmissionFailure::SecurityAdmissionFailure(bool uncertain)
    : Failure(QStringLiteral("Команда не прошла защищённую проверку"))
    , m_uncertain(uncertain)
{
}

QString failureText(const std::exception &failure)
{
    if (const auto *known = dynamic_cast<const Failure *>(&failure))
        return known->message();
    return QString::fromLocal8Bit(failure.what());
}

QString failureDescription(const std::exception &failure)
{
    if (dynamic_cast<const StateRefusal *>(&failure))
        return QStringLiteral("Сейчас недоступно: ") + failureText(failure);
    if (dynamic_cast<const ValidationFailure *>(&failure))
        return QStringLiteral("Неверные данные: ") + failureText(failure);
    return failureText(failure);
}

} // namespace brevanta
