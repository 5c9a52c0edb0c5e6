#include "app/network/network_link.h"

#include "app/common/base64.h"
#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/network/remembered_http.h"
#include "app/network/remembered_session.h"
#include "app/relay/relay_path.h"
#include "app/trust/linux_security_ingress.h"

#include <QPointer>

#include <algorithm>
#include <set>

namespace brevanta {

namespace {

// Tasks are named before their await: GCC 12 destroys a temporary of a co_await expression twice.

const QString badPairingId = QStringLiteral("Недопустимый идентификатор подключения");

// The pair request a packet carries: standard base64 of strict UTF-8 JSON.
Json pairRequestOf(const Json &packet)
{
    const QByteArray body = base64Decode(jsonMemberText(packet, "body"));
    return parseJson(body, std::size_t(body.size()));
}

// Whether `packet` is a pair packet the control can check: a body and its MAC, each a text.
bool isPairPacket(const Json &packet)
{
    const JsonField<QString> body = jsonField<QString>(packet, "body");
    const JsonField<QString> mac = jsonField<QString>(packet, "mac");
    return body.present() && mac.present() && !body.value.isEmpty() && !mac.value.isEmpty();
}

// A pending pairing for this computer, with the path segments of the relay's routes that answer it.
struct PendingPairing
{
    Json packet;
    QString peerSegment;
    QString idSegment;
};

// The pending pairing `item` asks this computer for; none when it asks another computer or cannot
// be read (a packet that is no object, a body that does not decode, an id that names no path).
std::optional<PendingPairing> pendingPairingFor(const Json &item, const std::optional<QString> &deviceId,
                                                const std::optional<QString> &networkId)
{
    const JsonField<JsonObject> packet = jsonField<JsonObject>(item, "packet");
    if (!packet.present())
        return std::nullopt;
    try {
        const Json request = pairRequestOf(Json(packet.value));
        const bool forThisComputer = request.is_object() && jsonMemberText(request, "peer") == jsonMemberText(item, "peer")
                                     && jsonField<QString>(item, "peer").present() && deviceId
                                     && jsonMemberText(request, "target") == *deviceId && networkId
                                     && jsonMemberText(request, "network") == *networkId;
        if (!forThisComputer)
            return std::nullopt;
        return PendingPairing{Json(packet.value), relayIdSegment(jsonMemberText(item, "peer"), badPairingId),
                              relayIdSegment(jsonMemberText(item, "id"), badPairingId)};
    } catch (const ValidationFailure &) {
        return std::nullopt;
    }
}

// Clears a single-flight flag on every way out.
class FlagScope
{
public:
    explicit FlagScope(bool &flag, QPointer<NetworkLink> link) : m_flag(flag), m_link(std::move(link)) { m_flag = true; }
    ~FlagScope()
    {
        if (m_link)
            m_flag = false;
    }
    FlagScope(const FlagScope &) = delete;
    FlagScope &operator=(const FlagScope &) = delete;

private:
    bool &m_flag;
    QPointer<NetworkLink> m_link;
};

} // namespace

const QString NetworkLink::pairingBlockedText = QStringLiteral(
    "Устройство с этим кодом не может подтвердить подключение в вашем аккаунте. Проверьте его доверие в «Моя сеть». "
    "Повторное сканирование не поможет.");

std::optional<PairingContext> NetworkLink::pairingContext() const
{
    if (m_disposed || m_accessRefused || m_loggingOut || !m_signedIn || !m_token || !m_deviceId || !m_networkId || !m_controlOnly)
        return std::nullopt;
    return PairingContext{m_base.toString(), m_networkId.value(), m_deviceId.value()};
}

QCoro::Task<Json> NetworkLink::readPairingStatus(QString pairingId)
{
    const QString path = QStringLiteral("/api/security/pairings/%1/result").arg(relayIdSegment(pairingId, badPairingId));
    try {
        QCoro::Task<JsonObject> asking = call(path);
        co_return Json(co_await std::move(asking));
    } catch (const RelayFailure &failure) {
        if (failure.status() == 404)
            co_return Json{{"phase", "missing"}};
        if (failure.status() == 401 || failure.status() == 403 || failure.status() == 410)
            throw ValidationFailure(QStringLiteral("Подключение требует проверки"));
        throw;
    }
}

QCoro::Task<> NetworkLink::sendPairRequest(Json pending, PairingContext context, Json packet)
{
    // The packet was made for `context`: a scope that changed meanwhile gets nothing.
    if (pairingContext() != context)
        co_return;
    const QString path = QStringLiteral("/api/security/pairings/%1").arg(relayIdSegment(jsonMemberText(pending, "id"), badPairingId));
    try {
        QCoro::Task<JsonObject> sending
            = call(path, JsonObject{{"target", pending.value("target", Json())}, {"packet", std::move(packet)}});
        co_await std::move(sending);
    } catch (const RelayFailure &failure) {
        static const int forGood[] = {401, 403, 404, 409, 410, 422};
        if (std::find(std::begin(forGood), std::end(forGood), failure.status()) != std::end(forGood))
            throw PairingBlocked(pairingBlockedText);
        throw;
    }
}

QCoro::Task<> NetworkLink::completePairing()
{
    if (m_completingPairing || executionChangeBlocked())
        throw StateRefusal(QStringLiteral("Завершение подключения временно отложено"));
    const QPointer<NetworkLink> alive(this);
    const FlagScope completing(m_completingPairing, alive);
    QCoro::Task<> refreshing = refresh();
    co_await std::move(refreshing);
    if (!alive || m_rememberedSignIn || !m_trusted)
        co_return;
    QCoro::Task<JsonObject> reading = call(QStringLiteral("/api/me"));
    const Json me = co_await std::move(reading);
    if (!alive)
        co_return;
    // The link's remembered session already asks exactly this: no execution change blocked.
    QCoro::Task<> remembering = rememberTrustedLogin(me, m_networkId ? Json(*m_networkId) : Json());
    co_await std::move(remembering);
}

QCoro::Task<> NetworkLink::pollPairings()
{
    if (m_pollingPairings || m_controlOnly || !m_signedIn || !m_trusted)
        co_return;
    const QPointer<NetworkLink> alive(this);
    const FlagScope polling(m_pollingPairings, alive);
    try {
        QCoro::Task<JsonObject> listing = call(QStringLiteral("/api/security/pairings/pending"));
        const Json pending = co_await std::move(listing);
        const JsonArray items = jsonField<JsonArray>(pending, "items").value;
        // A request the relay lists more than once is answered once a poll.
        std::set<QString> seen;
        for (const Json &item : items) {
            if (!alive || !m_signedIn)
                co_return;
            if (!seen.insert(jsonMemberTextForm(item, "id").value_or(QString())).second)
                continue;
            QCoro::Task<> answering = answerPairing(item);
            co_await std::move(answering);
        }
    } catch (const std::exception &) {
        // The next snapshot publish polls again.
    }
}

QCoro::Task<> NetworkLink::answerPairing(Json item)
{
    // A request this computer cannot read is skipped like one for another computer; a failure of
    // the broker or the relay below ends the poll.
    const std::optional<PendingPairing> pairing = pendingPairingFor(item, m_deviceId, m_networkId);
    if (!pairing)
        co_return;
    const QPointer<NetworkLink> alive(this);
    const LinuxSecurityIngress broker(LinuxSecurityIngress::securityDirectoryOf(profileDirectory()), m_clock);
    QCoro::Task<Json> enrolling = broker.sessionCall(Json{{"op", "peer.enroll"}, {"pair", pairing->packet}});
    const Json enrolled = co_await std::move(enrolling);
    // An allowance without the response packet would approve a device the control never hears back from.
    if (!alive || !LinuxSecurityIngress::allowed(enrolled) || !isPairPacket(enrolled.value("pair", Json())))
        co_return;
    const QString peerPath = QStringLiteral("/api/devices/%1/approve").arg(pairing->peerSegment);
    const QString responsePath = QStringLiteral("/api/security/pairings/%1/response").arg(pairing->idSegment);
    QCoro::Task<JsonObject> approving = call(peerPath, JsonObject());
    co_await std::move(approving);
    if (!alive)
        co_return;
    QCoro::Task<JsonObject> answering = call(responsePath, JsonObject{{"packet", enrolled.at("pair")}});
    co_await std::move(answering);
}

} // namespace brevanta
