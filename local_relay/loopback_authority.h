#pragma once

#include "app/common/clock.h"

#include <QByteArray>
#include <QDateTime>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>

#include <filesystem>
#include <optional>

namespace brevanta::local_relay {

// A throw-away certificate authority for servers on this computer: its own certificate, and a
// server certificate it signed for 127.0.0.1 and localhost. The authority's certificate is written
// to a temporary folder, as a PEM file for SSL_CERT_FILE and under its hashed name in a folder for
// SSL_CERT_DIR, so that child processes can be pointed at it.
class LoopbackAuthority
{
public:
    LoopbackAuthority();
    // An authority kept in `folder` with its key for a relay that outlives its process: made and
    // written there the first time and read back later, for as long as the folder lives; only its
    // server certificate is issued anew, when it has less than renewalMarginDays left on `clock`.
    explicit LoopbackAuthority(const std::filesystem::path &folder, Clock &clock = Clock::system());

    static constexpr qint64 serverValidityDays = 30;
    static constexpr qint64 renewalMarginDays = 10;

    QSslCertificate certificate() const;
    // What a TLS server on 127.0.0.1 presents: the server certificate and its key.
    QSslConfiguration serverConfiguration() const;

    QString certificateFile() const;
    QString hashedFolder() const;

    // Trusts the authority in this process, as the program does with SSL_CERT_FILE.
    void trustInThisProcess() const;

    QDateTime serverExpiry() const;
    // Issues and keeps a new server certificate when the present one is due; whether it did.
    bool renewServerIfDue();

private:
    void makeAuthority();
    void issueServer();
    // Whether the folder holds an authority with its key that outlives a server certificate
    // issued now.
    bool readAuthority();
    // Whether the server certificate read is whole, this authority's, and not yet due.
    bool serverCurrent() const;
    void writeServer() const;
    void writeTrust() const;
    qint64 nowSeconds() const;

    std::optional<QTemporaryDir> m_temporary;
    std::filesystem::path m_folder;
    Clock &m_clock;
    QByteArray m_keyPem;
    // PEM text only: Qt's certificate objects need the TLS backend, which a test may outlive.
    QByteArray m_certificatePem;
    QByteArray m_serverCertificatePem;
    QByteArray m_serverKeyPem;
};

} // namespace brevanta::local_relay
