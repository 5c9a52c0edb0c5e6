#pragma once

#include "app/common/json.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

namespace brevanta {

class NetworkLink;

// The logic of the form that hands a computer's Intel AMT endpoint, certificate fingerprint and
// credentials to this computer's broker, which alone keeps them. The form stores nothing and
// empties the password after every attempt. It serves the account scope it was opened in only.
class LocalAMTSettingsModel : public QObject
{
    Q_OBJECT

public:
    // Passes one request to the local broker; its reply when allowed.
    using Broker = std::function<QCoro::Task<Json>(Json request)>;

    struct Choice
    {
        QString id;
        QString name;
    };

    explicit LocalAMTSettingsModel(NetworkLink &link, QObject *parent = nullptr);
    LocalAMTSettingsModel(NetworkLink &link, Broker broker, QObject *parent = nullptr);
    ~LocalAMTSettingsModel() override;

    // The account scope of the opening still holds and the link is signed in and trusted.
    bool valid() const;
    bool busy() const { return m_busy; }
    const std::optional<QString> &message() const { return m_message; }
    // The trusted, unrevoked computers of the network other than this one.
    std::vector<Choice> choices() const;
    // The chosen computer while it is among the choices.
    std::optional<QString> chosen() const;
    bool savable() const;

    // The four fields as typed.
    const QString &endpoint() const { return m_endpoint; }
    const QString &fingerprint() const { return m_fingerprint; }
    const QString &user() const { return m_user; }
    const QString &password() const { return m_password; }
    void setEndpoint(const QString &text);
    void setFingerprint(const QString &text);
    void setUser(const QString &text);
    void setPassword(const QString &text);
    void choose(const QString &deviceId);

    // The ids the broker lets ask for this power-on: every trusted, unrevoked device of the
    // network in list order, this device last unless listed.
    JsonArray wakePeers() const;
    // Whether the endpoint and fingerprint are of the form the broker takes.
    static bool fieldsValid(const QString &endpoint, const QString &fingerprint);

    // Sends the form to the broker.
    QCoro::Task<> save();

    static const QString title;
    static const QString intro;
    static const QString computerLabel;
    static const QString endpointLabel;
    static const QString endpointHint;
    static const QString fingerprintLabel;
    static const QString userLabel;
    static const QString passwordLabel;
    static const QString saveLabel;
    static const QString savingLabel;
    static const QString accountChanged;

signals:
    void changed();

private:
    // The broker's reply to the form, or nothing once the form's scope no longer holds.
    QCoro::Task<std::optional<Json>> sending();
    QString linkScope() const;

    QPointer<NetworkLink> m_link;
    Broker m_broker;
    QString m_scope;
    QString m_endpoint;
    QString m_fingerprint;
    QString m_user;
    QString m_password;
    std::optional<QString> m_chosen;
    std::optional<QString> m_message;
    bool m_busy = false;
};

} // namespace brevanta
