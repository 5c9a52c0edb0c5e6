// Shows the agent host's small widgets in an application frame, in the theme stored in
// KELVARO_DATA_DIR, for tools/screenshots: the program itself does not show them on their own.
//   brevanta_widget_showcase [filled|empty|speech-menu|speech-speaking|vscode-reader|vscode-chats|
//                             network-phone|network-desktop|network-password|network-chats|
//                             network-assistant|network-gallery|network-phone-gallery|
//                             network-updates|composer|studio-home|studio-drawer|studio-offline|
//                             studio-learning|studio-new-project|studio-chat-settings|
//                             devices-page|devices-sheet|devices-pairing|devices-pairing-enlarged|
//                             devices-local-access|usage-report|usage-table|usage-denied|
//                             resources-panel|resources-browser|resources-voice|
//                             resources-wake-card|resources-wake-page|resources-wake-amt|
//                             resources-wake-setup]
// "filled" (the default) shows a model list with a long name chosen and a quota read that failed
// after an old one; "empty" shows controls with no model and a card with no quota and no action.
// BREVANTA_SCREENSHOT and its companions work as in the program.

#include "app/common/clock.h"
#include "app/design/appearance/appearance_app.h"
#include "app/design/appearance/appearance_controller.h"
#include "app/design/appearance/appearance_font.h"
#include "app/design/appearance/appearance_skin.h"
#include "app/design/kit/design_components.h"
#include "app/host/model_controls.h"
#include "app/host/screenshot_request.h"
#include "app/studio/home/quota_card.h"
#include "composer_showcase.h"
#include "devices_showcase.h"
#include "home_showcase.h"
#include "network_showcase.h"
#include "phone_showcase.h"
#include "resources_showcase.h"
#include "speech_showcase.h"
#include "usage_showcase.h"
#include "vscode_showcase.h"

#include <QApplication>
#include <QScreen>
#include <QDateTime>
#include <QHBoxLayout>
#include <QProcessEnvironment>
#include <QScrollArea>
#include <QVBoxLayout>

namespace brevanta {
namespace {

// The defaults are themselves the "empty" scene: no models, nothing chosen, a quota object without
// entries and no refresh. filledScene() overrides all of them except `enabled`, which stays true
// in both.
struct Scene
{
    JsonArray models;
    std::optional<QString> model;
    std::optional<QString> effort;
    bool enabled = true;
    Json quota = Json::object();
    bool refreshable = false;
};

// One quota window. The length is in minutes, while the reset moment is in seconds since the
// epoch, so callers must not pass milliseconds here.
Json window(int usedPercent, int minutes, qint64 resetsAt)
{
    return {{"usedPercent", usedPercent}, {"windowDurationMins", minutes}, {"resetsAt", resetsAt}};
}

// Takes milliseconds, unlike window(): 0 gives "1970-01-01T00:00:00.000Z".
QString isoUtc(qint64 unixMs)
{
    return QDateTime::fromMSecsSinceEpoch(unixMs, Qt::UTC).toString(Qt::ISODateWithMs);
}

// Wraps each name in an object of its own: "medium" and "high" become
// [{"reasoningEffort":"medium"},{"reasoningEffort":"high"}]. Starting from an array keeps an empty
// list as [] and not null.
Json efforts(std::initializer_list<const char *> names)
{
    Json list = Json::array();
    for (const char *name : names)
        list.push_back({{"reasoningEffort", name}});
    return list;
}

Scene filledScene(qint64 nowMs)
{
    // Whole seconds for the reset times below; the time of the check keeps using nowMs.
    const qint64 now = nowMs / 1000;
    Scene scene;
    scene.models = {
        Json{{"model", "gpt-5.1-codex"}, {"displayName", "GPT-5.1 Codex"}, {"isDefault", true},
             {"defaultReasoningEffort", "medium"}, {"supportedReasoningEfforts", efforts({"low", "medium", "high", "xhigh"})}},
        Json{{"model", "gpt-5.1-codex-mini"}, {"displayName", "GPT-5.1 Codex Mini"},
             {"defaultReasoningEffort", "medium"}, {"supportedReasoningEfforts", efforts({"medium", "high"})}},
        Json{{"model", "research-preview"},
             {"displayName", "Исследовательская модель с очень длинным названием для долгих поручений"},
             {"supportedReasoningEfforts", efforts({"minimal", "max"})}},
        Json{{"model", "gpt-4-legacy"}, {"hidden", true}},
    };
    // The choice has to match the list above: this is the model with the long name, and "max" is
    // one of the two efforts it supports. It has no default effort, so the effort is given
    // explicitly.
    scene.model = QStringLiteral("research-preview");
    scene.effort = QStringLiteral("max");
    // Each reset falls inside its own window: 9000 seconds is two and a half hours of a 300-minute
    // window, 400000 seconds about 4.6 days of a 10080-minute one, which is a week. The second
    // bucket is used up, with 30 of its 90 minutes left, and the third has no windows. The error
    // stands beside figures checked five minutes ago, so old values and a failed read appear
    // together.
    scene.quota = {
        {"buckets", Json::array({{{"id", "codex"}, {"name", "Codex"}, {"primary", window(23, 300, now + 9000)},
                                  {"secondary", window(61, 10080, now + 400000)}},
                                 {{"id", "codex_mini"}, {"name", "GPT-5.1 Codex Mini"}, {"primary", window(100, 90, now + 1800)},
                                  {"secondary", nullptr}},
                                 {{"id", "review"}, {"name", "Проверка кода"}, {"primary", nullptr}, {"secondary", nullptr}}})},
        {"checked_at", isoUtc(nowMs - 5 * 60'000)},
        {"error", "Не удалось обновить лимиты Codex"}};
    scene.refreshable = true;
    return scene;
}

// The two widgets side by side, each taking the choices and refreshes it offers as the
// controller would: a choice becomes the shown one, a refresh a fresh read.
class Showcase : public QWidget
{
public:
    // Both models are built from m_scene inside the initializer list, so it must be filled before
    // the two widgets are created.
    explicit Showcase(Scene scene)
        : m_scene(std::move(scene))
        , m_controls(new ModelControls(controlsModel()))
        , m_card(new QuotaCard(cardModel()))
    {
        auto *row = new QWidget;
        auto *columns = new QHBoxLayout(row);
        columns->setContentsMargins(24, 24, 24, 24);
        columns->setSpacing(24);
        // Equal stretch shares the width between the two columns, and the top alignment lets each
        // keep its own height instead of filling the row.
        columns->addWidget(new Panel(m_controls, DefaultLook::white, 18), 1, Qt::AlignTop);
        columns->addWidget(m_card, 1, Qt::AlignTop);

        auto *scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setWidget(row);
        scroll->viewport()->setAutoFillBackground(false);
        // Must come after setWidget, which switches background filling on for the row; with it off
        // here and on the viewport, what lies behind shows through.
        row->setAutoFillBackground(false);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(scroll);
    }

private:
    // Builds a fresh model from the current scene. The constructor calls this before m_controls
    // has a value, which works because only the callback reads that pointer, and it runs later, on
    // a choice.
    ModelControlsModel controlsModel()
    {
        return ModelControlsModel(m_scene.models, m_scene.model, m_scene.effort, m_scene.enabled,
                                  [this](const QString &model, const std::optional<QString> &effort) {
                                      m_scene.model = model;
                                      m_scene.effort = effort;
                                      // The scene is updated first, since the new model is read
                                      // from it; that model carries a callback of its own, so the
                                      // next choice works in the same way.
                                      m_controls->setModel(controlsModel());
                                  });
    }

    // Without `refreshable` the function stays empty, which is how a card with no refresh action
    // is described to the model.
    QuotaCardModel cardModel()
    {
        std::function<void()> refresh;
        if (m_scene.refreshable) {
            refresh = [this] {
                // Imitates a successful read: the error goes and the check time becomes now, while
                // the percentages and reset times stay as they were. Erasing a key that is already
                // gone does nothing, so repeated refreshes are fine.
                m_scene.quota.erase("error");
                m_scene.quota["checked_at"] = isoUtc(Clock::system().wallMs()).toStdString();
                m_card->setModel(cardModel());
            };
        }
        return QuotaCardModel(m_scene.quota, std::move(refresh), Clock::system());
    }

    // Keep this first: members are initialized in declaration order, and both widgets are made
    // from it.
    Scene m_scene;
    ModelControls *m_controls;
    QuotaCard *m_card;
};

} // namespace
} // namespace brevanta

int main(int argc, char **argv)
{
    using namespace brevanta;
    // Has to exist before any widget is created, and before the font is loaded.
    QApplication application(argc, argv);
    loadCourseSans();
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    AppearanceController appearance(environment.value(QStringLiteral("KELVARO_DATA_DIR")));
    appearance.load();

    // Without an argument the name is empty, matches no branch below and ends in the filled scene,
    // as does an unknown name.
    const QString sceneName = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QWidget *shown = nullptr;
    // Passed to the network and studio showcases, which may set it to choose another widget for
    // the picture; for the other scenes it stays empty.
    std::function<QWidget *()> target;
    if (sceneName.startsWith(QLatin1String("network-")))
        shown = networkShowcase(sceneName, environment.value(QStringLiteral("KELVARO_DATA_DIR")), target);
    else if (sceneName.startsWith(QLatin1String("vscode-")))
        shown = vscodeShowcase(sceneName);
    else if (sceneName == QLatin1String("composer"))
        shown = composerShowcase(environment.value(QStringLiteral("KELVARO_DATA_DIR")));
    else if (sceneName.startsWith(QLatin1String("studio-")))
        shown = homeShowcase(sceneName, environment.value(QStringLiteral("KELVARO_DATA_DIR")), target);
    else if (sceneName.startsWith(QLatin1String("devices-")))
        shown = devicesShowcase(sceneName, environment.value(QStringLiteral("KELVARO_DATA_DIR")));
    else if (sceneName.startsWith(QLatin1String("speech-")))
        shown = speechShowcase(sceneName, environment.value(QStringLiteral("KELVARO_DATA_DIR")));
    else if (sceneName.startsWith(QLatin1String("usage-")))
        shown = usageShowcase(sceneName, environment.value(QStringLiteral("KELVARO_DATA_DIR")));
    else if (sceneName.startsWith(QLatin1String("resources-")))
        shown = resourcesShowcase(sceneName, environment.value(QStringLiteral("KELVARO_DATA_DIR")));
    else if (sceneName.startsWith(QLatin1String("phone-")))
        shown = phoneShowcase(sceneName, environment.value(QStringLiteral("KELVARO_DATA_DIR")));
    else
        shown = new Showcase(sceneName == QLatin1String("empty") ? Scene{} : filledScene(Clock::system().wallMs()));
    // Declared after the application and the appearance controller, so it is destroyed before both
    // of them.
    AppearanceApp frame(&appearance, shown, std::nullopt, QStringLiteral("Kelvaro"));
    frame.resize(960, 720);
    // The studio home fills the screen, whose size each picture names.
    if (sceneName.startsWith(QLatin1String("studio-")) && QGuiApplication::primaryScreen())
        frame.resize(QGuiApplication::primaryScreen()->size());
    frame.show();
    // Captures locals of main by reference, which holds because exec() below keeps main running
    // while events are handled. The target is asked when the picture is taken, not here, so it can
    // return a widget that appears later; with no target, or a null answer, the whole frame is
    // pictured.
    scheduleScreenshot(environment, [&frame, &target] {
        QWidget *pictured = target ? target() : nullptr;
        return pictured ? pictured : &frame;
    });
    return application.exec();
}
