/*
 * Keeps the id of the chosen palette and its copy on disk. apply() checks the id, writes the file,
 * then changes the theme and emits changed(), in that order, so a failed write leaves both the
 * theme and its listeners untouched. load() emits nothing, so whoever already follows the
 * controller does not hear of the theme it reads. An empty m_file marks the in-memory form, and
 * both load() and apply() skip the disk for it.
 */
#include "app/design/appearance/appearance_controller.h"

#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/common/private_files.h"
#include "app/design/appearance/appearance_palettes.h"

#include <QCoreApplication>
#include <QDir>

#include <chrono>

namespace brevanta {

namespace {

// Process id and time keep two processes that write at once off each other's temporary file.
QString temporarySuffix()
{
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return QStringLiteral(".%1.%2.tmp").arg(QCoreApplication::applicationPid()).arg(micros);
}

} // namespace

AppearanceController::AppearanceController(const QString &dataDirectory)
    : m_dataDirectory(dataDirectory)
    , m_file(dataDirectory + QStringLiteral("/appearance-v1.json"))
{
}

std::unique_ptr<AppearanceController> AppearanceController::memory()
{
    // std::make_unique cannot reach the private default constructor, hence the plain new.
    return std::unique_ptr<AppearanceController>(new AppearanceController);
}

const AppearancePalette *AppearanceController::palette() const
{
    return m_theme ? appearancePalette(*m_theme) : nullptr;
}

void AppearanceController::load()
{
    if (m_file.isEmpty())
        return;
    try {
        const Json content = parseJson(readRegularFile(m_file, fileLimit), std::size_t(fileLimit));
        const auto schema = jsonField<std::int64_t>(content, "schema");
        const auto theme = jsonField<QString>(content, "theme");
        // A file with another schema number or an unknown id is passed over like a missing one,
        // leaving m_theme as it was.
        if (schema.present() && schema.value == 1 && theme.present() && isAppearancePaletteId(theme.value))
            m_theme = theme.value;
    } catch (const Failure &) {
        // File-system and format failures leave the default look.
    }
}

QCoro::Task<> AppearanceController::apply(const QString &id)
{
    // Checked before m_disposed, so an unknown id fails even after dispose(). Being thrown inside
    // a coroutine, the failure reaches the caller when the task is awaited.
    if (!isAppearancePaletteId(id))
        throw Failure(QStringLiteral("Неизвестная тема"));
    if (m_disposed)
        co_return;
    if (!m_file.isEmpty())
        store(id);
    m_theme = id;
    emit changed();
}

void AppearanceController::store(const QString &id)
{
    if (!QDir().mkpath(m_dataDirectory))
        throw FileFailure(FileFailure::Kind::System, QStringLiteral("Не удалось создать папку %1").arg(m_dataDirectory));
    writeStateFile(m_file, QByteArray::fromStdString(plainJson(Json{{"schema", 1}, {"theme", id}})), temporarySuffix());
}

void AppearanceController::dispose()
{
    m_disposed = true;
    // Drops the listeners of changed() only; other connections to this object stay.
    disconnect(this, &AppearanceController::changed, nullptr, nullptr);
}

} // namespace brevanta
