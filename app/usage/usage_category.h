#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace brevanta {

// Whether a request is "coding" or "household", decided from the user's own words and, failing
// them, from the project's files.

// "coding", "household" or nothing for one user text.
std::optional<QString> usageCategorySignal(const QString &text);
// The latest signal of `texts` (oldest first); without one, the category of `files`.
QString usageConversationOperation(const std::vector<QString> &texts, const QStringList &files);
// "coding" when a file has a source-code extension (ASCII letters in any case), else "household".
QString usageOperation(const QStringList &files);

} // namespace brevanta
