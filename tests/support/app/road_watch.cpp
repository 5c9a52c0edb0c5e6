/*
 * Collects steps and relay notes into one running text and, if the environment asks, shows it in a
 * window, pauses and saves pictures. Whether m_computer exists is the switch for all drawing: the
 * constructor makes it for watching or for pictures, and without it step() and watchControl()
 * return early. A note is only stored; it appears when the next step redraws the window.
 */
#include "tests/support/app/road_watch.h"

#include <QDialog>
#include <QEventLoop>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>

#include <cstdio>

namespace brevanta::test {

namespace {

constexpr QSize windowSize(800, 600);
// Steps are numbered on through the roads of one run, so their pictures stay apart.
int steps = 0;

} // namespace

// An unset or non-numeric variable reads as 0, so the flags need exactly 1, and a pause that is
// set but not a number means no wait.
RoadWatch::RoadWatch(std::function<QString()> computerLog)
    : m_computerLog(std::move(computerLog))
    , m_verbose(qEnvironmentVariableIntValue("BREVANTA_ROAD_VERBOSE") == 1)
    , m_shown(qEnvironmentVariableIntValue("BREVANTA_ROAD_WATCH") == 1)
    , m_pause(qEnvironmentVariableIsSet("BREVANTA_ROAD_PAUSE_MS") ? qEnvironmentVariableIntValue("BREVANTA_ROAD_PAUSE_MS")
                                                                   : 1500)
    , m_shots(qEnvironmentVariable("BREVANTA_ROAD_SHOTS"))
{
    if (!m_shown && m_shots.isEmpty())
        return;
    if (!m_shots.isEmpty())
        QDir().mkpath(m_shots);
    m_computer = std::make_unique<QPlainTextEdit>();
    m_computer->setReadOnly(true);
    m_computer->setWindowTitle(QStringLiteral("Компьютер dev1 — brevanta --background-node"));
    m_computer->resize(windowSize);
    m_computer->move(0, 0);
    m_computer->show();
}

// Defined here, where QPlainTextEdit is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
RoadWatch::~RoadWatch() = default;

void RoadWatch::note(const QString &text)
{
    if (m_verbose)
        std::fprintf(stderr, "[road] %s\n", qPrintable(text));
    m_notes += QStringLiteral("[реле] ") + text + QLatin1Char('\n');
}

void RoadWatch::watchControl(QWidget *control)
{
    // A QPointer becomes null when the widget is destroyed, so later steps skip its picture.
    m_control = control;
    if (!m_computer)
        return;
    control->setWindowTitle(QStringLiteral("Пульт ctl1"));
    control->resize(windowSize);
    control->move(windowSize.width() + 16, 0);
    control->show();
}

void RoadWatch::step(const QString &text)
{
    if (m_verbose)
        std::fprintf(stderr, "[road] == %s\n", qPrintable(text));
    m_notes += QStringLiteral("== ") + text + QLatin1Char('\n');
    if (!m_computer)
        return;
    drawComputer();
    // Raised before saving, so the first pictures are numbered 01.
    ++steps;
    if (m_shown) {
        // Paced for a person watching; the screens go on refreshing meanwhile.
        QEventLoop pause;
        QTimer::singleShot(m_pause, &pause, &QEventLoop::quit);
        pause.exec();
    }
    if (!m_shots.isEmpty()) {
        save(m_computer.get(), "computer");
        if (m_control)
            save(m_control, "control");
    }
}

void RoadWatch::drawComputer()
{
    // Setting the whole text puts the view back at the top, hence the scroll to the newest line.
    m_computer->setPlainText(m_computerLog() + m_notes);
    m_computer->verticalScrollBar()->setValue(m_computer->verticalScrollBar()->maximum());
}

void RoadWatch::save(QWidget *window, const char *name) const
{
    // The number is padded to two digits: step 7 gives "07-computer.png", step 100 keeps all
    // three.
    const QString file = QStringLiteral("%1/%2-%3.png").arg(m_shots).arg(steps, 2, 10, QLatin1Char('0')).arg(QLatin1String(name));
    QPixmap shot = window->grab();
    // The window's open sheets are windows of their own: drawn over it where they stand.
    QPainter painter(&shot);
    // A sheet's geometry is in screen coordinates. With the window at (100, 50), a sheet at (140,
    // 90) is drawn at (40, 40).
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    for (QDialog *sheet : window->findChildren<QDialog *>()) {
        if (sheet->isVisible())
            painter.drawPixmap(sheet->geometry().topLeft() - origin, sheet->grab());
    }
    // Painting has to end before the pixmap is saved.
    painter.end();
    shot.save(file);
}

} // namespace brevanta::test
