#pragma once

#include <QWidget>

namespace brevanta {

// The splash shown while the application starts: a centred progress indicator with
// "Открываем Орвендал…" below it, and no window title.
class StartupSplash : public QWidget
{
    Q_OBJECT

public:
    explicit StartupSplash(QWidget *parent = nullptr);
};

// The window a failed start-up ends in: "Не удалось открыть Kelvaro." and the failure's
// description, centred and selectable so that it can be copied.
class StartupErrorWindow : public QWidget
{
    Q_OBJECT

public:
    explicit StartupErrorWindow(const QString &description, QWidget *parent = nullptr);

    static QString text(const QString &description);
};

} // namespace brevanta
