#pragma once

#include "app/common/clock.h"
#include "app/integrations/local_service_client.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace brevanta {

// The client of this user's separate-browser service, which runs a browser profile of its own
// for the agent: its policy of allowed sites, its tabs and the navigations of unknown outcome.
// `directory` is "browser" in the data directory; the service writes its connection file there.
class BrowserLocalApi : public LocalServiceClient
{
public:
    static const QString notRunningText;
    static const QString badSettingText;
    static const QString tooLargeText;
    static const QString policyText;
    static const QString genericText;
    static constexpr qint64 largestReply = 262'144;
    static constexpr std::chrono::seconds headLimit{40};
    static constexpr qint64 largestStagedFile = 33'554'432;

    explicit BrowserLocalApi(QString directory, Clock &clock = Clock::system());

    // "POST /api/action" with `action` "browser." and the name, then `args`.
    QCoro::Task<JsonObject> action(QString name, JsonObject args = {}) const;

    // The bytes of a file the service wrote and named, such as a screenshot: only a regular file
    // inside the service's folder, reached without a symbolic link, and at most 32 MiB. A
    // relative path is taken inside the folder. A path outside it fails with a text that says so.
    QByteArray readStaged(const QString &path) const;

    // The user text of a service error code ("null" when the reply had none).
    static QString errorText(const QString &code);
};

} // namespace brevanta
