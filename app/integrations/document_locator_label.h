#pragma once

#include <QString>

namespace brevanta {

// The Russian label of a document worker's block locator ("page:3:chars:10-24" reads
// "Страница 3 · символы 10-24"); a locator of no known form is shown as it stands.
QString documentLocatorLabel(const QString &locator);

} // namespace brevanta
