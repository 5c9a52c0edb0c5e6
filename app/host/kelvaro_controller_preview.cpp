/*
 * Serves the selected project's web page on a local port. startPreview needs a project with an
 * index.html, reuses a running server or opens one on the project's saved port, and returns its
 * address. The port is stored with the project so that the address survives restarts, and with it
 * the browser's data, which is kept per address and port.
 */
#include "app/host/kelvaro_controller.h"

#include "app/common/failures.h"
#include "app/common/toolkit_errors.h"
#include "app/host/preview_server.h"

#include <QFileInfo>
#include <QPointer>

namespace brevanta {

namespace {

// A saved port outside the port range (a damaged file) counts as none.
quint16 savedPort(const std::optional<std::int64_t> &port)
{
    // The range is checked before the cast because quint16 wraps: 70000 would turn into port 4464.
    return port && *port > 0 && *port <= 65535 ? quint16(*port) : 0;
}

} // namespace

std::optional<QString> KelvaroController::previewUrl() const
{
    if (!previewServer)
        return std::nullopt;
    return QStringLiteral("http://127.0.0.1:%1/").arg(previewServer->port());
}

void KelvaroController::closePreview()
{
    previewServer.reset();
    previewListening = false;
}

QCoro::Task<QString> KelvaroController::startPreview()
{
    KelvaroProject *selected = project();
    if (!selected)
        throw ValidationFailure(QStringLiteral("Сначала создайте проект"));
    if (!QFileInfo::exists(projectDirectory() + QStringLiteral("/index.html")))
        throw ValidationFailure(QStringLiteral("В проекте ещё нет index.html. Попросите Codex создать веб-приложение."));
    QPointer<KelvaroController> self(this);
    // With a server already running, nothing is opened or saved and the call returns the current
    // address.
    if (!previewServer) {
        // Each request serves the project selected when it arrives.
        auto server = std::make_unique<PreviewServer>([this]() -> std::optional<QString> {
            return project() ? std::optional<QString>(projectDirectory()) : std::nullopt;
        });
        if (!server->listen(savedPort(selected->previewPort))) {
            if (server->error() == QAbstractSocket::AddressInUseError)
                throw ValidationFailure(QStringLiteral("Адрес проекта занят. Закройте другую копию Kelvaro и повторите. "
                                                       "Адрес не меняем, чтобы сохранить доступ к данным браузера."));
            throw Failure(QStringLiteral("Не удалось открыть адрес проекта: %1").arg(socketErrorText(server->error())));
        }
        // Kept once it listens; a server that failed above is destroyed with the local variable,
        // and the next call tries afresh.
        previewServer = std::move(server);
        // Stored before the await, since `selected` may no longer be valid after other operations
        // have run.
        selected->previewPort = previewServer->port();
        co_await save();
    }
    // A project switch during the save closed the server again; its address is then none.
    if (!self || !previewServer)
        co_return QString();
    previewListening = true;
    notifyListeners();
    co_return *previewUrl();
}

} // namespace brevanta
