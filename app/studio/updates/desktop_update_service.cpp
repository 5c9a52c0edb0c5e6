#include "app/studio/updates/desktop_update_service.h"

#include "app/common/child_program.h"
#include "app/common/crypto.h"
#include "app/common/failures.h"
#include "app/common/http_exchange.h"
#include "app/common/json_members.h"
#include "app/common/off_loop.h"
#include "app/common/private_files.h"
#include "app/common/programs.h"
#include "app/common/toolkit_errors.h"
#include "app/host/desktop_version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTimeZone>

using namespace std::chrono_literals;

namespace brevanta {

namespace {

constexpr qint64 manifestCap = 2'097'152;
constexpr qint64 resultFileCap = 1 << 20;

// An install handover is being prepared, by any service of this process.
bool installing = false;

const QStringList updateScripts{QStringLiteral("apply_linux.py"), QStringLiteral("guarded_desktop_update.py"),
                                QStringLiteral("update_idle.py"), QStringLiteral("update_transaction.py"),
                                QStringLiteral("apply_windows.ps1")};

QString strictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        throw ValidationFailure(QStringLiteral("Манифест обновления не в UTF-8"));
    return text;
}

Json readJsonObject(const QString &path)
{
    const QByteArray bytes = readRegularFile(path, resultFileCap);
    Json value = parseJson(bytes, std::size_t(bytes.size()));
    if (!value.is_object())
        throw Failure(QStringLiteral("Файл %1 не является объектом JSON").arg(path));
    return value;
}

void copyScript(const QString &from, const QString &to)
{
    // Byte for byte, with no wait between reading and writing that another copy could slip into.
    QFile source(from);
    QFile copy(to);
    if (!source.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly | QIODevice::NewOnly)
        || copy.write(source.readAll()) != source.size() || !copy.flush())
        throw Failure(QStringLiteral("Не удалось подготовить сценарий обновления %1").arg(QFileInfo(from).fileName()));
}

void writeInPlace(const QString &path, const Json &value)
{
    QFile file(path);
    const QByteArray bytes = QByteArray::fromStdString(plainJson(value));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        throw Failure(QStringLiteral("Не удалось записать %1").arg(path));
}

// The apply step never ran, so nothing was stopped: a settled result lets the next install go.
void recordFailedStart(const QString &result)
{
    if (!pathExists(result))
        writeStateFile(result, QByteArray::fromStdString(plainJson(Json{{"state", "failed_before_stop"}})), QStringLiteral(".tmp"));
}

// The apply step as a transient user service, so that it outlives the application it replaces.
ProgramCall applyStep(const QString &folder, const QString &request, const QString &unit)
{
    return ProgramCall{Programs::path(QStringLiteral("systemd-run")),
                       {QStringLiteral("--user"), QStringLiteral("--collect"), QStringLiteral("--unit=") + unit,
                        Programs::path(QStringLiteral("python3")), folder + QStringLiteral("/apply_linux.py"),
                        QStringLiteral("--request"), request, QStringLiteral("--unit"), unit}};
}

} // namespace

QUrl desktopUpdateBase()
{
    return QUrl(QStringLiteral("https://%1/kelvaro/").arg(QStringLiteral(BREVANTA_UPDATE_HOST)));
}

bool desktopUpdateBlocksAnother(const std::optional<Json> &result)
{
    if (!result)
        return true;
    static const QStringList settled{QStringLiteral("verified_after_updater_exit"), QStringLiteral("installed_window_alive"),
                                     QStringLiteral("rolled_back"), QStringLiteral("failed_original_retained"),
                                     QStringLiteral("failed_before_stop")};
    const std::optional<QString> state = jsonMemberAs<QString>(*result, "state");
    return !state || !settled.contains(*state);
}

DesktopUpdateService::DesktopUpdateService(Setup setup)
    : m_setup(std::move(setup))
{
}

QString DesktopUpdateService::cache() const
{
    return QFileInfo(QDir::cleanPath(m_setup.profile)).absolutePath() + QStringLiteral("/desktop-updates");
}

QCoro::Task<std::unique_ptr<HttpExchange>> DesktopUpdateService::get(Clock &clock, QUrl address)
{
    auto exchange = std::make_unique<HttpExchange>(clock, HttpExchange::request(address), QByteArrayLiteral("GET"));
    QCoro::Task<> sending = exchange->sent(15s);
    co_await std::move(sending);
    QCoro::Task<> answering = exchange->head(20s);
    co_await std::move(answering);
    co_return exchange;
}

QCoro::Task<std::optional<DesktopRelease>> DesktopUpdateService::check()
{
    // The card may go, and this service with it, while the server answers.
    const Setup setup = m_setup;
    const QUrl latest = setup.base.resolved(QUrl(QStringLiteral("api/desktop-updates/linux/%1/latest.json").arg(setup.role)));
    QCoro::Task<std::unique_ptr<HttpExchange>> getting = get(*setup.clock, latest);
    const std::unique_ptr<HttpExchange> exchange = co_await std::move(getting);
    if (exchange->status() == 404)
        co_return std::nullopt;
    if (exchange->status() != 200)
        throw Failure(QStringLiteral("Сервер обновлений недоступен"));
    QByteArray body;
    for (;;) {
        QCoro::Task<QByteArray> reading = exchange->nextChunk(20s);
        const QByteArray chunk = co_await std::move(reading);
        if (chunk.isEmpty())
            break;
        body += chunk;
        if (body.size() > manifestCap)
            throw ValidationFailure(QStringLiteral("Неверный манифест"));
    }
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(setup.clock->wallMs(), QTimeZone::utc());
    co_return verifyDesktopRelease(strictUtf8(body), setup.base, now, setup.role, setup.publisherKey);
}

QCoro::Task<QString> DesktopUpdateService::download(DesktopRelease release, std::function<void(double)> progress)
{
    if (!QDir().mkpath(cache()))
        throw Failure(QStringLiteral("Не удалось создать папку обновлений %1").arg(cache()));
    const QString target = cache() + QLatin1Char('/') + release.sha() + QStringLiteral(".zip");
    // Taken now: the card, and this service with it, may go while the cached archive is proven.
    Clock &clock = *m_setup.clock;
    if (QFileInfo::exists(target)) {
        QCoro::Task<bool> proving = validArchive(target, release);
        if (co_await std::move(proving))
            co_return target;
    }
    const QString partial = target + QStringLiteral(".partial");
    std::exception_ptr failure;
    try {
        QCoro::Task<std::unique_ptr<HttpExchange>> getting = get(clock, release.url());
        const std::unique_ptr<HttpExchange> exchange = co_await std::move(getting);
        if (exchange->status() != 200)
            throw Failure(QStringLiteral("Не удалось скачать обновление"));
        QCoro::Task<QString> receiving = receive(*exchange, release, partial, std::move(progress));
        co_return co_await std::move(receiving);
    } catch (...) {
        failure = std::current_exception();
    }
    QFile::remove(partial);
    std::rethrow_exception(failure);
}

QCoro::Task<QString> DesktopUpdateService::receive(HttpExchange &exchange, DesktopRelease release, QString partial,
                                                   std::function<void(double)> progress)
{
    {
        QFile file(partial);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw Failure(QStringLiteral("Не удалось записать обновление: %1").arg(fileErrorText(file)));
        qint64 received = 0;
        for (;;) {
            QCoro::Task<QByteArray> reading = exchange.nextChunk(30s);
            const QByteArray chunk = co_await std::move(reading);
            if (chunk.isEmpty())
                break;
            received += chunk.size();
            if (received > release.size())
                throw ValidationFailure(QStringLiteral("Размер обновления не совпадает"));
            if (file.write(chunk) != chunk.size())
                throw Failure(QStringLiteral("Не удалось записать обновление: %1").arg(fileErrorText(file)));
            if (progress)
                progress(double(received) / double(release.size()));
        }
        if (!file.flush())
            throw Failure(QStringLiteral("Не удалось записать обновление: %1").arg(fileErrorText(file)));
    }
    QCoro::Task<bool> proving = validArchive(partial, release);
    if (!co_await std::move(proving))
        throw ValidationFailure(QStringLiteral("Файл обновления повреждён"));
    const QString target = partial.chopped(int(QStringLiteral(".partial").size()));
    // A cached archive that failed its proof gives way to the one just proven.
    QFile::remove(target);
    if (!QFile::rename(partial, target))
        throw Failure(QStringLiteral("Не удалось сохранить обновление %1").arg(target));
    co_return target;
}

QCoro::Task<bool> DesktopUpdateService::validArchive(QString file, DesktopRelease release)
{
    if (QFileInfo(file).size() != release.size())
        co_return false;
    QCoro::Task<QString> hashing = runOffLoop([file] {
        QFile archive(file);
        if (!archive.open(QIODevice::ReadOnly))
            throw Failure(QStringLiteral("Не удалось прочитать обновление: %1").arg(fileErrorText(archive)));
        return sha256Hex(archive);
    });
    const QString digest = co_await std::move(hashing);
    co_return digest == release.sha();
}

std::optional<Json> DesktopUpdateService::lastResult() const
{
    std::optional<DesktopHandoverResult> handover = lastHandover();
    return handover ? std::optional<Json>(std::move(handover->result)) : std::nullopt;
}

std::optional<DesktopHandoverResult> DesktopUpdateService::lastHandover() const
{
    const Json active = readJsonObject(cache() + QStringLiteral("/active.json"));
    const std::optional<QString> result = jsonMemberAs<QString>(active, "result");
    if (!result)
        throw Failure(QStringLiteral("В active.json нет пути к результату обновления"));
    if (!pathExists(*result))
        return std::nullopt;
    return DesktopHandoverResult{*result, readJsonObject(*result)};
}

QCoro::Task<> DesktopUpdateService::install(DesktopRelease release, QString archive)
{
    if (installing)
        throw ValidationFailure(QStringLiteral("Обновление уже подготавливается."));
    installing = true;
    struct Clear
    {
        ~Clear() { installing = false; }
    } clear;
    if (pathExists(cache() + QStringLiteral("/active.json")) && desktopUpdateBlocksAnother(lastResult()))
        throw ValidationFailure(QStringLiteral("Обновление уже ожидает завершения или требует проверки. Повтор не запущен."));
    QCoro::Task<> handing = handOver(std::move(release), std::move(archive));
    co_await std::move(handing);
}

QCoro::Task<> DesktopUpdateService::handOver(DesktopRelease release, QString archive)
{
    const std::weak_ptr<bool> alive = m_alive;
    QCoro::Task<bool> proving = validArchive(archive, release);
    const bool proven = co_await std::move(proving);
    // A card closed while the archive was hashed hands nothing over.
    if (alive.expired())
        co_return;
    if (!proven)
        throw ValidationFailure(QStringLiteral("Повторная проверка пакета не прошла"));
    const std::optional<std::int64_t> expires = jsonMemberAs<std::int64_t>(release.payload(), "expires");
    if (!expires || m_setup.clock->wallMs() / 1000 >= *expires)
        throw ValidationFailure(QStringLiteral("Публикация истекла. Повторите проверку."));

    const QString folder = cache() + QStringLiteral("/install-") + QString::number(m_setup.clock->wallMs() * 1000);
    if (!QDir().mkdir(folder))
        throw Failure(QStringLiteral("Не удалось создать папку передачи обновления %1").arg(folder));
    for (const QString &script : updateScripts)
        copyScript(m_setup.scripts + QLatin1Char('/') + script, folder + QLatin1Char('/') + script);
    const QString request = folder + QStringLiteral("/request.json");
    writeInPlace(request, Json{{"release", release.payload()},
                               {"archive", QFileInfo(archive).absoluteFilePath()},
                               {"target", m_setup.target},
                               {"profile", QFileInfo(m_setup.profile).absoluteFilePath()},
                               {"pid", m_setup.pid},
                               {"old_version", publishedDesktopVersion().toStdString()},
                               {"host_wait_for_exit", false}});

    // Named before the start, so that a crash right after it cannot lose the handover.
    const QString result = folder + QStringLiteral("/result.json");
    writeStateFile(cache() + QStringLiteral("/active.json"),
                   QByteArray::fromStdString(plainJson(Json{{"result", result.toStdString()}})), QStringLiteral(".tmp"));
    const QString unit = QStringLiteral("kelvaro-update-") + QString::number(m_setup.clock->wallMs() * 1000);
    std::exception_ptr failure;
    try {
        QCoro::Task<ProgramOutcome> running = runProgram(applyStep(folder, request, unit));
        const ProgramOutcome started = co_await std::move(running);
        if (started.crashed || started.exitCode != 0)
            throw Failure(QStringLiteral("Не удалось запустить отдельную службу обновления"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        recordFailedStart(result);
        std::rethrow_exception(failure);
    }
}

} // namespace brevanta
