#pragma once

#include "app/common/clock.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

namespace brevanta {

// The speech-recognition service running on this computer, as its dictation pass uses it: its base
// address comes from KELVARO_ASR_URL and its bearer token from the file KELVARO_ASR_TOKEN_FILE names.
class LocalSpeechService
{
public:
    explicit LocalSpeechService(Clock &clock);

    // KELVARO_ASR_URL, else "http://127.0.0.1:18741/", parsed as an address.
    static QUrl base();
    // Whether `address` is plain HTTP to this machine ("127.0.0.1" or "localhost", any port), the
    // only base the service may have: audio must not leave the machine, and no TLS is set up for it.
    static bool localAddress(const QUrl &address);
    // The service may be used: the token file is named and exists, and the base is plain HTTP to
    // this machine.
    static bool configured();
    // The token file is named: recognition goes to the service rather than through the relay.
    static bool tokenNamed();
    // The token, read again for every recognition: the trimmed content of the token file.
    static std::optional<QString> token();

    // Whether the service answers its health request as healthy and local; any failure is "no".
    QCoro::Task<bool> healthy();
    // The text the service recognised in the audio file; fails with the service's `detail`.
    QCoro::Task<QString> transcribe(QString audioPath);

private:
    Clock &m_clock;
};

} // namespace brevanta
