#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "app/common/failures.h"
#include "app/common/json.h"
#include "app/design/appearance/appearance_controller.h"
#include "app/host/environment_file.h"
#include "app/host/native_turn_guard.h"
#include "app/network/accepted_jobs.h"
#include "app/studio/first_start/desktop_startup_store.h"
#include "tests/fuzz/app/fuzz_support.h"
#include "tests/support/app/run_task.h"

namespace {

using brevanta::fuzz::check;

void place(const QString &name, const QByteArray &bytes)
{
    QFile file(brevanta::fuzz::runDirectory() + QLatin1Char('/') + name);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
}

// The agent turn journal: a pending turn read from it can be cleared with its own ids, and the
// journal then reads as idle.
void checkTurnJournal(const QByteArray &bytes)
{
    place(QString::fromLatin1(brevanta::NativeTurnGuard::fileName), bytes);
    std::optional<brevanta::NativeTurnGuard> guard;
    try {
        guard.emplace(brevanta::fuzz::runDirectory());
    } catch (const brevanta::Failure &) {
        return;
    }
    if (!guard->pending())
        return;
    const brevanta::Json &record = *guard->record();
    const brevanta::Json turn = record.value("turn_id", brevanta::Json());
    if (!turn.is_null() && !turn.is_string())
        return;
    guard->complete(QString::fromStdString(record.at("thread_id").get<std::string>()),
                    turn.is_null() ? std::nullopt : std::optional(QString::fromStdString(turn.get<std::string>())));
    check(!guard->pending() && !brevanta::NativeTurnGuard(brevanta::fuzz::runDirectory()).pending());
}

// The start-up choice: what is read is saved the same way and reads back the same.
void checkStartupChoice(const QByteArray &bytes)
{
    place(QStringLiteral("desktop-startup.json"), bytes);
    const brevanta::DesktopStartupStore store(brevanta::fuzz::runDirectory());
    std::optional<brevanta::DesktopStartupChoice> choice;
    try {
        choice = store.read();
    } catch (const brevanta::Failure &) {
        return;
    }
    check(choice.has_value());
    store.save(*choice);
    check(store.read() == choice);
}

// The appearance file: a theme read from it is stored again and read back the same; anything
// else leaves the default look.
void checkAppearance(const QByteArray &bytes)
{
    place(QStringLiteral("appearance-v1.json"), bytes);
    brevanta::AppearanceController appearance(brevanta::fuzz::runDirectory());
    appearance.load();
    const std::optional<QString> theme = appearance.theme();
    if (!theme)
        return;
    check(brevanta::isAppearancePaletteId(*theme));
    brevanta::test::runTask(appearance.apply(*theme));
    brevanta::AppearanceController again(brevanta::fuzz::runDirectory());
    again.load();
    check(again.theme() == theme);
}

// The projects file: what is read is written the same way, and that text reads back to itself.
void checkEnvironment(const QByteArray &bytes)
{
    brevanta::EnvironmentFile read;
    try {
        brevanta::readEnvironment(bytes, read);
    } catch (const brevanta::ValidationFailure &) {
        return;
    }
    const std::string written = read.text();
    brevanta::EnvironmentFile again;
    brevanta::readEnvironment(QByteArray::fromStdString(written), again);
    check(again.text() == written && again.projectRoots == read.projectRoots && again.selectedId == read.selectedId);
}

// The journal of accepted remote jobs: the ids read are written again and read back the same.
void checkAcceptedJobs(const QByteArray &bytes)
{
    QStringList jobs;
    try {
        jobs = brevanta::readAcceptedJobs(bytes);
    } catch (const brevanta::ValidationFailure &) {
        return;
    }
    check(jobs.removeDuplicates() == 0);
    check(brevanta::readAcceptedJobs(brevanta::acceptedJobsText(jobs)) == jobs);
}

} // namespace

// The first byte picks the file the rest is read as.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    switch (data[0] % 5) {
    case 0:
        checkTurnJournal(bytes);
        break;
    case 1:
        checkStartupChoice(bytes);
        break;
    case 2:
        checkAppearance(bytes);
        break;
    case 3:
        checkEnvironment(bytes);
        break;
    default:
        checkAcceptedJobs(bytes);
    }
    return 0;
}
