/*
 * A settings card that owns its model and rebuilds its widgets when the model signals a change.
 */
#pragma once

#include "app/design/kit/rebuilt_card.h"
#include "app/studio/updates/desktop_updates_card_model.h"

#include <memory>

namespace brevanta {

// The card «Обновления приложения» of the settings pages.
class DesktopUpdatesCard : public RebuiltCard
{
    Q_OBJECT

public:
    explicit DesktopUpdatesCard(std::unique_ptr<DesktopUpdatesCardModel> model, QWidget *parent = nullptr);

    // The reference holds only as long as the card.
    DesktopUpdatesCardModel &model() { return *m_model; }

protected:
    void build(QVBoxLayout &content) override;

private:
    std::unique_ptr<DesktopUpdatesCardModel> m_model;
};

} // namespace brevanta
