/*
 * Renews a peer's local grant that is present but not enabled, without a new QR code, by reusing
 * the public key from an earlier pairing signed by the owner. The grant in policy.json is compared
 * with the stored invitations. The best match supplies the key for a new pair request, built on an
 * invitation just obtained from the broker. The packet goes into a journal file named by peer and
 * generation before it is sent, and the broker's response is added afterwards. A repeated call
 * therefore resends the same packet or returns the recorded response.
 */
#include "app/trust/device_restore.h"

#include "app/common/base64.h"
#include "app/common/failures.h"
#include "app/common/private_files.h"
#include "app/trust/linux_security_ingress.h"
#include "app/trust/pairing_records.h"
#include "app/trust/peer_signer.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace brevanta {

// Tasks are named before their await: GCC 12 destroys a temporary of a co_await expression twice.

namespace {

constexpr qint64 invitationLimit = 524288;
constexpr qint64 stateFileLimit = qint64(1) << 20;

Json readJsonFile(const QString &path, qint64 limit)
{
    const QByteArray bytes = readRegularFile(path, limit);
    return parseJson(bytes, std::size_t(bytes.size()));
}

// The texts of a JSON list, sorted; nothing when it is not a list of texts.
std::optional<QStringList> sortedTexts(const Json &list)
{
    if (!list.is_array())
        return std::nullopt;
    QStringList texts;
    for (const Json &item : list) {
        if (!item.is_string())
            return std::nullopt;
        texts.append(QString::fromStdString(item.get<std::string>()));
    }
    // Sorting makes the comparisons in provenPairing ignore order. Duplicates stay, so a, b, b
    // does not equal a, b.
    texts.sort();
    return texts;
}

// What the computer's own policy says of the network and of the control's local grant.
struct LocalSide
{
    QString network;
    QString peer;
    Json device;
    Json deviceKey;
    // Empty when the policy holds no text under owner_key.
    QString ownerKey;
    // Null when the policy has no grant for this peer, in which case run returns nothing.
    Json localGrant;
    // Unix time in whole seconds, the unit in which a grant's expiry is compared.
    std::int64_t now;
};

// The revision ranks pairings against each other; the key goes into the new pair request.
struct Proven
{
    std::int64_t revision;
    Json publicKey;
};

// The pairing an invitation file proves for the control, if it is one this restore may repeat.
std::optional<Proven> provenPairing(const Json &invitation, const LocalSide &local)
{
    const Json *response = jsonMember(invitation, "response");
    if (!response || !response->is_object())
        return std::nullopt;
    try {
        const Json reply = decodeRecordBody(*response);
        const Json grantRecord = reply.value("grant", Json());
        // The signature is checked with the owner key from the local policy, not with the one the
        // reply names. It comes last in the chain, and the grant's body is decoded only after it
        // holds.
        const bool forThisPairing = memberEquals(reply, "peer", local.peer) && memberEquals(reply, "network", local.network)
                                    && memberEquals(reply, "target", local.device)
                                    && memberEquals(reply, "owner_key", local.ownerKey)
                                    && memberEquals(reply, "device_key", local.deviceKey)
                                    && DeviceVault::verify(grantRecord, local.ownerKey);
        if (!forThisPairing)
            return std::nullopt;
        const Json grant = decodeRecordBody(grantRecord);
        const std::optional<QStringList> actions = sortedTexts(grant.value("actions", Json()));
        // Matching subject_key with the reply's public_key ties the returned key to what the owner
        // signed. The actions must equal both the full set from PeerSigner and the local grant's
        // own list, so a pairing with fewer or more rights does not count.
        // PeerSigner::grantedActions() has to be in sorted order for this to match. An expiry
        // equal to the current second is already too late.
        const bool sameGrant = memberEquals(grant, "subject", local.peer)
                               && memberEquals(grant, "subject_key", reply.value("public_key", Json()))
                               && memberEquals(grant, "network", local.network)
                               && memberEquals(grant, "target", local.device) && actions
                               && *actions == PeerSigner::grantedActions()
                               && *actions == sortedTexts(local.localGrant.value("actions", Json()))
                               && grant.value("resources", Json()) == local.localGrant.value("resources", Json())
                               && recordInteger(grant, "expires") > local.now;
        if (!sameGrant)
            return std::nullopt;
        return Proven{recordInteger(grant, "revision"), reply.at("public_key")};
    } catch (const PairingTypeFailure &) {
        // Only this failure type skips to the next invitation; any other leaves the search.
        return std::nullopt;
    }
}

// The last proven pairing of the control among the stored invitations: the highest grant
// revision, the first listed among equals. A file that cannot be read or decoded ends the search.
std::optional<Proven> lastProvenPairing(const QString &invitations, const LocalSide &local)
{
    std::optional<Proven> found;
    // The folder itself is never followed either: a link there would read invitations from elsewhere.
    if (QFileInfo(invitations).isSymLink())
        throw symbolicLinkFailure(invitations);
    // A folder that does not exist lists as empty, so the search finds nothing and run asks for a
    // new QR code.
    const QFileInfoList entries = QDir(invitations).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // Symbolic links are never followed into the broker's directory.
        if (entry.isSymLink() || !entry.isFile() || entry.size() > invitationLimit)
            continue;
        const std::optional<Proven> proven = provenPairing(readJsonFile(entry.filePath(), invitationLimit), local);
        // The strict comparison keeps the earlier file on a tie: revisions 3, 5, 5 select the
        // second file.
        if (proven && (!found || proven->revision > found->revision))
            found = proven;
    }
    return found;
}

// The invitation a pairing link "...?data=<base64url JSON>" carries.
Json invitationOfLink(const QString &link)
{
    QString data = QUrlQuery(QUrl(link)).queryItemValue(QStringLiteral("data"), QUrl::FullyDecoded);
    // Trailing padding is dropped, so padded and unpadded links decode alike.
    while (data.endsWith(QLatin1Char('=')))
        data.chop(1);
    const QByteArray bytes = base64UrlDecode(data);
    const Json invitation = parseJson(bytes, std::size_t(bytes.size()));
    if (!invitation.is_object())
        throw ValidationFailure(QStringLiteral("Не удалось подготовить восстановление"));
    return invitation;
}

// One restore attempt. The journal member must be filled, by run for a new attempt or by resume
// from disk, before enrol is called.
class Restore
{
public:
    // Only paths are put together here; run checks the peer before any of them is used. Peer
    // "ab_1" with generation 3 gives peer-restores/ab_1-3.json. Members initialise in declaration
    // order, so the directories must stay declared ahead of the journal path and the broker that
    // are built from them.
    Restore(std::int64_t generation, QString network, QString peer, const QString &profileDirectory, Clock &clock)
        : m_generation(generation)
        , m_network(std::move(network))
        , m_peer(std::move(peer))
        , m_security(LinuxSecurityIngress::securityDirectoryOf(profileDirectory))
        , m_directory(profileDirectory + QStringLiteral("/peer-restores"))
        , m_journalPath(m_directory + QStringLiteral("/%1-%2.json").arg(m_peer).arg(generation))
        , m_broker(m_security, clock)
        , m_clock(clock)
    {
    }

    QCoro::Task<std::optional<Json>> run()
    {
        // The peer becomes part of a file name and of a policy key. With no slash or dot allowed,
        // it cannot lead outside the restore directory.
        static const QRegularExpression peerPattern(
            QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,100}")));
        if (!peerPattern.match(m_peer).hasMatch())
            throw ValidationFailure(QStringLiteral("Некорректный номер устройства"));
        const LocalSide local = localSide();
        if (!local.localGrant.is_object())
            co_return std::nullopt;
        // The journal is looked at before the enabled flag. Once a restore has succeeded the grant
        // may be enabled, and a repeated call must still get the recorded response instead of
        // nothing.
        if (pathExists(m_journalPath)) {
            QCoro::Task<Json> resuming = resume();
            co_return co_await std::move(resuming);
        }
        if (local.localGrant.value("enabled", Json()) == true)
            co_return std::nullopt;
        // The proof is found before the broker is asked, so no invitation is requested when there
        // is no key to enrol.
        const std::optional<Proven> proven = lastProvenPairing(m_security + QStringLiteral("/invitations"), local);
        if (!proven)
            throw ValidationFailure(QStringLiteral("Предыдущее разрешение не найдено. Подключите устройство по новому QR-коду"));

        QCoro::Task<Json> inviting = brokerAsk(Json{{"op", "peer.invite"}, {"network", m_network}},
                                               QStringLiteral("Не удалось подготовить восстановление"));
        const Json invited = co_await std::move(inviting);
        const Json invitation = invitationOfLink(recordText(invited, "link"));
        const Json request{{"version", 1},
                           {"kind", "pair-request"},
                           {"invitation", invitation.value("id", Json())},
                           {"network", m_network},
                           {"target", local.device},
                           {"peer", m_peer},
                           {"public_key", proven->publicKey}};
        const QString body = base64Encode(QByteArray::fromStdString(goJson(request)));
        m_journal = Json{{"network", m_network},
                         {"peer", m_peer},
                         {"generation", m_generation},
                         {"packet", pairPacket(recordText(invitation, "secret"), body)}};
        makePrivateDirectory(m_directory);
        // Written before the packet is sent: if the run stops while waiting for the broker, the
        // next call resumes with this same packet and needs no second invitation.
        writeJournal();
        QCoro::Task<Json> enrolling = enrol(QStringLiteral("Не удалось восстановить локальное разрешение"));
        co_return co_await std::move(enrolling);
    }

private:
    LocalSide localSide() const
    {
        const Json policy = readJsonFile(m_security + QStringLiteral("/policy.json"), stateFileLimit);
        const Json *networks = jsonMember(policy, "networks");
        const Json *network = networks ? jsonMember(*networks, m_network.toStdString()) : nullptr;
        if (!network || !network->is_object())
            throw ValidationFailure(QStringLiteral("Сеть не подтверждена локально"));
        const Json *grants = jsonMember(*network, "grants");
        const Json *localGrant = grants ? jsonMember(*grants, "peer-" + m_peer.toStdString()) : nullptr;
        // The time is cut to whole seconds: 1700000000999 ms becomes 1700000000.
        return LocalSide{m_network,
                         m_peer,
                         policy.value("device", Json()),
                         policy.value("device_key", Json()),
                         network->value("owner_key", Json()).is_string()
                             ? QString::fromStdString(network->at("owner_key").get<std::string>())
                             : QString(),
                         localGrant ? *localGrant : Json(),
                         m_clock.wallMs() / 1000};
    }

    QCoro::Task<Json> resume()
    {
        m_journal = readJsonFile(m_journalPath, stateFileLimit);
        // The file name carries the peer and the generation but not the network, so a journal left
        // by the same pair in another network is caught here.
        if (!memberEquals(m_journal, "network", m_network) || !memberEquals(m_journal, "peer", m_peer)
            || !memberEquals(m_journal, "generation", m_generation))
            throw ValidationFailure(QStringLiteral("Не совпал журнал восстановления"));
        // A recorded response means the enrolment is done, and it is returned without calling the
        // broker.
        if (const Json *response = jsonMember(m_journal, "response"); response && response->is_object())
            co_return *response;
        QCoro::Task<Json> enrolling = enrol(QStringLiteral("Восстановление разрешения требует проверки владельцем"));
        co_return co_await std::move(enrolling);
    }

    // Sends the journal's packet to peer.enroll and records the response before returning it.
    QCoro::Task<Json> enrol(QString refusal)
    {
        QCoro::Task<Json> enrolling = brokerAsk(Json{{"op", "peer.enroll"}, {"pair", m_journal.value("packet", Json())}}, refusal);
        const Json reply = co_await std::move(enrolling);
        // An allowed reply without its response packet grants nothing: recording it would report
        // the restore done.
        const Json *pair = jsonMember(reply, "pair");
        if (!pair || !pair->is_object())
            throw ValidationFailure(refusal);
        // If this write fails, the caller gets the failure and the journal on disk may still lack
        // the response, in which case the next call sends the packet again.
        m_journal["response"] = *pair;
        writeJournal();
        co_return m_journal.at("response");
    }

    // Parameters are taken by value because the coroutine can be suspended after the caller's
    // temporaries are gone. A reply that is not allowed becomes a failure with the caller's text,
    // while failures of the call itself pass through unchanged.
    QCoro::Task<Json> brokerAsk(Json request, QString refusal)
    {
        QCoro::Task<Json> asking = m_broker.sessionCall(std::move(request));
        Json reply = co_await std::move(asking);
        if (!LinuxSecurityIngress::allowed(reply))
            throw ValidationFailure(refusal);
        co_return reply;
    }

    // Runs twice in a full restore: first with the packet alone, then with the response added.
    void writeJournal() const
    {
        writeStateFile(m_journalPath, QByteArray::fromStdString(plainJson(m_journal)), QStringLiteral(".tmp"));
    }

    std::int64_t m_generation;
    QString m_network;
    QString m_peer;
    QString m_security;
    QString m_directory;
    QString m_journalPath;
    LinuxSecurityIngress m_broker;
    // Held by reference, so the caller's clock must live until the task has finished.
    Clock &m_clock;
    Json m_journal;
};

} // namespace

QCoro::Task<std::optional<Json>> restoreLocalPeer(std::int64_t generation, QString network, QString peer,
                                                  QString profileDirectory, Clock &clock)
{
    // The object lives in this coroutine's frame, and run uses its members across suspensions.
    // Awaiting here instead of returning the inner task keeps it alive until run ends.
    Restore restore(generation, std::move(network), std::move(peer), profileDirectory, clock);
    QCoro::Task<std::optional<Json>> running = restore.run();
    co_return co_await std::move(running);
}

} // namespace brevanta
