#pragma once

#include "app/common/clock.h"

#include <QString>

namespace brevanta {

// A stop request for one background node, left by its supervisor as node-stop.json in the
// profile directory: taken only when addressed to this very process and fresh.
class NodeStopRequest
{
public:
    // The largest request file, and how old a request may be.
    static constexpr qint64 sizeLimit = 2048;
    static constexpr qint64 ageLimitMs = 60'000;

    NodeStopRequest(QString profileDirectory, QString instanceId, Clock &clock = Clock::system());

    // Takes a valid request for the instance: deletes the file and answers true. A request that
    // is too old, from the future, for another instance, malformed, too large or a symbolic link
    // stays where it is, and the answer is false.
    bool consume();

private:
    bool valid(const QString &path) const;

    QString m_profileDirectory;
    QString m_instanceId;
    Clock &m_clock;
};

} // namespace brevanta
