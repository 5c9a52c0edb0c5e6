#pragma once

#include <QWidget>

namespace brevanta {

// A stand-in for a mode's screen that is not built yet (the studio home, the remote-control
// page, the messaging settings): it names the screen, so that every mode starts and can be told
// apart.
class PlaceholderScreen : public QWidget
{
    Q_OBJECT

public:
    PlaceholderScreen(const QString &heading, const QString &explanation, QWidget *parent = nullptr);
};

} // namespace brevanta
