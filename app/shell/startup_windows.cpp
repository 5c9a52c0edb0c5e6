#include "app/shell/startup_windows.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace brevanta {

StartupSplash::StartupSplash(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *progress = new QProgressBar;
    // An empty range makes the bar a busy indicator.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(240);
    auto *caption = new QLabel(QStringLiteral("Открываем Орвендал…"));
    caption->setAlignment(Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(progress, 0, Qt::AlignHCenter);
    layout->addWidget(caption);
    layout->addStretch();
    setWindowTitle(QString());
    resize(480, 320);
}

StartupErrorWindow::StartupErrorWindow(const QString &description, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *message = new QLabel(text(description));
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    message->setTextFormat(Qt::PlainText);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message);
    resize(640, 400);
}

QString StartupErrorWindow::text(const QString &description)
{
    return QStringLiteral("Не удалось открыть Kelvaro.\n") + description;
}

} // namespace brevanta
