#pragma once

#include <QString>
#include <QWidget>

namespace brevanta {

// The page «Расход ИИ» framed for tools/screenshots, opened through its entry button beside a
// conversation title, over a relay double in this process that lets the account view usage.
// "usage-report" shows a report of 50 requests with a next page, "usage-table" the same scrolled
// down to its table of requests; "usage-denied" the page after the relay withdrew access. `dataDirectory` gets the showcase's profile.
QWidget *usageShowcase(const QString &scene, const QString &dataDirectory);

} // namespace brevanta
