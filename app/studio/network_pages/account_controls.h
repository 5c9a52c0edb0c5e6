#pragma once

#include "app/design/kit/rebuilt_card.h"
#include "app/studio/network_pages/account_controls_model.h"

#include <memory>

namespace brevanta {

// The card "Аккаунт Codex", local or remote; draws AccountControlsModel and shows its dialog.
class AccountControls : public RebuiltCard
{
    Q_OBJECT

public:
    // The remote card of a link.
    explicit AccountControls(NetworkLink &link, QWidget *parent = nullptr);
    // The local card of this computer's controller.
    AccountControls(KelvaroController &controller, Clock &clock, QWidget *parent = nullptr);

    AccountControlsModel &model() { return *m_model; }

protected:
    void build(QVBoxLayout &content) override;

private:
    QCoro::Task<bool> confirm(QString action);
    void attach();
    void buildDeviceCode(QVBoxLayout &content, const QString &code);
    void buildButtons(QVBoxLayout &content);

    std::unique_ptr<AccountControlsModel> m_model;
    bool m_codeSectionOpen = false;
};

} // namespace brevanta
