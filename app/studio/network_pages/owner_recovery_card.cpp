/*
 * Draws the card that lets a device regain its place in the network, and connects its model to a
 * yes/no dialog and to the link's recovery call. The content is filled from the model's current
 * state and refilled when the model reports a change, so the buttons keep no state and their
 * clicks just call the model.
 */
#include "app/studio/network_pages/owner_recovery_card.h"

#include "app/design/kit/ask_dialogs.h"
#include "app/design/kit/styled_widgets.h"
#include "app/network/network_link.h"
#include "app/studio/device_resources/resource_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevanta {

// The second function holds the link by reference, so the link must outlive this card.
OwnerRecoveryCard::OwnerRecoveryCard(NetworkLink &link, QWidget *parent)
    : RebuiltCard(parent)
    , m_model(
          link,
          [this] {
              return askYesNo(this, OwnerRecoveryCardModel::dialogTitle, OwnerRecoveryCardModel::dialogText,
                              OwnerRecoveryCardModel::cancelLabel, OwnerRecoveryCardModel::confirmLabel);
          },
          [&link] { return link.recoverOwnerMembership(); })
{
    connect(&m_model, &OwnerRecoveryCardModel::changed, this, &OwnerRecoveryCard::rebuild);
    // The first fill has to happen here: during the base constructor m_model does not exist yet
    // and build() would not resolve to this class.
    rebuild();
}

void OwnerRecoveryCard::build(QVBoxLayout &content)
{
    // Returning before anything is added leaves the card without content.
    if (!m_model.visible())
        return;
    OwnerRecoveryCardModel *model = &m_model;
    content.addWidget(styledParagraph(OwnerRecoveryCardModel::title, "heading"));
    content.addWidget(styledParagraph(m_model.explanation()));
    auto *row = new QHBoxLayout;
    if (m_model.offersRecovery()) {
        QPushButton *recover = styledButton(OwnerRecoveryCardModel::recoverLabel, "filled");
        recover->setEnabled(!m_model.busy());
        connect(recover, &QPushButton::clicked, recover, [model] { model->recover(); });
        row->addWidget(recover);
    }
    QPushButton *check = styledButton(OwnerRecoveryCardModel::checkLabel, "outlined");
    check->setEnabled(!m_model.busy());
    connect(check, &QPushButton::clicked, check, [model] { model->check(); });
    row->addWidget(check);
    row->addStretch();
    content.addLayout(row);
    if (m_model.busy())
        content.addWidget(resource_widgets::busyBar());
    if (m_model.message())
        content.addWidget(styledParagraph(*m_model.message(), "muted"));
}

} // namespace brevanta
