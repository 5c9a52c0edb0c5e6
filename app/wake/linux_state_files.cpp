/*
 * Reads small system files as text and parses whole-text integers, keeping a refused read (no
 * value) apart from undecodable content (an exception).
 */
#include "app/wake/linux_state_files.h"

#include "app/common/failures.h"
#include "app/common/private_files.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace brevanta {

namespace {

// A /sys attribute is at most a page; anything longer is no file of ours.
constexpr qint64 systemFileLimit = 65536;

} // namespace

std::optional<QString> readSystemText(const QString &path)
{
    QByteArray bytes;
    try {
        bytes = readRegularFile(path, systemFileLimit);
    } catch (const FileFailure &) {
        return std::nullopt;
    }
    // Stateless makes a sequence cut off at the end an error instead of input awaiting more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens on conversion to QString, so hasError() means something only after this
    // line.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw ValidationFailure(QStringLiteral("Системный файл содержит текст не в UTF-8: %1").arg(path));
    return text.trimmed();
}

std::optional<qint64> decimalInteger(const QString &text)
{
    // Stricter than toLongLong, which would also accept "+5" or " 5".
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("-?[0-9]+")));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool fits = false;
    const qint64 value = text.toLongLong(&fits, 10);
    // 9223372036854775808 passes the pattern but overflows, so it gives nothing.
    return fits ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace brevanta
