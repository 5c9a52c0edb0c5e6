#pragma once

#include <QAbstractSocket>
#include <QFileDevice>
#include <QLocalSocket>
#include <QNetworkReply>
#include <QProcess>
#include <QString>

namespace brevanta {

// The toolkit describes a failed request, socket or child process in English; these give the
// Russian description a failure's own text is followed by. One text for each kind: refused, host
// not found, timed out, TLS failure, program missing, a file's faults, and any other.
QString networkErrorText(QNetworkReply::NetworkError error);
QString socketErrorText(QAbstractSocket::SocketError error);
QString localSocketErrorText(QLocalSocket::LocalSocketError error);
// Of a file that failed to open, read or write: file or folder missing, a folder in its place,
// no access, out of space, a read or write fault, and any other.
QString fileErrorText(const QFileDevice &file);
// Of a process that failed to start or run: "program missing" when its program is nowhere to be found.
QString processErrorText(const QProcess &process);

// An address that does not parse, in place of the parser's English.
extern const QString unparsableAddressText;

} // namespace brevanta
