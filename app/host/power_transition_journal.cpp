#include "app/host/power_transition_journal.h"

#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/common/private_files.h"

#include <QFile>

#include <sys/stat.h>

namespace brevanta {

namespace {

constexpr qint64 powerJournalLimit = 1 << 20;

const QString unsafePowerJournal = QStringLiteral("Небезопасный журнал питания");

PowerTransitionJournal::State decodePowerJournal(const QByteArray &bytes)
{
    const Json content = parseJson(bytes, powerJournalLimit);
    const auto schema = jsonField<std::int64_t>(content, "schema");
    const auto pending = jsonField<bool>(content, "pending");
    if (!schema.present() || schema.value != 1 || !pending.present())
        return {QString::fromLatin1(PowerTransitionJournal::recoveryId), true};
    if (!pending.value)
        return {};
    const auto testId = jsonField<QString>(content, "test_id");
    return {testId.present() ? testId.value : QString::fromLatin1(PowerTransitionJournal::recoveryId), false};
}

} // namespace

PowerTransitionJournal::PowerTransitionJournal(const QString &directory)
    : m_file(directory + QLatin1Char('/') + QLatin1String(fileName))
{
}

bool PowerTransitionJournal::isSymbolicLink() const
{
    struct stat info {};
    return ::lstat(QFile::encodeName(m_file).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

PowerTransitionJournal::State PowerTransitionJournal::read() const
{
    if (isSymbolicLink())
        throw Failure(unsafePowerJournal);
    try {
        return decodePowerJournal(readRegularFile(m_file, powerJournalLimit));
    } catch (const FileFailure &failure) {
        if (failure.kind() == FileFailure::Kind::Missing)
            return {};
        if (failure.kind() == FileFailure::Kind::SymbolicLink)
            throw Failure(unsafePowerJournal);
    } catch (const Failure &) {
    }
    return {QString::fromLatin1(recoveryId), true};
}

void PowerTransitionJournal::writeOpen(const QString &testId) const
{
    write(QByteArray::fromStdString(plainJson(Json{{"schema", 1}, {"pending", true}, {"test_id", testId}})));
}

void PowerTransitionJournal::writeClosed() const
{
    write(QByteArray::fromStdString(plainJson(Json{{"schema", 1}, {"pending", false}})));
}

void PowerTransitionJournal::write(const QByteArray &content) const
{
    if (isSymbolicLink())
        throw Failure(unsafePowerJournal);
    try {
        writeStateFile(m_file, content, QStringLiteral(".tmp"));
    } catch (const FileFailure &failure) {
        if (failure.kind() == FileFailure::Kind::SymbolicLink)
            throw Failure(unsafePowerJournal);
        throw;
    }
}

} // namespace brevanta
