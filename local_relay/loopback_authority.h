#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>

#include <filesystem>
#include <optional>

namespace brevanta::test {

// A throw-away certificate authority for servers on this computer: its own certificate, and a
// server certificate it signed for 127.0.0.1 and localhost. The authority's certificate is written
// to a temporary folder, as a PEM file for SSL_CERT_FILE and under its hashed name in a folder for
// SSL_CERT_DIR, so that child processes can be pointed at it.
class LoopbackAuthority
{
public:
    LoopbackAuthority();
    // An authority kept in `folder` for a relay that outlives its process: made and written
    // there the first time, read back later, and made anew when its server certificate has less
    // than a day left.
    explicit LoopbackAuthority(const std::filesystem::path &folder);

    QSslCertificate certificate() const;
    // What a TLS server on 127.0.0.1 presents: the server certificate and its key.
    QSslConfiguration serverConfiguration() const;

    QString certificateFile() const;
    QString hashedFolder() const;

    // Trusts the authority in this process, as the program does with SSL_CERT_FILE.
    void trustInThisProcess() const;

private:
    void make();
    // False when the folder holds no complete authority or its certificate is about to expire.
    bool read();
    void writeTrust() const;

    std::optional<QTemporaryDir> m_temporary;
    std::filesystem::path m_folder;
    // PEM text only: Qt's certificate objects need the TLS backend, which a test may outlive.
    QByteArray m_certificatePem;
    QByteArray m_serverCertificatePem;
    QByteArray m_serverKeyPem;
};

} // namespace brevanta::test
