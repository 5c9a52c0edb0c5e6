#pragma once

#include "app/host/quota_card_model.h"

#include <QWidget>

#include <memory>

class QPushButton;
class QVBoxLayout;

namespace brevanta {

// The "Остаток лимитов Codex" card: every bucket with its windows, bars and reset times, the
// last error, when the values were read, and the refresh button when the caller gives an
// action. Its logic is QuotaCardModel; the caller hands it a new model whenever the quota changes.
class QuotaCard : public QWidget
{
    Q_OBJECT

public:
    explicit QuotaCard(QuotaCardModel model, QWidget *parent = nullptr);

    void setModel(QuotaCardModel model);

    QPushButton *refreshButton() const { return m_refresh; }

private:
    void sync();
    QWidget *buildBody() const;
    void refresh();

    // Shared, so that a refresh handing this widget a new model cannot free the one it runs in.
    std::shared_ptr<QuotaCardModel> m_model;
    QVBoxLayout *m_column;
    QWidget *m_body = nullptr;
    QPushButton *m_refresh;
};

} // namespace brevanta
