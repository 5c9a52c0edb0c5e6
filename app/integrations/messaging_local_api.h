#pragma once

#include "app/common/clock.h"
#include "app/integrations/local_service_client.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace brevanta {

// The client of this user's local messaging service, which holds the Telegram and WhatsApp
// sessions, the permissions, the recipient lists and the outbox. `directory` is "messaging" in
// the data directory; the service writes its connection file there.
class MessagingLocalApi : public LocalServiceClient
{
public:
    static const QString notRunningText;
    static const QString badSettingText;
    static const QString tooLargeText;
    static const QString notInstalledText;
    static constexpr qint64 largestReply = 2'097'152;
    static constexpr std::chrono::seconds headLimit{70};

    explicit MessagingLocalApi(QString directory, Clock &clock = Clock::system());

    // Asks the user's systemd manager to start the service; fails when the unit is missing.
    QCoro::Task<> start() const;

    // The user text of a service error code.
    static QString errorText(const QString &code);
};

} // namespace brevanta
