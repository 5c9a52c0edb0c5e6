#pragma once

#include "app/common/failures.h"
#include "app/studio/updates/desktop_update_service.h"

#include <functional>
#include <optional>

namespace brevanta::test {

// The update service with its network and handover replaced; the handover's result files stay real.
class ScriptedUpdates : public DesktopUpdateService
{
public:
    using DesktopUpdateService::DesktopUpdateService;

    QCoro::Task<std::optional<DesktopRelease>> check() override
    {
        if (refusal)
            throw ValidationFailure(*refusal);
        co_return published;
    }

    QCoro::Task<QString> download(DesktopRelease, std::function<void(double)> progress) override
    {
        for (double fraction : {0.0, 0.5, 1.0}) {
            progress(fraction);
            if (fraction == 0.5 && halfway)
                halfway();
        }
        co_return QStringLiteral("/cache/archive.zip");
    }

    QCoro::Task<> install(DesktopRelease, QString archive) override
    {
        installed = archive;
        if (installFailure)
            throw Failure(*installFailure);
        co_return;
    }

    std::optional<DesktopRelease> published;
    std::optional<QString> refusal;
    std::optional<QString> installFailure;
    // Runs halfway through a download.
    std::function<void()> halfway;
    QString installed;
};

} // namespace brevanta::test
