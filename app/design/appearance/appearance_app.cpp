#include "app/design/appearance/appearance_app.h"

#include "app/design/appearance/appearance_controller.h"
#include "app/design/appearance/appearance_style.h"
#include "app/design/kit/indicator_style.h"

#include <QApplication>
#include <QLocale>
#include <QVBoxLayout>

namespace brevanta {

AppearanceApp::AppearanceApp(AppearanceController *controller, QWidget *home, std::optional<AppearanceTheme> base,
                             const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_home(home)
    , m_base(std::move(base))
{
    // Without it, the style sheet would pin a copy of the palette on every widget it polishes,
    // and a later theme's palette would no longer reach them.
    QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles);
    IndicatorStyle::install();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(home);
    // A size the screen asked for before it was framed is the window's size.
    if (home->testAttribute(Qt::WA_Resized))
        resize(home->size());
    setWindowTitle(title);
    setAutoFillBackground(true);
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    follow(controller);
}

AppearanceApp::~AppearanceApp()
{
    if (m_own)
        m_own->dispose();
}

void AppearanceApp::setController(AppearanceController *controller)
{
    if (m_own) {
        m_own->dispose();
        m_own.reset();
    }
    follow(controller);
}

void AppearanceApp::follow(AppearanceController *controller)
{
    disconnect(m_following);
    if (!controller) {
        m_own = AppearanceController::memory();
        controller = m_own.get();
    }
    m_controller = controller;
    m_following = connect(controller, &AppearanceController::changed, this, &AppearanceApp::applyTheme);
    applyTheme();
}

void AppearanceApp::applyTheme()
{
    const AppearancePalette *palette = m_controller ? m_controller->palette() : nullptr;
    if (palette)
        m_theme = appearanceTheme(*palette, m_base);
    else
        m_theme = m_base.value_or(materialTheme());
    // Off with the old rules, so that the widgets they coloured inherit the new palette, which
    // the new rules are then resolved against.
    setStyleSheet(QString());
    const QPalette colours = appearanceQPalette(m_theme);
    const QFont font = appearanceFont(m_theme);
    setPalette(colours);
    setFont(font);
    // Widgets made after the rules were set take their colours and family from the application,
    // not from this frame, and so do dialogs, which are windows of their own.
    QApplication::setPalette(colours);
    QApplication::setFont(font);
    setStyleSheet(appearanceStyleSheet(m_theme));
    // Painted parts ask for their colours when they paint.
    update();
}

AppearanceApp *AppearanceApp::of(const QWidget *widget)
{
    for (QWidget *current = const_cast<QWidget *>(widget); current; current = current->parentWidget()) {
        if (auto *frame = qobject_cast<AppearanceApp *>(current))
            return frame;
    }
    return nullptr;
}

AppearanceController *AppearanceScope::maybeOf(const QWidget *context)
{
    const AppearanceApp *frame = AppearanceApp::of(context);
    return frame ? frame->controller() : nullptr;
}

} // namespace brevanta
