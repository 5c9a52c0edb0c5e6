#pragma once

#include "app/design/kit/rebuilt_card.h"
#include "app/studio/network_pages/identity_login_card_model.h"

namespace brevanta {

class NetworkLink;

// The card of sign-in methods on the network page; draws IdentityLoginCardModel and shows its
// dialogs.
class IdentityLoginCard : public RebuiltCard
{
    Q_OBJECT

public:
    explicit IdentityLoginCard(NetworkLink &link, QWidget *parent = nullptr);

    IdentityLoginCardModel &model() { return m_model; }

protected:
    void build(QVBoxLayout &content) override;

private:
    QCoro::Task<std::optional<QString>> askLinkPassword();
    QCoro::Task<std::optional<PasswordChangeAnswer>> askPasswordChange(bool askCurrent);

    IdentityLoginCardModel m_model;
};

} // namespace brevanta
