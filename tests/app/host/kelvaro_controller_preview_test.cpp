/*
 * Drives the controller's preview server over real loopback sockets and checks what it answers,
 * which port it holds and when it closes. Each test gets a controller loaded on a fresh temp
 * directory, makes a small site in it, starts the preview and sends raw request bytes through
 * exchange(). Later controllers load from the same studio directory, so state saved by one, such
 * as the project's port, is seen by the next. A preview starts only once a project is selected and
 * holds an index.html.
 */
#include "app/host/kelvaro_controller.h"
#include "app/host/preview_request.h"
#include "tests/support/app/controller_harness.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/run_task.h"
#include "tests/support/app/wait_until.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::qpath;
using test::runTask;

const QString portTaken = QStringLiteral(
    "Адрес проекта занят. Закройте другую копию Kelvaro и повторите. Адрес не меняем, чтобы сохранить доступ к данным браузера.");

// One parsed response. Status stays 0 and both byte arrays stay empty when no complete head
// arrived, which is also how a refused connection shows.
struct HttpAnswer
{
    int status = 0;
    QByteArray head;
    QByteArray body;

    // Matches a whole header line, case included, because the line must stand between two CRLFs.
    // The status line has no CRLF before it and so cannot match.
    bool hasHeader(const QByteArray &line) const { return head.contains("\r\n" + line + "\r\n"); }
};

// Sends raw request bytes and reads everything until the server closes the connection.
HttpAnswer exchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write(request);
    // The end of the response is the server closing the connection, not a Content-Length, so a
    // server that kept the connection open would fail here. A refused connection also ends in this
    // state.
    EXPECT_TRUE(test::waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
    received += socket.readAll();
    HttpAnswer answer;
    const qsizetype end = received.indexOf("\r\n\r\n");
    if (end < 0)
        return answer;
    // Keeps the CRLF of the last header, which hasHeader() needs to find that line; the body
    // starts after all four bytes of the blank line.
    answer.head = received.first(end + 2);
    answer.body = received.sliced(end + 4);
    // In "HTTP/1.1 200 OK" the code is the three characters from index 9.
    answer.status = answer.head.mid(9, 3).toInt();
    return answer;
}

quint16 portOf(const QString &url)
{
    return quint16(QUrl(url).port());
}

// Member order matters: base is computed from dir, and the controller is destroyed before the temp
// directory it works in.
class Preview : public testing::Test
{
protected:
    Preview() { controller = loaded(); }

    // Makes another controller on the same studio directory, so a second call acts as a restart of
    // the program.
    std::unique_ptr<test::ControllerHarness> loaded() const
    {
        auto made = std::make_unique<test::ControllerHarness>(qpath(base / "studio"));
        runTask(made->load(true, false));
        return made;
    }

    // A managed project holding a small web page.
    fs::path makeSite(test::ControllerHarness &owner) const
    {
        runTask(owner.createProject(QStringLiteral("Сайт")));
        const fs::path site = owner.projectDirectory().toStdString();
        test::writeText(site / "index.html", "<h1>Привет</h1>");
        test::writeText(site / "app.js", "console.log(1)");
        return site;
    }

    QString failureOf(QCoro::Task<QString> task) { return test::failureMessage([&] { runTask(std::move(task)); }); }

    test::TempDir dir;
    // Canonical, so that paths built from it compare equal to resolved ones even if the system
    // temp path goes through a link.
    const fs::path base = fs::canonical(dir.path());
    std::unique_ptr<test::ControllerHarness> controller;
};

TEST_F(Preview, NeedsAProjectWithAPage)
{
    // The missing project is reported before the missing page; the new project then has a folder
    // but no index.html.
    EXPECT_EQ(failureOf(controller->startPreview()), QStringLiteral("Сначала создайте проект"));
    runTask(controller->createProject(QStringLiteral("Пусто")));
    EXPECT_EQ(failureOf(controller->startPreview()),
              QStringLiteral("В проекте ещё нет index.html. Попросите Codex создать веб-приложение."));
    EXPECT_FALSE(controller->previewUrl());
}

TEST_F(Preview, ServesTheProjectFolderAndNothingElse)
{
    const fs::path site = makeSite(*controller);
    fs::create_directories(site / "sub");
    test::writeText(site / ".hidden", "secret");
    // Gives the escaped parent request a real target, so its 404 shows a refusal and not just an
    // absent file.
    test::writeText(site.parent_path() / "x", "beside the project");
    test::writeText(base / "private.txt", "private");
    // The two links differ only in where they lead: the one leaving the project must give 404, the
    // one staying inside is served.
    fs::create_symlink(base / "private.txt", site / "private-link");
    fs::create_symlink(site / "index.html", site / "alias.html");

    const QString url = runTask(controller->startPreview());
    const quint16 port = portOf(url);
    EXPECT_EQ(url, QStringLiteral("http://127.0.0.1:%1/").arg(port));
    EXPECT_EQ(controller->previewUrl(), url);
    EXPECT_TRUE(controller->previewListening);
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    // A request head of `length` bytes before its blank line, padded by a header of its own.
    const auto headOf = [&](qsizetype length) {
        // Pads the head to exactly length bytes, not counting the closing "\r\n\r\n". The length
        // must be no smaller than the start itself.
        const QByteArray start = "GET / HTTP/1.1\r\n" + host + "X-Pad: ";
        return start + QByteArray(length - start.size(), 'a') + "\r\n\r\n";
    };

    const struct
    {
        const char *name;
        QByteArray request;
        int status;
        QByteArray body;
    } cases[] = {
        {"the page", "GET / HTTP/1.1\r\n" + host + "\r\n", 200, "<h1>Привет</h1>"},
        {"the page with a query", "GET /?v=1 HTTP/1.1\r\n" + host + "\r\n", 200, "<h1>Привет</h1>"},
        {"a link inside", "GET /alias.html HTTP/1.1\r\n" + host + "\r\n", 200, "<h1>Привет</h1>"},
        {"a script", "GET /app.js HTTP/1.1\r\n" + host + "\r\n", 200, "console.log(1)"},
        {"escaped parent", "GET /%2e%2e/x HTTP/1.1\r\n" + host + "\r\n", 404, ""},
        {"escaped slash", "GET /sub%2f..%2fx HTTP/1.1\r\n" + host + "\r\n", 404, ""},
        {"a link pointing outside", "GET /private-link HTTP/1.1\r\n" + host + "\r\n", 404, ""},
        {"a hidden file", "GET /.hidden HTTP/1.1\r\n" + host + "\r\n", 404, ""},
        {"a folder", "GET /sub HTTP/1.1\r\n" + host + "\r\n", 404, ""},
        {"a missing file", "GET /missing.html HTTP/1.1\r\n" + host + "\r\n", 404, ""},
        {"POST", "POST / HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 405, ""},
        {"DELETE", "DELETE /index.html HTTP/1.1\r\n" + host + "\r\n", 405, ""},
        {"HEAD", "HEAD / HTTP/1.1\r\n" + host + "\r\n", 200, ""},
        {"the name localhost", "GET / HTTP/1.1\r\nHost: localhost:" + QByteArray::number(port) + "\r\n\r\n", 403, ""},
        {"a foreign name", "GET / HTTP/1.1\r\nHost: attacker.example\r\n\r\n", 403, ""},
        {"another port", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port + 1) + "\r\n\r\n", 403, ""},
        {"no Host", "GET / HTTP/1.1\r\n\r\n", 403, ""},
        {"not HTTP", "HELLO\r\n\r\n", 400, ""},
        {"a head at its limit", headOf(previewHeadLimit), 200, "<h1>Привет</h1>"},
        {"a head a byte longer", headOf(previewHeadLimit + 1), 431, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const HttpAnswer answer = exchange(port, c.request);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
    }

    const HttpAnswer page = exchange(port, "GET / HTTP/1.1\r\n" + host + "\r\n");
    EXPECT_TRUE(page.hasHeader("Content-Type: text/html; charset=utf-8"));
    EXPECT_TRUE(page.hasHeader("Cache-Control: no-store"));
    EXPECT_TRUE(exchange(port, "GET /app.js HTTP/1.1\r\n" + host + "\r\n")
                    .hasHeader("Content-Type: application/javascript; charset=utf-8"));
    const HttpAnswer head = exchange(port, "HEAD / HTTP/1.1\r\n" + host + "\r\n");
    // HEAD sends no body but announces the page's size in UTF-8 bytes: 4 + 12 + 5 = 21, as each of
    // the six Cyrillic letters takes two.
    EXPECT_TRUE(head.hasHeader("Content-Length: " + QByteArray::number(QByteArray("<h1>Привет</h1>").size())));
}

TEST_F(Preview, StreamsALargeFileWhole)
{
    const fs::path site = makeSite(*controller);
    // 3 MiB, or 3145728 bytes, with a different last byte, so that a cut or misplaced end shows.
    std::string large(3 << 20, 'a');
    large.back() = 'z';
    test::writeText(site / "data.bin", large);
    const quint16 port = portOf(runTask(controller->startPreview()));
    const HttpAnswer answer = exchange(port, "GET /data.bin HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n");
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.hasHeader("Content-Type: application/octet-stream"));
    EXPECT_EQ(answer.body.size(), qsizetype(large.size()));
    EXPECT_TRUE(answer.body.endsWith('z'));
}

TEST_F(Preview, KeepsItsPortAcrossRestartsAndNeverMovesOffIt)
{
    makeSite(*controller);
    const QString url = runTask(controller->startPreview());
    // Starting a running preview again returns the same address.
    EXPECT_EQ(runTask(controller->startPreview()), url);
    const std::int64_t port = portOf(url);
    EXPECT_EQ(controller->project()->previewPort, port);
    controller->dispose();
    EXPECT_FALSE(controller->previewUrl());
    // The first controller is gone before the next one loads the same directory and binds the same
    // port.
    controller.reset();

    auto restarted = loaded();
    EXPECT_EQ(runTask(restarted->startPreview()), url);
    restarted->dispose();
    restarted.reset();

    QTcpServer other;
    // Takes the project's port first; without it the refusal below would prove nothing.
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, quint16(port)));
    auto blocked = loaded();
    EXPECT_EQ(failureOf(blocked->startPreview()), portTaken);
    // The failed start leaves the saved port alone, so the next start tries the same address.
    EXPECT_EQ(blocked->project()->previewPort, port);
    EXPECT_FALSE(blocked->previewUrl());
}

TEST_F(Preview, AProjectSwitchClosesTheServer)
{
    makeSite(*controller);
    // Kept now because createProject() below moves the selection to the new project.
    const QString first = *controller->selectedId;
    const quint16 port = portOf(runTask(controller->startPreview()));
    runTask(controller->createProject(QStringLiteral("Другой")));

    EXPECT_FALSE(controller->previewUrl());
    EXPECT_FALSE(controller->previewListening);
    // Status 0 means that no response came from the old port.
    EXPECT_EQ(exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n").status, 0);

    runTask(controller->selectProject(first));
    // The port belongs to the project, so coming back to it restores the old address.
    EXPECT_EQ(portOf(runTask(controller->startPreview())), port);
}

} // namespace
} // namespace brevanta
