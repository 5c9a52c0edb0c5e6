/*
 * Builds two bottom sheets over the studio home, one around the chat's model controls and one
 * around the result panel. Each sheet is filled before it is presented and then follows
 * HomeModel::changed through a connection tied to the widget inside it, so the updates end with
 * that widget. A model choice goes back to the controller through the home's guard.
 */
#include "app/studio/home/home_sheets.h"

#include "app/design/kit/bottom_sheet.h"
#include "app/host/kelvaro_controller.h"
#include "app/host/model_controls.h"
#include "app/studio/home/coach_home_panes.h"
#include "app/studio/home/home_model.h"

#include <QPointer>
#include <QVBoxLayout>

namespace brevanta {

namespace {

ModelControlsModel chatModelControls(HomeModel &home)
{
    KelvaroController &controller = home.controller();
    const KelvaroControllerState &state = controller.state();
    // The callback outlives this call and may run after the home is gone, hence a QPointer instead
    // of a plain reference.
    const QPointer<HomeModel> alive(&home);
    return ModelControlsModel(state.models, controller.effectiveModel(), controller.effectiveEffort(),
                              !state.busy && state.connected,
                              [alive](const QString &model, const std::optional<QString> &effort) {
                                  if (!alive)
                                      return;
                                  KelvaroController *controller = &alive->controller();
                                  // Nothing awaits this task: a QCoro coroutine starts at once and
                                  // carries on after its handle is dropped.
                                  QCoro::Task<> storing = alive->guard([controller, model, effort]() {
                                      return controller->setModelPreferences(model, effort);
                                  });
                              });
}

} // namespace

BottomSheet *showChatModelSettings(QWidget *home, HomeModel &model)
{
    auto *sheet = new BottomSheet(home);
    sheet->setObjectName(QStringLiteral("chat-model-settings"));
    auto *controls = new ModelControls(chatModelControls(model));
    sheet->content().addWidget(controls);
    sheet->content().addStretch(1);
    // Rebuilt on every change of the controller while the sheet is open.
    QObject::connect(&model, &HomeModel::changed, controls, [controls, &model] { controls->setModel(chatModelControls(model)); });
    QCoro::Task<> shown = sheet->present();
    return sheet;
}

BottomSheet *showProjectInfo(QWidget *home, HomeModel &model)
{
    auto *sheet = new BottomSheet(home);
    sheet->setObjectName(QStringLiteral("project-info"));
    auto *panel = new ResultPanel(model);
    const QWidget *window = home ? home->window() : nullptr;
    // Multiplying before dividing keeps the integer result exact enough: a window 900 high gives
    // 720, and the fallback of 600 gives 480.
    panel->setFixedHeight((window ? window->height() : 600) * 8 / 10);
    sheet->content().addWidget(panel);
    QObject::connect(&model, &HomeModel::changed, panel, [panel] { panel->redraw(); });
    QCoro::Task<> shown = sheet->present();
    return sheet;
}

} // namespace brevanta
