// Preloaded (LD_PRELOAD) into a brevanta process under test or benchmark. It reports on standard
// output, one JSON line each, when the event loop first waits ("idle": start-up ran as far as it
// could without waiting) and when a top-level window is shown ("window", with its title and
// the texts of its labels and buttons), with the monotonic time and the resident memory then.
// A line "windows" on its standard input asks for every window shown at that moment ("windows"),
// a line "close" closes every window as a person would.
// The program itself has no switch for this.

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QSocketNotifier>
#include <QTextDocumentFragment>
#include <QWidget>

#include <nlohmann/json.hpp>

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

// A label's text as a person reads it: rich text (paragraphs spaced by the theme) without its markup.
QString shownText(const QLabel &label)
{
    if (label.textFormat() != Qt::RichText)
        return label.text();
    return QTextDocumentFragment::fromHtml(label.text()).toPlainText();
}

Json windowTexts(const QWidget *window)
{
    Json texts = Json::array();
    for (const QLabel *label : window->findChildren<QLabel *>())
        texts.push_back(shownText(*label).toStdString());
    for (const QAbstractButton *button : window->findChildren<QAbstractButton *>())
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
