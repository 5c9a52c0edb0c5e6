/*
 * Converts the journal of accepted job ids between JSON text and an ordered list. One bad entry
 * fails the whole journal.
 */
#include "app/network/accepted_jobs.h"

#include "app/common/failures.h"
#include "app/common/json.h"

namespace brevanta {

QStringList readAcceptedJobs(const QByteArray &journal)
{
    const QString damaged = QStringLiteral("Журнал принятых задач повреждён");
    // The limit is the text's own size, so no separate cap applies here.
    const Json read = parseJson(journal, std::size_t(journal.size()));
    if (!read.is_array())
        throw ValidationFailure(damaged);
    QStringList jobs;
    for (const Json &entry : read) {
        const std::optional<QString> id = jsonAs<QString>(entry);
        if (!id)
            throw ValidationFailure(damaged);
        // Keeps the first occurrence: ["a","b","a"] gives a, b.
        if (!jobs.contains(*id))
            jobs.append(*id);
    }
    return jobs;
}

QByteArray acceptedJobsText(const QStringList &jobs)
{
    Json journal = Json::array();
    for (const QString &id : jobs)
        journal.push_back(id);
    return QByteArray::fromStdString(plainJson(journal));
}

} // namespace brevanta
