#pragma once

#include <QWidget>

namespace brevanta {

class NetworkLink;

// The place of this computer's folder and voice permissions ("Доступ к этому компьютеру") on the
// local access page. Until that panel is part of the program, a titled card that says it is yet
// to come; the page keeps the widget across its redraws.
QWidget *makeLocalResourceSettings(NetworkLink &link);

} // namespace brevanta
