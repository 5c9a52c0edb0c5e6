/*
 * Runs the pairing card's actions as coroutines. Inviting, accepting, checking and cancelling pass
 * through `guarded`, which holds the busy flag, turns exceptions into `m_message` and emits
 * `changed`, so the inner methods just throw or set a message. Invitations come from the local
 * broker, accepting and cancelling go through a `PeerSigner` on the link's vault, and the link
 * itself runs the pairing steps. The card may be destroyed during an await, so a QPointer is
 * checked before members are used again.
 */
#include "app/network/pairing_card_model.h"

#include "app/common/failures.h"
#include "app/common/json_members.h"
#include "app/network/network_link.h"
#include "app/trust/linux_security_ingress.h"
#include "app/trust/pairing_records.h"
#include "app/trust/pairing_runtime.h"
#include "app/trust/peer_signer.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace brevanta {

PairingCardModel::PairingCardModel(NetworkLink &link, QObject *parent)
    : QObject(parent)
    , m_link(link)
{
    // Titles and enabled states are computed from the link on demand, so whoever listens to the
    // card must hear of the link's changes too.
    connect(&link, &NetworkLink::changed, this, &PairingCardModel::changed);
}

bool PairingCardModel::computer() const
{
    return !m_link.controlOnly();
}

QString PairingCardModel::title() const
{
    return computer() ? computerTitle : controlTitle;
}

QString PairingCardModel::explanation() const
{
    return computer() ? computerExplanation : controlExplanation;
}

bool PairingCardModel::showsUntrustedWarning() const
{
    return computer() && !m_link.trusted();
}

bool PairingCardModel::inviteEnabled() const
{
    return !m_busy && m_link.signedIn() && m_link.trusted();
}

bool PairingCardModel::checkEnabled() const
{
    return !m_busy && m_link.signedIn();
}

std::optional<QString> PairingCardModel::message() const
{
    // Only the accepted text is replaced once pairing completes; a failure or cancellation text
    // stays. If the computer is unknown, no line is shown rather than one that still says
    // connecting.
    const bool paired = !computer() && !m_link.disposed() && m_link.pairing().phase() == QLatin1String("complete");
    if (paired && m_message == acceptedText)
        return m_pairedComputer ? std::optional(pairedText.arg(computerName(*m_pairedComputer))) : std::nullopt;
    return m_message;
}

QString PairingCardModel::computerName(const QString &id) const
{
    // A listed device with an empty name is passed over, so its id is shown instead.
    for (const Json &device : m_link.devices()) {
        const QString name = jsonMemberText(device, "name");
        if (jsonMemberText(device, "id") == id && !name.isEmpty())
            return name;
    }
    return id;
}

std::optional<QString> PairingCardModel::runtimeMessage() const
{
    if (computer() || m_link.disposed())
        return std::nullopt;
    const QString &text = m_link.pairing().message();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

void PairingCardModel::shown()
{
    if (m_link.disposed())
        return;
    // QCoro tasks start when called, so the step runs without an await. It bypasses `guarded`: the
    // busy flag stays as it is and a failure does not reach the message.
    QCoro::Task<> step = m_link.resumePairing();
    Q_UNUSED(step);
}

void PairingCardModel::setBusy(bool busy)
{
    m_busy = busy;
    emit changed();
}

QCoro::Task<> PairingCardModel::guarded(std::function<QCoro::Task<>()> action)
{
    // A second action is dropped, not queued, and its caller sees a normal return.
    if (m_busy)
        co_return;
    setBusy(true);
    const QPointer<PairingCardModel> alive(this);
    std::optional<QString> failure;
    try {
        // `action` is a by-value parameter, so the lambda and its captures live in this frame
        // until the task ends.
        QCoro::Task<> running = action();
        co_await std::move(running);
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (!alive)
        co_return;
    // On success the message set by the action itself is kept.
    if (failure)
        m_message = failure;
    // Comes last so that its `changed` signal shows the final message and the enabled buttons
    // together.
    setBusy(false);
}

namespace {

// Whether a control that scans or pastes `link` could read it: a code it could not is never shown.
bool readableLink(const QString &link, Clock &clock)
{
    // Only a `Failure` means unreadable; other exceptions travel on to the caller.
    try {
        parsePairingLink(link, unixSeconds(clock.wallMs()));
        return true;
    } catch (const Failure &) {
        return false;
    }
}

} // namespace

QCoro::Task<> PairingCardModel::invite()
{
    return guarded([this] { return inviteNow(); });
}

QCoro::Task<> PairingCardModel::inviteNow()
{
    if (!m_link.trusted())
        throw ValidationFailure(untrustedText);
    // `inviteEnabled` does not look at the network id, so a trusted link without one is refused
    // here with its own text.
    if (!m_link.networkId())
        throw ValidationFailure(noNetworkText);
    const LinuxSecurityIngress broker(LinuxSecurityIngress::securityDirectoryOf(m_link.profileDirectory()), m_link.clock());
    const QPointer<PairingCardModel> alive(this);
    QCoro::Task<Json> asking = broker.sessionCall(Json{{"op", "peer.invite"}, {"network", *m_link.networkId()}});
    const Json reply = co_await std::move(asking);
    if (!alive)
        co_return;
    const std::optional<QString> link = jsonMemberAs<QString>(reply, "link");
    // A refusal, a missing link and an unreadable one share one text, and a link from an earlier
    // invitation stays in place.
    if (!LinuxSecurityIngress::allowed(reply) || !link || !readableLink(*link, m_link.clock()))
        throw ValidationFailure(inviteFailedText);
    m_pairingLink = link;
    m_message = invitedText;
}

void PairingCardModel::copyLink()
{
    if (!m_pairingLink)
        return;
    QGuiApplication::clipboard()->setText(*m_pairingLink);
    m_message = copiedText;
    // Copying does not go through `guarded`, so it has to signal the new message itself.
    emit changed();
}

QCoro::Task<> PairingCardModel::receive(QString pasted)
{
    const QString link = pasted.trimmed();
    if (link.isEmpty())
        co_return;
    const QPointer<PairingCardModel> alive(this);
    // Accepting must finish before the check starts, or the check would find the busy flag set and
    // do nothing. `guarded` absorbs a refused link, so the check still runs after one.
    QCoro::Task<> accepting = guarded([this, link] { return acceptNow(link); });
    co_await std::move(accepting);
    // The check sets no message of its own, so a refusal of the link stays in view.
    if (alive && m_link.signedIn()) {
        QCoro::Task<> checking = check();
        co_await std::move(checking);
    }
}

QCoro::Task<> PairingCardModel::acceptNow(QString link)
{
    PeerSigner signer(m_link.deviceVault(), m_link.clock());
    const QPointer<PairingCardModel> alive(this);
    QCoro::Task<> accepting = signer.acceptLink(std::move(link));
    co_await std::move(accepting);
    QCoro::Task<Json> reading = signer.pending();
    Json pending;
    try {
        pending = co_await std::move(reading);
    } catch (const std::exception &) {
        // The link is accepted all the same; the confirmation then names no computer.
    }
    if (!alive)
        co_return;
    // Assigned even when empty, so that the computer of an earlier link is not named for this one.
    m_pairedComputer = jsonMemberAs<QString>(pending, "target");
    // `message()` later swaps only `acceptedText` for the paired line; the signed-out text is
    // never replaced that way.
    m_message = m_link.signedIn() ? acceptedText : acceptedSignedOutText;
}

QCoro::Task<> PairingCardModel::check()
{
    return guarded([this] { return m_link.resumePairing(); });
}

QCoro::Task<> PairingCardModel::cancel()
{
    return guarded([this] { return cancelNow(); });
}

QCoro::Task<> PairingCardModel::cancelNow()
{
    PeerSigner signer(m_link.deviceVault(), m_link.clock());
    const QPointer<PairingCardModel> alive(this);
    // The pending pairing is dropped before the runtime is paused. If dropping it throws, the
    // runtime is left unpaused and the failure becomes the message.
    QCoro::Task<> cancelling = signer.cancelPending();
    co_await std::move(cancelling);
    if (!alive)
        co_return;
    m_link.pairing().pause();
    m_message = cancelledText;
}

} // namespace brevanta
