#pragma once

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/studio/updates/desktop_release.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace brevanta {

class HttpExchange;

// The update server the build names, with the path "/kelvaro/".
QUrl desktopUpdateBase();

// Whether the last handover's result (null when there is none) still stands in the way of a new
// install: everything but a finished, rolled back or failed one does.
bool desktopUpdateBlocksAnother(const std::optional<Json> &result);

// What a handover's apply step wrote, and the file it wrote it to, which names the handover.
struct DesktopHandoverResult
{
    QString path;
    Json result;
};

// Finds a newer desktop release for this computer's role, downloads and proves its archive into
// the cache beside the profiles, and hands the installation over to the apply script run as a
// transient user service. The application never replaces its own files.
class DesktopUpdateService
{
public:
    struct Setup
    {
        // The controller's profile directory; the cache is "desktop-updates" beside it.
        QString profile;
        // "control" for a remote control's profile, else "host".
        QString role;
        Clock *clock = nullptr;
        QUrl base = desktopUpdateBase();
        QByteArray publisherKey = desktopPublisherKey().toByteArray();
        // The folder of the apply scripts shipped with the application.
        QString scripts;
        // The folder of the running executable, and its process id, for the apply script.
        QString target;
        qint64 pid = 0;
    };

    explicit DesktopUpdateService(Setup setup);
    virtual ~DesktopUpdateService() = default;

    QString cache() const;
    const QString &role() const { return m_setup.role; }

    // The verified release published for the role, or nothing when none is.
    virtual QCoro::Task<std::optional<DesktopRelease>> check();
    // The verified archive in the cache; `progress` hears the fraction received.
    virtual QCoro::Task<QString> download(DesktopRelease release, std::function<void(double)> progress);
    static QCoro::Task<bool> validArchive(QString file, DesktopRelease release);
    // Completes once the transient update service has started.
    virtual QCoro::Task<> install(DesktopRelease release, QString archive);
    // The result the newest handover's apply step wrote: nothing while it has written none.
    // Fails when no handover was made or its files cannot be read.
    std::optional<Json> lastResult() const;
    // The same with the path of its file.
    std::optional<DesktopHandoverResult> lastHandover() const;

private:
    // The one GET of check and download: no redirect, 15 s to connect, 20 s to the head.
    static QCoro::Task<std::unique_ptr<HttpExchange>> get(Clock &clock, QUrl address);
    static QCoro::Task<QString> receive(HttpExchange &exchange, DesktopRelease release, QString partial,
                                        std::function<void(double)> progress);
    QCoro::Task<> handOver(DesktopRelease release, QString archive);

    Setup m_setup;
    // Gone with the service: a step resumed after it was deleted stops there.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace brevanta
