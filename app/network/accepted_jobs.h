#pragma once

#include <QByteArray>
#include <QStringList>

namespace brevanta {

// The job ids of a remote-accepted.json text, first accepted first, each once. Fails with a
// ValidationFailure when the text is not a JSON array of texts.
QStringList readAcceptedJobs(const QByteArray &journal);

// The remote-accepted.json text that holds `jobs`.
QByteArray acceptedJobsText(const QStringList &jobs);

} // namespace brevanta
