/*
 * Puts together the studio window: a themed frame around either the first-start setup or the home,
 * depending on whether a startup store was given. The setup gets two callbacks, each of which
 * builds a temporary CoachApp from a copied Parts; one tests and stores completion, the other
 * builds the home over the link handed to it. Parts holds references and pointers, so the
 * controller, course, progress and clock have to outlive the window.
 */
#include "app/shell/coach_app.h"

#include "app/common/failures.h"
#include "app/course/kelvaro_app.h"
#include "app/design/appearance/appearance_app.h"
#include "app/design/appearance/appearance_skin.h"
#include "app/design/kit/page_stack.h"
#include "app/design/kit/screen_fit.h"
#include "app/host/kelvaro_controller.h"
#include "app/host/profile_ownership.h"
#include "app/network/network_link.h"
#include "app/studio/first_start/desktop_setup_session.h"
#include "app/studio/first_start/desktop_startup_store.h"
#include "app/studio/home/coach_home.h"

#include <QFileInfo>

namespace brevanta {

CoachApp::CoachApp(Parts parts)
    : m_parts(std::move(parts))
{
}

AppearanceApp *CoachApp::build() const
{
    QWidget *shown = nullptr;
    if (m_parts.startupStore) {
        // The setup outlives this call: it keeps what it needs by value.
        const Parts parts = m_parts;
        shown = new DesktopSetupSession(
            parts.controller, [parts](NetworkLink &link) { return CoachApp(parts).complete(link); },
            [parts](std::unique_ptr<NetworkLink> link) { return CoachApp(parts).home(std::move(link)); }, nullptr,
            parts.clock, parts.environment);
    } else {
        shown = home(nullptr);
    }
    auto *frame = new AppearanceApp(m_parts.appearance, new PageStack(shown), studioTheme(), title);
    // Its pages would otherwise open the window at their smallest, a corner of the screen.
    fitWindowToScreen(*frame, QSize(1280, 800));
    return frame;
}

QWidget *CoachApp::home(std::unique_ptr<NetworkLink> link) const
{
    auto *home = new CoachHome(m_parts.controller, std::move(link), m_parts.clock, {}, m_parts.environment);
    // The trainer lambda can run long after this CoachApp is gone, so it captures the addresses of
    // the objects and not m_parts.
    const Course *course = &m_parts.course;
    ProgressController *progress = &m_parts.progress;
    AppearanceController *appearance = m_parts.appearance;
    home->setTrainer([course, progress, appearance]() -> QWidget * { return new KelvaroApp(*course, *progress, appearance); });
    return home;
}

QCoro::Task<> CoachApp::complete(NetworkLink &link) const
{
    // The setup calls this on a root made for the call: nothing of it is read after the first wait.
    KelvaroController &controller = m_parts.controller;
    const DesktopStartupStore *store = m_parts.startupStore;
    if (!store)
        throw Failure(QStringLiteral("Изменился режим запуска"));
    if (!controller.state().connected || !controller.state().authenticated)
        throw Failure(QStringLiteral("Сначала подключите AI"));
    QCoro::Task<> preparing = controller.prepareInitialConversation();
    co_await std::move(preparing);
    // Read after the wait, so a choice changed while the conversation was being prepared is
    // noticed; the same holds for the link test below.
    const std::optional<DesktopStartupChoice> stored = store->read();
    if (!stored || stored->control)
        throw Failure(QStringLiteral("Изменился режим запуска"));
    if (!link.signedIn() || !link.trusted() || !link.connected())
        throw Failure(QStringLiteral("Сначала подключите устройство к своей сети"));
    // As at first run: under the setup lock a save that was cut short no longer blocks this one.
    const std::unique_ptr<ProfileOwnership> setupLock =
        ProfileOwnership::acquire(QFileInfo(store->file()).absolutePath() + QStringLiteral("/setup-entry"));
    // setupLock stays held until the coroutine ends, so the discard and the save both run under
    // it.
    store->discardUnfinishedSave();
    // fullAccess is carried over from the stored choice; leaving it out would reset it to its
    // default.
    store->save(DesktopStartupChoice{.control = false, .activationComplete = true, .fullAccess = stored->fullAccess});
}

AppearanceTheme studioTheme()
{
    // The scheme is finished before materialTheme builds from it; the fields set on the theme
    // afterwards override what that call gave.
    AppearanceScheme scheme = inkSeededScheme();
    scheme.primary = DefaultLook::ink;
    scheme.onPrimary = DefaultLook::white;
    scheme.surface = scheme.surfaceContainerLowest = scheme.surfaceBright = DefaultLook::white;
    scheme.onSurface = DefaultLook::ink;
    AppearanceTheme theme = materialTheme(scheme, courseSansFamily);
    theme.windowBackground = DefaultLook::background;
    theme.text = DefaultLook::ink;
    theme.filledButtonPaddingX = 20;
    theme.filledButtonPaddingY = 18;
    theme.filledButtonRadius = 12;
    theme.bodyLineHeightPercent = 150;
    return theme;
}

} // namespace brevanta
