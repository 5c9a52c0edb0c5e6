#pragma once

class QWidget;

namespace brevanta {

class BottomSheet;
class HomeModel;

// The chat's model and reasoning-effort sheet over the home, following the controller while it
// is open; a choice is stored through the home's guard. Returns the sheet, already shown.
BottomSheet *showChatModelSettings(QWidget *home, HomeModel &model);
// The project information sheet: the result panel in a box 80 % of the window's height.
BottomSheet *showProjectInfo(QWidget *home, HomeModel &model);

} // namespace brevanta
