#pragma once

#include "tests/support/app/local_service_double.h"

#include <QStringList>

namespace brevanta::test {

// A stand-in for the separate-browser service: a policy of exact https origins, up to eight tabs,
// the navigations of unknown outcome and their review, the page text and screenshots, as the
// settings page relies on them. Saving the policy closes every tab.
class BrowserServiceDouble : public LocalServiceDouble
{
    Q_OBJECT

public:
    static constexpr int tabLimit = 8;

    explicit BrowserServiceDouble(QString directory, QByteArray token = QByteArrayLiteral("browser-token"));

    bool enabled = false;
    QStringList origins;
    // Request ids of the navigations of unknown outcome.
    QStringList unknown;
    // Records with `tab_id` and `origin`.
    JsonArray tabs;
    // The `state` a granted navigation answers; anything but "completed" lists it as unknown.
    QString navigationState = QStringLiteral("completed");
    // Where a screenshot is written; empty: a file inside the service's folder.
    QString screenshotPath;

    // A tab on `origin` as a navigation would open it; its id.
    QString openTab(const QString &origin);

protected:
    Reply replyTo(const Request &request) override;

private:
    Reply act(const std::string &action, const Json &args);

    int m_counter = 0;
};

} // namespace brevanta::test
