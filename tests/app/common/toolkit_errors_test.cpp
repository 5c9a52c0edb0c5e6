/*
 * Checks the Russian texts shown for network, socket, file and program failures. The first tests
 * hand error codes and files straight to the text functions; the later ones cause real failures
 * through HttpExchange and runProgram and compare the whole message that reaches the caller. The
 * network messages end in the same wording that the tables at the top expect, so a change of
 * wording has to be made in both places.
 */
#include "app/common/toolkit_errors.h"

#include "app/common/child_program.h"
#include "app/common/http_exchange.h"
#include "local_relay/relay_double.h"
#include "tests/support/app/failure_message.h"
#include "tests/support/app/local_relay_names.h"
#include "tests/support/app/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brevanta::test {
namespace {

using namespace std::chrono_literals;

// The request, socket and local socket tables all compare with these five texts, so the three
// functions must agree word for word on the same kind of failure.
const QString refused = QStringLiteral("соединение отклонено");
const QString notFound = QStringLiteral("адрес не найден");
const QString timedOut = QStringLiteral("время ожидания истекло");
const QString tls = QStringLiteral("не удалось установить защищённое соединение");
// The fallback for errors without a kind of their own, such as a connection closed by the other
// side.
const QString connectionFault = QStringLiteral("сбой соединения");

TEST(ToolkitErrors, EachNetworkAndSocketErrorReadsInRussianByItsKind)
{
    // The texts are computed while the table is built; the loop only compares them and names the
    // failing row.
    const struct
    {
        const char *name;
        QString text;
        QString expected;
    } cases[] = {
        {"request refused", networkErrorText(QNetworkReply::ConnectionRefusedError), refused},
        {"request host not found", networkErrorText(QNetworkReply::HostNotFoundError), notFound},
        {"request timed out", networkErrorText(QNetworkReply::TimeoutError), timedOut},
        {"request TLS", networkErrorText(QNetworkReply::SslHandshakeFailedError), tls},
        {"request closed", networkErrorText(QNetworkReply::RemoteHostClosedError), connectionFault},
        {"request other", networkErrorText(QNetworkReply::UnknownNetworkError), connectionFault},
        {"socket refused", socketErrorText(QAbstractSocket::ConnectionRefusedError), refused},
        {"socket host not found", socketErrorText(QAbstractSocket::HostNotFoundError), notFound},
        {"socket timed out", socketErrorText(QAbstractSocket::SocketTimeoutError), timedOut},
        {"socket TLS", socketErrorText(QAbstractSocket::SslHandshakeFailedError), tls},
        {"socket other", socketErrorText(QAbstractSocket::NetworkError), connectionFault},
        {"local socket refused", localSocketErrorText(QLocalSocket::ConnectionRefusedError), refused},
        {"local socket missing", localSocketErrorText(QLocalSocket::ServerNotFoundError), notFound},
        {"local socket timed out", localSocketErrorText(QLocalSocket::SocketTimeoutError), timedOut},
        {"local socket other", localSocketErrorText(QLocalSocket::PeerClosedError), connectionFault},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text, c.expected) << c.name;
}

TEST(ToolkitErrors, AFileThatDoesNotOpenReadsInRussianByItsKind)
{
    QTemporaryDir folder;
    // An existing subfolder, needed for the case where the path of a file leads to a folder.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("sub")));
    // The first two paths both fail with "no such file or directory" at system level. They differ
    // in whether the parent folder exists: none.txt lies in an existing folder, while none/x.txt
    // lies in one that was never made.
    const struct
    {
        const char *name;
        QString path;
        QString expected;
    } cases[] = {
        {"missing file", folder.filePath(QStringLiteral("none.txt")), QStringLiteral("файл не найден")},
        {"missing folder", folder.filePath(QStringLiteral("none/x.txt")), QStringLiteral("папка не найдена")},
        {"a folder", folder.filePath(QStringLiteral("sub")), QStringLiteral("на месте файла папка")},
    };
    for (const auto &c : cases) {
        QFile file(c.path);
        // The open has to be tried first, since the text describes the failure that the QFile went
        // through.
        EXPECT_FALSE(file.open(QIODevice::ReadOnly)) << c.name;
        EXPECT_EQ(fileErrorText(file), c.expected) << c.name;
    }
}

// A loopback port bound but never listened on: a connection to it is refused, and no other
// program can take the port while the test holds it.
class RefusingLoopbackPort
{
public:
    // Binds to port 0, which lets the kernel pick a free port, and reads the chosen one back with
    // getsockname(). The checks are EXPECT because GoogleTest's fatal assertions cannot be used in
    // a constructor.
    RefusingLoopbackPort()
        : m_socket(::socket(AF_INET, SOCK_STREAM, 0))
    {
        // Zero-initialised, so sin_port stays 0 and asks for a free port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_GE(m_socket, 0);
        EXPECT_EQ(::bind(m_socket, reinterpret_cast<sockaddr *>(&address), length), 0);
        EXPECT_EQ(::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length), 0);
        m_port = ntohs(address.sin_port);
    }
    // Closing the socket gives the port back, so the object must outlive each connection that is
    // meant to be refused.
    ~RefusingLoopbackPort() { ::close(m_socket); }
    // A copy would close the same descriptor twice.
    RefusingLoopbackPort(const RefusingLoopbackPort &) = delete;
    RefusingLoopbackPort &operator=(const RefusingLoopbackPort &) = delete;

    quint16 port() const { return m_port; }

private:
    int m_socket;
    // In host byte order, ready to be put into a URL.
    quint16 m_port = 0;
};

// Awaits the heading, then the body. The address is taken by value, so it lives in the coroutine's
// frame even when the caller passes a temporary. Nothing is caught here: a failure leaves through
// the task.
QCoro::Task<QByteArray> getBody(QUrl address)
{
    HttpExchange http(Clock::system(), HttpExchange::request(address), QByteArrayLiteral("GET"));
    QCoro::Task<> heading = http.head(30s);
    co_await std::move(heading);
    QCoro::Task<QByteArray> reading = http.body(30s, 100);
    co_return co_await std::move(reading);
}

TEST(ToolkitErrors, ARefusedLoopbackConnectionSaysSoInRussian)
{
    // Kept until the end of the test, so that no other program can start to listen on the port
    // before the request goes out.
    const RefusingLoopbackPort closed;
    const QUrl address(QStringLiteral("http://127.0.0.1:%1/api/me").arg(closed.port()));
    EXPECT_EQ(failureMessage([&] { runTask(getBody(address)); }), "Нет связи с сервером: соединение отклонено");
}

TEST(ToolkitErrors, ARelayWithAnUntrustedCertificateIsATlsFailure)
{
    // A fresh throw-away authority that this process was never told to trust.
    RelayDouble relay;
    // With a working route, a handshake accepted by mistake would end in success, not in some
    // other failure that could blur the result.
    relay.route("GET", "/api/me", [](const RelayRequest &) { return RelayReply::json(Json::object()); });
    EXPECT_EQ(failureMessage([&] { runTask(getBody(relay.baseUrl().resolved(QUrl(QStringLiteral("api/me"))))); }),
              "Нет связи с сервером: не удалось установить защищённое соединение");
}

TEST(ToolkitErrors, AProgramThatCannotStartSaysWhetherItIsMissing)
{
    QTemporaryDir folder;
    const QString missing = folder.filePath(QStringLiteral("no-such-program"));
    // QFile creates files without execute permission, so this program exists but cannot be
    // started.
    const QString notExecutable = folder.filePath(QStringLiteral("plain-file"));
    QFile file(notExecutable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Covers an absolute path with nothing behind it, a bare name to be searched for, and a file
    // that is there but not executable. The last must not be reported as missing.
    const struct
    {
        QString program;
        QString expected;
    } cases[] = {
        {missing, QStringLiteral("Не удалось запустить %1: программа не найдена").arg(missing)},
        {QStringLiteral("kelvaro-no-such-program"),
         QStringLiteral("Не удалось запустить kelvaro-no-such-program: программа не найдена")},
        {notExecutable, QStringLiteral("Не удалось запустить %1: системная ошибка").arg(notExecutable)},
    };
    for (const auto &c : cases) {
        // Built anew for each case, because runProgram() receives it by move.
        ProgramCall call{.program = c.program};
        EXPECT_EQ(failureMessage([&] { runTask(runProgram(std::move(call))); }), c.expected);
    }
}

} // namespace
} // namespace brevanta::test
