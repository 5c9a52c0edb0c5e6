#pragma once

#include <QString>

#include <optional>

namespace brevanta {

// The trimmed UTF-8 text of a small system file (under /sys or /proc, or a test's fixture root),
// or nothing when the file system refuses it (missing, no permission, not a file). Bytes that
// are not UTF-8 fail with a ValidationFailure.
std::optional<QString> readSystemText(const QString &path);

// The decimal integer that is the whole text, else nothing.
std::optional<qint64> decimalInteger(const QString &text);

} // namespace brevanta
