#pragma once

#include "app/common/clock.h"
#include "app/design/kit/rebuilt_card.h"
#include "app/studio/integration_settings/assistant_settings_model.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace brevanta {

class ModelControls;
class QuotaCard;

// The connection card of the assistant settings: the status, connect, sign-in, check and
// disconnect, and the busy note, rebuilt from the model on every change.
class AssistantConnectionCard : public RebuiltCard
{
    Q_OBJECT

public:
    explicit AssistantConnectionCard(AssistantSettingsModel &model, QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout &content) override;

private:
    AssistantSettingsModel &m_model;
};

// The settings page «Помощник» of a studio computer, in one column: the agent's limits, its
// account, desktop updates, the entries to scheduled jobs, the separate browser and the messaging
// service, the connection card, the model card, the folded manual path and the error line.
class AssistantSettings : public QWidget
{
    Q_OBJECT

public:
    AssistantSettings(KelvaroController &controller, Clock &clock = Clock::system(), QWidget *parent = nullptr);

    AssistantSettingsModel &model() const { return *m_model; }

private:
    void redraw();

    AssistantSettingsModel *m_model;
    Clock &m_clock;
    QuotaCard *m_quota;
    AssistantConnectionCard *m_connection;
    QWidget *m_modelCard;
    ModelControls *m_modelControls;
    QToolButton *m_manualToggle;
    QWidget *m_manual;
    QLineEdit *m_path;
    QPushButton *m_install;
    QLabel *m_error;
};

} // namespace brevanta
