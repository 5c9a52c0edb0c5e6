/*
 * Connects the link to the runtime that drives device pairing. The runtime is built on first use
 * from a set of callbacks, each holding a guarded pointer to the link, so a callback run after the
 * link is destroyed throws, returns nothing or does nothing. Signing steps build a PeerSigner over
 * the link's vault, and relay steps go through the link's own methods.
 */
#include "app/network/network_link.h"

#include "app/common/private_files.h"
#include "app/trust/pairing_runtime.h"
#include "app/trust/peer_signer.h"

#include <QPointer>

namespace brevanta {

namespace {

// Tasks are named before their await: GCC 12 destroys a temporary of a co_await expression twice.

// A callback that outlived its link: the runtime sees the scope gone and drops the step.
Failure linkGone()
{
    return Failure(QStringLiteral("Связь с сервером закрыта"));
}

// The control's signer over the link's vault.
PeerSigner signerOf(const QPointer<NetworkLink> &link)
{
    if (!link)
        throw linkGone();
    return PeerSigner(link->deviceVault(), link->clock());
}

} // namespace

PairingRuntime &NetworkLink::pairing()
{
    if (!m_pairing) {
        const QPointer<NetworkLink> link(this);
        PairingCallbacks callbacks{
            [link] { return link ? link->pairingContext() : std::nullopt; },
            [link]() -> QCoro::Task<Json> {
                if (!link)
                    throw linkGone();
                // Without an installation profile there is nothing pending: null goes back before
                // a signer is built, so no vault is opened just to find that out.
                if (!pathExists(link->profileFile("installation-profile.json")))
                    co_return Json();
                const PeerSigner signer = signerOf(link);
                QCoro::Task<Json> reading = signer.pending();
                co_return co_await std::move(reading);
            },
            [link](QString id) -> QCoro::Task<Json> {
                if (!link)
                    throw linkGone();
                QCoro::Task<Json> reading = link->readPairingStatus(std::move(id));
                co_return co_await std::move(reading);
            },
            [link](Json pending, PairingContext context) -> QCoro::Task<> {
                PeerSigner signer = signerOf(link);
                QCoro::Task<Json> requesting = signer.request(context.device, context.network);
                Json packet = co_await std::move(requesting);
                // The link may have been destroyed while the signer worked, so the check made by
                // signerOf no longer holds here.
                if (!link)
                    throw linkGone();
                QCoro::Task<> sending = link->sendPairRequest(std::move(pending), std::move(context), std::move(packet));
                co_await std::move(sending);
            },
            [link](Json packet) -> QCoro::Task<> {
                PeerSigner signer = signerOf(link);
                QCoro::Task<> adopting = signer.adopt(std::move(packet));
                co_await std::move(adopting);
            },
            [link](PairingContext context) -> QCoro::Task<> {
                // A step begun for one device and network must not complete pairing for another:
                // if the link's context differs by now, it ends without an error.
                if (!link || link->pairingContext() != context)
                    co_return;
                QCoro::Task<> completing = link->completePairing();
                co_await std::move(completing);
            },
            [link](QString id) -> QCoro::Task<> {
                PeerSigner signer = signerOf(link);
                QCoro::Task<> finishing = signer.finishPending(std::move(id));
                co_await std::move(finishing);
            },
            [link] {
                if (link)
                    link->notifyListeners();
            },
        };
        m_pairing = std::make_unique<PairingRuntime>(std::move(callbacks), m_clock);
    }
    return *m_pairing;
}

QCoro::Task<> NetworkLink::resumePairing()
{
    // One tick is awaited, so its failure reaches the caller; startPairing only sets the runtime
    // going.
    QCoro::Task<> ticking = pairing().tick();
    co_await std::move(ticking);
}

void NetworkLink::startPairing()
{
    // The conditions come before pairing(), which would create the runtime: a disposed link, or
    // one with no pairing context, never builds one here.
    if (!m_disposed && pairingContext())
        pairing().start();
}

} // namespace brevanta
