#pragma once

#include "app/design/appearance/appearance_controller.h"
#include "app/design/appearance/appearance_theme.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace brevanta {

// The frame every top-level window of the application is built in: it shows the home screen
// under the title and lays the theme of its controller's palette (or the base theme when none is
// applied) on everything inside, again each time the controller notifies. Without a controller
// it makes an in-memory one of its own, which lives and dies with the frame.
class AppearanceApp : public QWidget
{
    Q_OBJECT

public:
    AppearanceApp(AppearanceController *controller, QWidget *home, std::optional<AppearanceTheme> base,
                  const QString &title, QWidget *parent = nullptr);
    ~AppearanceApp() override;

    AppearanceController *controller() const { return m_controller; }
    QWidget *home() const { return m_home; }
    // The theme in force.
    const AppearanceTheme &theme() const { return m_theme; }

    // Follows another controller, or a new in-memory one when none is given; an in-memory
    // controller of its own is disposed first.
    void setController(AppearanceController *controller);

    // The nearest frame at or above `widget`, or null.
    static AppearanceApp *of(const QWidget *widget);

private:
    void follow(AppearanceController *controller);
    void applyTheme();

    std::unique_ptr<AppearanceController> m_own;
    QPointer<AppearanceController> m_controller;
    QMetaObject::Connection m_following;
    QWidget *m_home;
    std::optional<AppearanceTheme> m_base;
    AppearanceTheme m_theme;
};

// How screens find the controller of the frame they are shown in. Callers that draw from the
// palette connect to its changed() signal.
struct AppearanceScope
{
    static AppearanceController *maybeOf(const QWidget *context);
};

} // namespace brevanta
