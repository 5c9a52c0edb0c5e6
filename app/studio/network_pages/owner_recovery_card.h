#pragma once

#include "app/design/kit/rebuilt_card.h"
#include "app/trust/owner_recovery_card_model.h"

namespace brevanta {

class NetworkLink;

// The "Восстановить подключение" card of a signed-in device its network does not trust; draws
// OwnerRecoveryCardModel and shows its confirmation.
class OwnerRecoveryCard : public RebuiltCard
{
    Q_OBJECT

public:
    explicit OwnerRecoveryCard(NetworkLink &link, QWidget *parent = nullptr);

    OwnerRecoveryCardModel &model() { return m_model; }

protected:
    void build(QVBoxLayout &content) override;

private:
    OwnerRecoveryCardModel m_model;
};

} // namespace brevanta
