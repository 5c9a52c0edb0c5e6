#pragma once

#include "app/common/clock.h"
#include "app/design/appearance/appearance_theme.h"

#include <QProcessEnvironment>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class QWidget;

namespace brevanta {

class AppearanceApp;
class AppearanceController;
class Course;
class DesktopStartupStore;
class KelvaroController;
class NetworkLink;
class ProgressController;

// The studio's window: its base theme and title over either the first-start setup (while a
// startup store is given, that is while activation is pending) or the studio home. It also gives
// the setup its completion test and the home it hands its link to.
class CoachApp
{
public:
    static inline const QString title = QStringLiteral("Kelvaro · ваши идеи с Codex");

    struct Parts
    {
        KelvaroController &controller;
        const Course &course;
        ProgressController &progress;
        AppearanceController *appearance = nullptr;
        // Given only while the first-start activation is pending.
        const DesktopStartupStore *startupStore = nullptr;
        Clock &clock = Clock::system();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    };

    explicit CoachApp(Parts parts);

    // The frame with the setup or the home; the caller shows it.
    AppearanceApp *build() const;
    // The home over `link` (null: the home makes its own), inside no page stack.
    QWidget *home(std::unique_ptr<NetworkLink> link) const;
    // The completion test of the first start: a connected, signed-in agent, the first
    // conversation, a stored choice still for the studio, a ready device; then it saves the choice
    // with activation complete under the setup lock. Each failure leaves the stored choice as it was.
    QCoro::Task<> complete(NetworkLink &link) const;

private:
    Parts m_parts;
};

// The studio's base theme: the scheme seeded with the ink colour, the ink itself as primary on white
// surfaces, the page colour behind, CourseSans throughout, body text at one and a half lines.
AppearanceTheme studioTheme();

} // namespace brevanta
