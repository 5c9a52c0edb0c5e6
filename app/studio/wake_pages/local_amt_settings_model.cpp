/*
 * Holds the state of the AMT form and sends it to the broker as one configure request. The network
 * and device are recorded at construction, and valid() compares them with the link's present ones,
 * so a form opened under one pair is not saved under another. save() runs one attempt at a time
 * and awaits sending(), which reads the local settings, checks the input and calls the broker. The
 * reply or exception then becomes the message, and changed tells listeners to read the state
 * again.
 */
#include "app/studio/wake_pages/local_amt_settings_model.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/network/link_resources.h"
#include "app/network/network_link.h"
#include "app/resources/device_resources.h"
#include "app/wake/wake_user_message.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace brevanta {

namespace {

// This device counts as well when it has an id: a list of 32 passes and 33 is refused.
constexpr int maxWakePeers = 32;

LocalAMTSettingsModel::Broker linkBroker(NetworkLink &link)
{
    // The callable may outlive the link, hence the QPointer. It is not a coroutine itself, so the
    // exception leaves at the call and reaches save() through sending().
    return [link = QPointer<NetworkLink>(&link)](Json request) -> QCoro::Task<Json> {
        if (!link)
            throw ValidationFailure(LocalAMTSettingsModel::accountChanged);
        return deviceResources(*link).broker(std::move(request));
    };
}

bool trustedEntry(const Json &device)
{
    // The two defaults differ: without a readable "trusted" the entry is refused, while without a
    // readable "revoked" it counts as not revoked.
    return jsonMemberAs<bool>(device, "trusted").value_or(false) && !jsonMemberAs<bool>(device, "revoked").value_or(false);
}

} // namespace

const QString LocalAMTSettingsModel::title = QStringLiteral("Готовое аппаратное управление");
const QString LocalAMTSettingsModel::intro
    = QStringLiteral("Дополнительная настройка для компьютеров, где Intel AMT уже подготовлен. Обычно достаточно "
                     "автоматической проверки сети. Наличие AMT в характеристиках само по себе не означает готовность.");
const QString LocalAMTSettingsModel::computerLabel = QStringLiteral("Какой компьютер включать");
const QString LocalAMTSettingsModel::endpointLabel = QStringLiteral("Локальный адрес AMT");
// The example has the form fieldsValid() asks for: https, the port written out and the path
// /wsman.
const QString LocalAMTSettingsModel::endpointHint = QStringLiteral("https://192.168.1.20:16993/wsman");
const QString LocalAMTSettingsModel::fingerprintLabel = QStringLiteral("Отпечаток сертификата (SHA-256)");
const QString LocalAMTSettingsModel::userLabel = QStringLiteral("Пользователь AMT");
const QString LocalAMTSettingsModel::passwordLabel = QStringLiteral("Пароль AMT");
const QString LocalAMTSettingsModel::saveLabel = QStringLiteral("Сохранить на этом компьютере");
const QString LocalAMTSettingsModel::savingLabel = QStringLiteral("Сохраняем…");
const QString LocalAMTSettingsModel::accountChanged = QStringLiteral("Аккаунт изменился. Откройте настройки заново.");

LocalAMTSettingsModel::LocalAMTSettingsModel(NetworkLink &link, QObject *parent)
    : LocalAMTSettingsModel(link, linkBroker(link), parent)
{
}

LocalAMTSettingsModel::LocalAMTSettingsModel(NetworkLink &link, Broker broker, QObject *parent)
    : QObject(parent)
    , m_link(&link)
    , m_broker(std::move(broker))
{
    // linkScope() reads m_link, so this runs after the initializers have set it.
    m_scope = linkScope();
    // A change of the link can alter valid(), choices() and chosen(), so it is passed on as a
    // change of the model.
    connect(&link, &NetworkLink::changed, this, &LocalAMTSettingsModel::changed);
}

LocalAMTSettingsModel::~LocalAMTSettingsModel() = default;

QString LocalAMTSettingsModel::linkScope() const
{
    if (!m_link)
        return QString();
    // Network "n1" and device "d1" give "n1|d1"; a missing id leaves its side empty.
    return m_link->networkId().value_or(QString()) + QLatin1Char('|') + m_link->deviceId().value_or(QString());
}

bool LocalAMTSettingsModel::valid() const
{
    // The test for the link comes first because the later ones dereference it. Returning to the
    // recorded network and device makes the form valid again.
    return m_link && linkScope() == m_scope && m_link->signedIn() && m_link->trusted();
}

std::vector<LocalAMTSettingsModel::Choice> LocalAMTSettingsModel::choices() const
{
    std::vector<Choice> listed;
    if (!m_link)
        return listed;
    const std::optional<QString> own = m_link->deviceId();
    for (const Json &device : m_link->devices()) {
        const std::optional<QString> id = jsonMemberAs<QString>(device, "id");
        // An absent kind compares unequal to "host", so such an entry is skipped too.
        if (!id || id == own || jsonMemberTextForm(device, "kind") != QLatin1String("host") || !trustedEntry(device))
            continue;
        const QString name = jsonMemberTextForm(device, "name").value_or(QString());
        listed.push_back({*id, name.isEmpty() ? *id : name});
    }
    return listed;
}

std::optional<QString> LocalAMTSettingsModel::chosen() const
{
    // The stored id is looked up anew on each call, so a device that leaves the list or loses
    // trust stops being chosen without m_chosen being reset.
    for (const Choice &choice : choices()) {
        if (choice.id == m_chosen)
            return m_chosen;
    }
    return std::nullopt;
}

bool LocalAMTSettingsModel::savable() const
{
    // The text fields are not judged here; a wrong address or fingerprint is reported by sending()
    // after the click.
    return !m_busy && valid() && chosen().has_value();
}

// The four text setters emit nothing: the field already shows what was typed, and savable() does
// not depend on it.
void LocalAMTSettingsModel::setEndpoint(const QString &text)
{
    m_endpoint = text;
}

void LocalAMTSettingsModel::setFingerprint(const QString &text)
{
    m_fingerprint = text;
}

void LocalAMTSettingsModel::setUser(const QString &text)
{
    m_user = text;
}

void LocalAMTSettingsModel::setPassword(const QString &text)
{
    m_password = text;
}

void LocalAMTSettingsModel::choose(const QString &deviceId)
{
    m_chosen = deviceId;
    // Unlike the text, the choice affects savable(), so the page has to redraw.
    emit changed();
}

// Unlike choices(), this takes trusted devices of every kind and this device too. With trusted a
// and b and own id c, the result is a, b, c; an id already present is not added twice.
JsonArray LocalAMTSettingsModel::wakePeers() const
{
    JsonArray peers;
    if (!m_link)
        return peers;
    auto add = [&peers](const QString &id) {
        const Json entry = id.toStdString();
        if (std::find(peers.begin(), peers.end(), entry) == peers.end())
            peers.push_back(entry);
    };
    for (const Json &device : m_link->devices()) {
        const std::optional<QString> id = jsonMemberAs<QString>(device, "id");
        if (id && trustedEntry(device))
            add(*id);
    }
    if (const std::optional<QString> own = m_link->deviceId())
        add(*own);
    return peers;
}

bool LocalAMTSettingsModel::fieldsValid(const QString &endpoint, const QString &fingerprint)
{
    // The anchored pattern must cover the whole text, so 65 digits fail just as 63 do.
    static const QRegularExpression hex(QRegularExpression::anchoredPattern(QStringLiteral("[a-fA-F0-9]{64}")));
    const QString trimmed = endpoint.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    const bool address = url.isValid() && trimmed.startsWith(QLatin1String("https://")) && url.scheme() == QLatin1String("https")
                         && !url.host().isEmpty() && url.port() == 16993 && url.path() == QLatin1String("/wsman")
                         && url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment();
    return address && hex.match(fingerprint.trimmed()).hasMatch();
}

QCoro::Task<> LocalAMTSettingsModel::save()
{
    if (m_busy || !valid() || !chosen())
        co_return;
    // Set before the first suspension, so a second call made during the wait returns at the guard
    // above.
    m_busy = true;
    m_message.reset();
    emit changed();
    // The coroutine can outlive the model, so after the wait members are touched only once this
    // pointer has been checked.
    const QPointer<LocalAMTSettingsModel> self(this);
    try {
        QCoro::Task<std::optional<Json>> sent = sending();
        const std::optional<Json> reply = co_await std::move(sent);
        // An empty reply means sending() stopped because the form was no longer valid, and then no
        // message is set. A reply without a true "configured" counts as unconfirmed.
        if (self && reply && self->valid())
            m_message = jsonMemberAs<bool>(*reply, "configured").value_or(false)
                            ? QStringLiteral("Подключение сохранено защищённо. Теперь с телефона нажмите «Проверить "
                                             "удалённый запуск». Физическое включение ещё не проверено.")
                            : QStringLiteral("Сохранение не подтверждено.");
    } catch (const std::exception &failure) {
        if (self && self->valid())
            m_message = messageFailureText(failure).value_or(
                QStringLiteral("Подключение не сохранено. Проверьте местную настройку AMT и доступность "
                               "защищённого исполнителя."));
    }
    if (!self)
        co_return;
    // The password is dropped after success and failure alike, so another attempt needs it typed
    // again.
    m_password.clear();
    m_busy = false;
    emit changed();
}

QCoro::Task<std::optional<Json>> LocalAMTSettingsModel::sending()
{
    const QPointer<LocalAMTSettingsModel> self(this);
    // Taken before the first wait, so the request names the computer chosen at the time of the
    // click.
    const QString peer = chosen().value_or(QString());
    // m_link is dereferenced unchecked because save() has just tested valid() and the task starts
    // without a pause in between.
    const LocalResourceStore store = deviceResources(*m_link).local();
    QCoro::Task<Json> reading = store.settings();
    const Json settings = co_await std::move(reading);
    // The pointer is tested first, since valid() itself reads members of the model.
    if (!self || !valid())
        co_return std::nullopt;
    if (!jsonMemberAs<bool>(settings, "wake_mediator").value_or(false))
        throw ValidationFailure(QStringLiteral("Сначала разрешите этому компьютеру помогать пробуждать устройства."));
    // Built after the wait, from the devices the link lists now.
    const JsonArray peers = wakePeers();
    if (peers.size() > maxWakePeers)
        throw ValidationFailure(QStringLiteral("Для этого профиля доступно до 32 связанных пультов."));
    if (!fieldsValid(m_endpoint, m_fingerprint))
        throw ValidationFailure(
            QStringLiteral("Проверьте адрес HTTPS с портом 16993 и отпечаток сертификата из 64 знаков."));
    // Address and fingerprint are trimmed as in fieldsValid(), and the fingerprint is lowercased
    // since either case was accepted. User and password go as typed, spaces included.
    Json request{{"op", "wake.amt.configure"},
                 {"network", m_link->networkId().value_or(QString()).toStdString()},
                 {"peer", peer.toStdString()},
                 {"wake_peers", peers},
                 {"amt",
                  {{"endpoint", m_endpoint.trimmed().toStdString()},
                   {"certificate_sha256", m_fingerprint.trimmed().toLower().toStdString()},
                   {"username", m_user.toStdString()},
                   {"password", m_password.toStdString()}}}};
    QCoro::Task<Json> brokering = m_broker(std::move(request));
    Json reply = co_await std::move(brokering);
    // The broker has already answered here; a changed link only drops the reply and does not undo
    // the request.
    if (!self || !valid())
        co_return std::nullopt;
    co_return reply;
}

} // namespace brevanta
