#pragma once

#include "app/design/kit/rebuilt_card.h"
#include "app/network/pairing_card_model.h"

namespace brevanta {

class NetworkLink;

// The pairing card: on a computer its QR code of a one-time pairing link, on a remote control the
// pasted link and the pairing's progress. Draws PairingCardModel.
class DevicePairingCard : public RebuiltCard
{
    Q_OBJECT

public:
    explicit DevicePairingCard(NetworkLink &link, QWidget *parent = nullptr);

    PairingCardModel &model() { return m_model; }

    // The enlarged code dialog and the paste dialog.
    void showEnlarged();
    void askForLink();

protected:
    void build(QVBoxLayout &content) override;
    void showEvent(QShowEvent *event) override;

private:
    PairingCardModel m_model;
    bool m_shownOnce = false;
    // The message last drawn, so that only a new one scrolls the page.
    std::optional<QString> m_shownMessage;
};

} // namespace brevanta
