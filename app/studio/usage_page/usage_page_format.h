#pragma once

#include "app/common/json.h"

#include <QString>

#include <array>

namespace brevanta {

// How the usage page writes the relay's values. Each takes whatever the reply holds and writes
// "—" (or the text named) for anything it cannot read, so a reply of the wrong shape still shows.

// A whole number as it is, any other number with one decimal, anything else "—"; null reads "—".
QString usageNumberText(const Json *value);
QString usageNumberText(const Json &object, std::string_view key);
// A count in number format and the form of its noun Russian takes after it; after a fraction the
// `few` form (1.5 токена), after "—" the `many` one.
QString usageCountText(const Json &object, std::string_view key, const QString &one, const QString &few,
                       const QString &many);
// "USD " and six decimals, anything else "—".
QString usageMoneyText(const Json *value);
// Unix milliseconds as local "dd.MM.yyyy hh:mm".
QString usageDateText(qint64 unixMs);
// A row's `started_at` (Unix seconds) as a local date, "—" when it is not a number.
QString usageStartedText(const Json *startedAt);
// The agent account of a row in words.
QString usageAccountText(const Json *account);
QString usageQualityText(const Json *quality);
QString usageStatusText(const Json *status);
// A user's `coverage_state` in words.
QString usageCoverageText(const Json *state);
QString usageOperationText(const Json *operation);
QString usageModelText(const Json *model);

inline constexpr int usageTableColumns = 14;
using UsageTableRow = std::array<QString, usageTableColumns>;

// The headings of the table of requests, and one row of it for an element of `items`.
const UsageTableRow &usageTableHeadings();
UsageTableRow usageTableRow(const Json &item);

} // namespace brevanta
