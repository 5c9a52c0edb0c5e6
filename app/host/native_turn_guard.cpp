#include "app/host/native_turn_guard.h"

#include "app/common/failures.h"
#include "app/common/private_files.h"

#include <QFile>

#include <sys/stat.h>

namespace brevanta {

namespace {

constexpr qint64 journalLimit = 1 << 20;

const QString unsafeText = QStringLiteral("Небезопасный журнал узла");

bool exists(const QString &path, bool &symbolicLink)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    symbolicLink = S_ISLNK(info.st_mode);
    return true;
}

// A pending record, or none for the idle form; anything else is a damaged journal.
std::optional<Json> decodeJournal(const QByteArray &bytes)
{
    const Json content = parseJson(bytes, journalLimit);
    const auto schema = jsonField<std::int64_t>(content, "schema");
    const auto pending = jsonField<bool>(content, "pending");
    if (!content.is_object() || !schema.present() || schema.value != 1 || !pending.present())
        throw Failure(QStringLiteral("Повреждён журнал восстановления узла"));
    if (!pending.value)
        return std::nullopt;
    if (!jsonField<std::string>(content, "thread_id").present())
        throw Failure(QStringLiteral("Повреждён журнал восстановления узла"));
    return content;
}

} // namespace

NativeTurnGuard::NativeTurnGuard(const QString &directory)
    : m_file(directory + QLatin1Char('/') + QLatin1String(fileName))
{
    bool symbolicLink = false;
    if (!exists(m_file, symbolicLink))
        return;
    if (symbolicLink)
        throw Failure(unsafeText);
    try {
        m_record = decodeJournal(readRegularFile(m_file, journalLimit));
    } catch (const FileFailure &failure) {
        if (failure.kind() == FileFailure::Kind::SymbolicLink)
            throw Failure(unsafeText);
        throw;
    }
}

void NativeTurnGuard::begin(const QString &threadId)
{
    if (m_record)
        throw StateRefusal(QStringLiteral(
            "Результат предыдущего задания неизвестен. Требуется сверка; автоматический повтор заблокирован."));
    Json record = {{"schema", 1}, {"pending", true}, {"thread_id", threadId}, {"turn_id", nullptr}};
    write(record);
    m_record = std::move(record);
}

void NativeTurnGuard::bind(const QString &threadId, const QString &turnId)
{
    if (!m_record || m_record->value("thread_id", Json()) != Json(threadId))
        return;
    const Json &bound = m_record->value("turn_id", Json());
    if (!bound.is_null() && bound != Json(turnId))
        return;
    Json record = *m_record;
    record["turn_id"] = turnId;
    write(record);
    m_record = std::move(record);
}

void NativeTurnGuard::complete(const QString &threadId, const std::optional<QString> &turnId)
{
    if (!m_record || m_record->value("thread_id", Json()) != Json(threadId))
        return;
    if (m_record->value("turn_id", Json()) != (turnId ? Json(*turnId) : Json()))
        return;
    write({{"schema", 1}, {"pending", false}});
    m_record.reset();
}

void NativeTurnGuard::write(const Json &content)
{
    bool symbolicLink = false;
    if (exists(m_file, symbolicLink) && symbolicLink)
        throw Failure(unsafeText);
    try {
        writeStateFile(m_file, QByteArray::fromStdString(plainJson(content)), QStringLiteral(".tmp"));
    } catch (const FileFailure &failure) {
        if (failure.kind() == FileFailure::Kind::SymbolicLink)
            throw Failure(unsafeText);
        throw;
    }
}

} // namespace brevanta
