// Preloaded (LD_PRELOAD) into a brevanta process under test or benchmark. It reports on standard
// output, one JSON line each, when the event loop first waits ("idle": start-up ran as far as it
// could without waiting) and when a top-level window is shown ("window", with its title and
// the texts of its labels and buttons), with the monotonic time and the resident memory then.
// A line "windows" on its standard input asks for every window shown at that moment ("windows"),
// a line "close" closes every window as a person would, "resize W H" resizes every window shown,
// "bars" asks for the window heights at which the scroll bar of a window's main scroll areas
// comes or goes at its width now ("bars"), and "click NAME" presses the first button shown whose name, text or accessible name is NAME, or
// the tab of that text ("clicked", with whether there was one).
// The program itself has no switch for this.

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTabBar>
#include <QTextDocumentFragment>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Json = nlohmann::ordered_json;

long long monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

long long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void report(Json line)
{
    line["monotonic_ns"] = monotonicNs();
    line["rss_kb"] = residentKb();
    const std::string text = line.dump() + "\n";
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// A label's text as a person reads it: the lines a cut label paints, rich text (paragraphs spaced
// by the theme) without its markup.
QString shownText(const QLabel &label)
{
    if (const QVariant shown = label.property("shownText"); shown.isValid())
        return shown.toString();
    if (label.textFormat() != Qt::RichText)
        return label.text();
    return QTextDocumentFragment::fromHtml(label.text()).toPlainText();
}

// The texts of the labels and buttons the window shows: none of a hidden page, column or icon.
Json windowTexts(const QWidget *window)
{
    Json texts = Json::array();
    for (const QLabel *label : window->findChildren<QLabel *>())
        if (label->isVisibleTo(window))
            texts.push_back(shownText(*label).toStdString());
    for (const QAbstractButton *button : window->findChildren<QAbstractButton *>())
        if (button->isVisibleTo(window))
            texts.push_back(button->text().toStdString());
    return texts;
}

class WindowProbe : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            if (widget->isWindow())
                report({{"event", "window"}, {"title", widget->windowTitle().toStdString()}, {"texts", windowTexts(widget)}});
        }
        return false;
    }
};

// The windows shown now, each with its title and texts.
void reportWindows()
{
    Json windows = Json::array();
    for (const QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            windows.push_back({{"title", window->windowTitle().toStdString()}, {"texts", windowTexts(window)}});
    }
    report({{"event", "windows"}, {"windows", windows}});
}

void resizeWindows(const std::string &size)
{
    int width = 0;
    int height = 0;
    if (std::sscanf(size.c_str(), "%d %d", &width, &height) != 2)
        return;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            window->resize(width, height);
    }
}

// For each area that scrolls its content down and takes half its window's height or more, the
// window heights at which the content just fits with the scroll bar or without it, and a pixel
// either side.
Json scrollBarHeights()
{
    Json heights = Json::array();
    for (const QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        for (const QScrollArea *area : window->findChildren<QScrollArea *>()) {
            const QWidget *content = area->widget();
            if (!content || !area->widgetResizable() || !area->isVisible() || 2 * area->height() < window->height()
                || area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
                continue;
            const int frame = 2 * area->frameWidth();
            const int around = window->height() - area->height();
            const int viewport = area->width() - frame;
            for (int width : {viewport, viewport - area->verticalScrollBar()->sizeHint().width()}) {
                // Without a height for its width, a content gets the bar only below its smallest height.
                const int fits = content->hasHeightForWidth()
                    ? content->heightForWidth(std::max(1, width))
                    : QLayout::closestAcceptableSize(content, QSize(std::max(1, width), 0)).height();
                for (int height : {fits - 1, fits, fits + 1})
                    heights.push_back(height + frame + around);
            }
        }
    }
    return heights;
}

// A tab is pressed as a person presses it, so that the bar's own click signal runs.
bool clickTab(QTabBar &tabs, const QString &name)
{
    for (int index = 0; index < tabs.count(); ++index) {
        if (tabs.tabText(index) != name)
            continue;
        const QPointF centre = tabs.tabRect(index).center();
        const QPointF global = tabs.mapToGlobal(centre);
        QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&tabs, &press);
        QApplication::sendEvent(&tabs, &release);
        return true;
    }
    return false;
}

bool click(const QString &name)
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
            if (button->isVisible()
                && (button->objectName() == name || button->text() == name || button->accessibleName() == name)) {
                button->click();
                return true;
            }
        }
        for (QTabBar *tabs : window->findChildren<QTabBar *>()) {
            if (tabs->isVisible() && clickTab(*tabs, name))
                return true;
        }
    }
    return false;
}

// Answers the lines a test writes to the standard input; an input that ends stops the answering.
void answerQueries()
{
    if (::fcntl(STDIN_FILENO, F_GETFD) == -1)
        return;
    auto *notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, QCoreApplication::instance());
    auto *pending = new std::string;
    QObject::connect(notifier, &QObject::destroyed, [pending] { delete pending; });
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, pending] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            notifier->setEnabled(false);
            return;
        }
        pending->append(buffer, std::size_t(got));
        std::size_t end;
        while ((end = pending->find('\n')) != std::string::npos) {
            const std::string line = pending->substr(0, end);
            pending->erase(0, end + 1);
            if (line == "windows")
                reportWindows();
            else if (line == "close")
                QApplication::closeAllWindows();
            else if (line.rfind("resize ", 0) == 0)
                resizeWindows(line.substr(7));
            else if (line == "bars")
                report({{"event", "bars"}, {"heights", scrollBarHeights()}});
            else if (line.rfind("click ", 0) == 0)
                report({{"event", "clicked"}, {"found", click(QString::fromStdString(line.substr(6)))}});
        }
    });
}

void installProbe()
{
    answerQueries();
    auto *probe = new WindowProbe(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(probe);
    if (auto *dispatcher = QAbstractEventDispatcher::instance()) {
        auto *connection = new QMetaObject::Connection;
        *connection = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, probe, [connection] {
            QObject::disconnect(*connection);
            delete connection;
            report({{"event", "idle"}});
        });
    }
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
